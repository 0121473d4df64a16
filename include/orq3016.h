/* The exported calls of the engine library libORQ3016.so, for applications.
 *
 * Every call works in the context of the calling task (thread): its task
 * record, its current work area, its settings. Logical results are -1 (true)
 * and 0 (false); numeric results are 0 and text results empty text or null on
 * failure, after the error was reported by its numbered code. Text results
 * follow the task's string type: with type 0 and a registered host they are
 * host strings, otherwise pointers to zero-terminated text in engine buffers
 * valid until the task's next text-returning call.
 *
 * Usable from C and C++. The records named here and the error codes
 * (kverrors.h) are in common/. */
#ifndef ORQ_INCLUDE_ORQ3016_H
#define ORQ_INCLUDE_ORQ3016_H

#include <stdint.h>

#include "kvcheck.h"
#include "kverrors.h"
#include "kvtask.h"
#include "kvvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ORQ_API __attribute__((visibility("default")))
#else
#define ORQ_API
#endif

/* ---- Tasks and work areas ---- */
/* The calling task's record, registering the task; null when 24 tasks run. */
ORQ_API KVTASK *TASKPTR(void);
/* 1 when a task record holds that task handle, else 0. */
ORQ_API int16_t ISTASKYOURS(uint32_t task);
/* Area number of an alias (first 10 characters, any case); null or empty:
 * the current area; 0 when none matches. */
ORQ_API int16_t KV_WORKAREA(const char *alias);
/* Makes an area current; returns the previous current area (0 and 3200
 * when the area is not open). */
ORQ_API int16_t KV_SELECT(int16_t area);
/* Alias of an area (0 = the current one); empty text when free. */
ORQ_API char *KV_ALIAS(int16_t area);
/* Library exit: releases the remote communication library; returns 1. */
ORQ_API int16_t WEP(int16_t exitCode);

/* ---- Relation routing to the current area's driver ---- */
/* Route DBFCHILDSTART to the current area's driver. */
ORQ_API uint16_t RDECHILDSTART(_DBRELINFO_ *relation);
/* Route DBFCHILDEND likewise. */
ORQ_API uint16_t RDECHILDEND(_DBRELINFO_ *relation);
/* Route DBFCHILDSYNC likewise. */
ORQ_API uint16_t RDECHILDSYNC(_DBRELINFO_ *relation);
/* Route DBFRELEVAL likewise. */
ORQ_API uint16_t RDERELEVAL(_DBRELINFO_ *relation);

/* ---- Errors ---- */
/* Raise an error: recorded in trap mode, else a box at error level 2.
 * Returns 0. */
ORQ_API int16_t KVERROR(uint16_t code, const char *parameter);
/* Show an error box at error levels 1 and 2; never recorded. */
ORQ_API void KVERRORMSG(uint16_t code);
/* Sets the level when level <= 2; returns the previous level. */
ORQ_API int16_t KV_ERRORLEVEL(int16_t level);
/* Error-trap mode on (non-zero) or off. */
ORQ_API void KV_SETERRORHOOK(int16_t flag);
/* Code of the pending trapped error, clearing it; 0 when none. */
ORQ_API int16_t KV_ERRORTEST(void);
/* -1 and the trapped message (at most 80 characters and a zero, so a buffer
 * of 81 bytes) when an error is pending, clearing it; 0, buffer untouched,
 * otherwise. */
ORQ_API int16_t KVERRORSTRING(char *buffer);

/* ---- Opening, creating and closing tables ---- */
/* Open a table (mode 0 shared, 1 shared read-only, 2 exclusive) with a driver of
 * RDE type 1, 2, 3, 11, 12 or 13; returns the new current area or 0. */
ORQ_API int16_t KV_USE(const char *fileName, const char *alias, int16_t mode, uint16_t rdeType);
/* Begin creating a table of `fields` fields; returns the area or 0. */
ORQ_API int16_t KV_CREATENEW(const char *fileName, const char *alias, uint16_t rdeType, int16_t fields);
/* Add one field to the pending creation; upper-cases name and type in place. */
ORQ_API void KV_CREATEFIELD(char *name, char *type, int16_t width, int16_t decimals);
/* Write the pending table; -1 when written. The table stays open. */
ORQ_API int16_t KV_CREATEEXEC(void);
/* Close the current area (silent without one). */
ORQ_API void KV_CLOSE(void);
/* Close every area of the task. */
ORQ_API void KV_CLOSEALL(void);
ORQ_API char *KV_BASENAME(void);             /* base file name of the table */
ORQ_API char *KV_BASEDATE(void);             /* date of last update */
ORQ_API int32_t KV_RECSIZE(void);            /* record length */
/* Selector non-zero: is the current record enciphered; 0: the table. */
ORQ_API int16_t KV_ISENCRYPTED(int16_t selector);

/* ---- Fields and records ---- */
/* Resolve a field name, optionally "alias->field"; field number or 0. */
ORQ_API int16_t GETFIELDINDEX(KVFIELDLOOKUP *lookup);
/* 0 host strings, 1 pointers to zero-terminated text. */
ORQ_API void KV_SETSTRINGTYPE(int16_t type);
ORQ_API char *KV_GETSTRING(const char *field);      /* untrimmed text */
ORQ_API char *KV_GETTRIMSTRING(const char *field);  /* trailing blanks removed */
ORQ_API char *KV_GETBYTE(const char *field);        /* first character */
ORQ_API char *KV_GETDATESTRING(const char *field);  /* in the date picture */
/* Memo text, wrapped into lines of `width` when width >= 10. */
ORQ_API char *KV_GETMEMO(const char *field, int16_t width);
/* -1 when the field is true. */
ORQ_API int16_t KV_GETLOGICAL(const char *field);
/* Field as a 16-bit integer. */
ORQ_API int16_t KV_GETINTEGER(const char *field);
/* Field as a 32-bit integer. */
ORQ_API int32_t KV_GETLONG(const char *field);
/* Field as a double (0.0 when not found). */
ORQ_API double KV_GETDOUBLE(const char *field);
ORQ_API int32_t KV_GETDATEJULIAN(const char *field); /* day number */
/* Copy a picture field to the clipboard with that owner; -1 when done. */
ORQ_API int16_t KV_GETBITMAP(const char *field, uint16_t ownerWindow);
/* Copy a binary object into `buffer`; bytes copied. */
ORQ_API int32_t KV_GETBLOB(const char *field, void *buffer);
/* Length of a binary object. */
ORQ_API int32_t KV_GETBLOBLENGTH(const char *field);
/* One letter N D L C M P B, a blank when unknown. */
ORQ_API char *KV_FIELDTYPE(const char *field);
/* Width of a field. */
ORQ_API int16_t KV_FIELDWIDTH(const char *field);
/* Decimals of a field. */
ORQ_API int16_t KV_FIELDDECIMALS(const char *field);
/* Offset of a field in the record. */
ORQ_API int16_t KV_FIELDOFFSET(const char *field);
/* Field number, 0 when not found. */
ORQ_API int16_t KV_FIELDNUM(const char *field);
/* Copy the whole record image into `buffer` (record length bytes). */
ORQ_API void KV_GETRECORD(char *buffer);
/* Write a value of type code `type` (kvvalue.h) into a field. */
ORQ_API void KV_REPLACE(const char *field, int16_t type, const void *data);
/* Store a binary object; the stored length. */
ORQ_API int32_t KV_PUTBLOB(const char *field, const void *data, int32_t length);
/* Replace the whole record buffer. */
ORQ_API void KV_PUTRECORD(const char *image);
ORQ_API void KV_APPEND(void);          /* append keeping the buffer contents */
ORQ_API void KV_APPENDBLANK(void);
/* Mark the current record deleted. */
ORQ_API void KV_DELETE(void);
/* Remove the deleted mark. */
ORQ_API void KV_RECALL(void);
/* -1 when the current record is deleted. */
ORQ_API int16_t KV_DELETED(void);
/* Current record number. */
ORQ_API uint32_t KV_RECNO(void);
/* Number of records in the table. */
ORQ_API int32_t KV_RECCOUNT(void);
/* Number of fields. */
ORQ_API int16_t KV_FIELDCOUNT(void);
/* Name of field n (from 1). */
ORQ_API char *KV_FIELDNAME(uint16_t field);
/* Write pending changes (and force them to disk when so configured). */
ORQ_API void KV_COMMIT(void);
/* -1 when the field holds an empty value. */
ORQ_API int16_t KV_EMPTY(const char *field);
/* Write a binary object to a file; -1 when written. */
ORQ_API int16_t KV_BLOBTOFILE(const char *field, const char *fileName);
/* Evaluate an expression to text. */
ORQ_API char *KV_EVALSTRING(const char *expression);
/* Evaluate an expression to a logical. */
ORQ_API int16_t KV_EVALLOGICAL(const char *expression);
/* Evaluate an expression to a double. */
ORQ_API double KV_EVALNUMERIC(const char *expression);
/* 1 character or date, 2 numeric, 3 logical, 0 failure. */
ORQ_API int16_t KV_EVALTEST(const char *expression);

/* ---- Navigation ---- */
/* Move to a record. */
ORQ_API void KV_GO(uint32_t record);
/* Move to the first record. */
ORQ_API void KV_GOTOP(void);
/* Move to the last record. */
ORQ_API void KV_GOBOTTOM(void);
/* Skip records, honouring filter and deleted setting. */
ORQ_API void KV_SKIP(int32_t count);
/* Seek a key text in the controlling order; -1 on a record. */
ORQ_API int16_t KV_SEEK(const char *key);
/* Seek binary key bytes; -1 on a record. */
ORQ_API int16_t KV_SEEKBIN(const void *key, int16_t length);
/* -1 at beginning of file. */
ORQ_API int16_t KV_BOF(void);
/* -1 at end of file. */
ORQ_API int16_t KV_EOF(void);
/* -1 when the last seek or locate found a record. */
ORQ_API int16_t KV_FOUND(void);

/* ---- Orders ---- */
/* Open an index file with all its orders; the order number. */
ORQ_API int16_t KV_INDEXOPEN(const char *fileName);
/* Create an order with a tag name derived from the file name. */
ORQ_API int16_t KV_INDEX(const char *fileName, const char *key, int16_t options,
                         int16_t descending, const char *condition);
/* Create an order under a tag name (options: bit 0 unique, bit 1 custom,
 * -1 counts as 1); the new order number or 0. */
ORQ_API int16_t KV_INDEXTAG(const char *fileName, const char *tag, const char *key,
                            int16_t options, int16_t descending, const char *condition);
/* Close the index file of the controlling order. */
ORQ_API void KV_INDEXCLOSE(void);
/* Close every index file of the area. */
ORQ_API void KV_CLOSEINDEXES(void);
/* Choose the controlling order (0 natural); the result value. */
ORQ_API int16_t KV_SETORDER(int16_t order);
/* Rebuild every open order. */
ORQ_API void KV_REINDEX(void);
/* Number of the controlling order. */
ORQ_API int16_t KV_INDEXORD(void);
/* Index type of the controlling order. */
ORQ_API int16_t KV_INDEXTYPE(void);
/* Key position of the current record. */
ORQ_API int32_t KV_ORDERRECNO(void);
/* Key expression of the controlling order. */
ORQ_API char *KV_INDEXKEY(void);
/* First field the key expression references. */
ORQ_API char *KV_INDEXKEYFIELD(void);
/* FOR condition of the controlling order. */
ORQ_API char *KV_INDEXCONDITION(void);
/* Index file name of an order. */
ORQ_API char *KV_INDEXNAME(int16_t order);
/* Tag name of an order. */
ORQ_API char *KV_TAGNAME(int16_t order);
/* Order number of a tag name. */
ORQ_API int16_t KV_TAGAREA(const char *tag);
/* Reverse the controlling order's direction. */
ORQ_API int16_t KV_INDEXFLIP(void);
/* Relative key position, 0.0 to 1.0. */
ORQ_API double KV_ORDERPOSGET(void);
/* Move to a relative key position. */
ORQ_API int16_t KV_ORDERPOSSET(double position);
/* Key of the current record. */
ORQ_API char *KV_KEYDATA(void);
/* Descending form of a character key (every byte b becomes 256 - b). */
ORQ_API char *KV_DESCEND(const char *text);
/* Add the current record's key to a custom order. */
ORQ_API int16_t KV_KEYADD(const char *tag);
/* Remove it from a custom order. */
ORQ_API int16_t KV_KEYDROP(const char *tag);
/* Scope of the controlling order; null low clears it. */
ORQ_API int16_t KV_SETSCOPE(const char *low, const char *high);
ORQ_API char *KV_GETSCOPE(int16_t which); /* 0 low, otherwise high */

/* ---- Locks ---- */
/* Lock a record; -1 when locked. */
ORQ_API int16_t KV_RLOCK(uint32_t record);
/* Lock the file; -1 when locked. */
ORQ_API int16_t KV_FLOCK(void);
ORQ_API int16_t KV_LOCKED(uint32_t record); /* 0 = the file lock */
ORQ_API int16_t KV_LOCKCOUNT(void);
/* Fill the array with the locked record numbers. */
ORQ_API void KV_DBRLOCKLIST(uint32_t *records);
ORQ_API void KV_UNLOCK(uint32_t record);    /* 0 = all */

/* ---- Filters, queries, locate, relations ---- */
/* Set a filter; null or empty clears it. */
ORQ_API void KV_SETFILTER(const char *expression);
/* Text of the active filter. */
ORQ_API char *KV_DBFILTER(void);
/* Set an optimised query; the first record passing it. */
ORQ_API int32_t KV_QUERY(const char *expression);
/* How far an expression can be optimised. */
ORQ_API int16_t KV_QUERYTEST(const char *expression);
/* Records passing the query. */
ORQ_API int32_t KV_QUERYRECCOUNT(void);
/* Records passing the query or filter. */
ORQ_API int32_t KV_COUNT(void);
/* Set or clear a record's query bit. */
ORQ_API void KV_SETQUERYBIT(int32_t record, int16_t on);
/* -1 when a record's query bit is set. */
ORQ_API int16_t KV_GETQUERYBIT(int32_t record);
/* Locate a record by condition; its number or 0. */
ORQ_API int32_t KV_LOCATE(const char *expression, int16_t reverse, int16_t resume);
/* Child 0 removes all relations of the current area. */
ORQ_API void KV_SETRELATION(int16_t child, const char *key);
/* Display alias for a field in the Filter Builder; cuts alias to 15. */
ORQ_API int16_t KV_FILTERALIAS(char *alias, const char *field);
/* Run the Filter Builder on the current area (kind non-zero: the query form,
 * whose Execute sets the query; 0: the filter form) and return the text it
 * closed with, empty when cancelled. A window needs a display and
 * libQQIXGTK.so beside the driver; without one it reports 6230. A second
 * dialog while one runs reports 775. */
ORQ_API char *KV_FILTERDLG(uint16_t ownerWindow, char *initial, char *title, int16_t kind);

/* ---- Table maintenance and ciphers ---- */
/* Remove deleted records. */
ORQ_API void KV_PACK(void);
/* Remove all records. */
ORQ_API void KV_ZAP(void);
/* Password of the table. */
ORQ_API void KV_SETPASSWORD(const char *password);
/* Encipher the table file; -1 when done. */
ORQ_API int16_t KV_DBFENCRYPT(void);
/* Decipher the table file; -1 when done. */
ORQ_API int16_t KV_DBFDECRYPT(void);
/* Encipher / decipher `length` bytes in place; returns `data`. */
ORQ_API char *KV_ENCRYPT(char *data, const char *password, int16_t length);
ORQ_API char *KV_DECRYPT(char *data, const char *password, int16_t length);

/* ---- Collation and memory ---- */
/* Compare `length` bytes under the engine collation: -1, 0 or 1. */
ORQ_API int16_t LMEMCMP(const void *a, const void *b, uint16_t length,
                        int16_t oem, int16_t character, int16_t german);
/* Step a key in place to the next / previous key of the same length. */
ORQ_API void LNEXTCHAR(uint8_t *key, uint16_t length, uint16_t collate);
ORQ_API void LPREVCHAR(uint8_t *key, uint16_t length, uint16_t collate);
/* First occurrence of a character (never the terminating zero), or null. */
ORQ_API char *LSTRCHR(const char *text, int16_t c);
/* Zero-filled block, or null after KVERRORMSG(4000). */
ORQ_API void *KV_MEMALLOC(uint32_t size);
/* Resized block (added part not cleared), or null with the old one valid. */
ORQ_API void *KV_MEMREALLOC(void *block, uint32_t size);
/* 0 when freed or not a block start; non-zero when unreadable. */
ORQ_API int16_t KV_MEMDEALLOC(void *block);

/* ---- Settings ---- */
/* SET SOFTSEEK on or off. */
ORQ_API void KV_SETSOFTSEEK(int16_t flag);
/* SET EXACT on or off. */
ORQ_API void KV_SETEXACT(int16_t flag);
/* SET DELETED on or off. */
ORQ_API void KV_SETDELETED(int16_t flag);
/* Four-digit years on or off. */
ORQ_API void KV_SETCENTURY(int16_t flag);
/* Date format code 1 to 6 (else 0). */
ORQ_API void KV_SETDATEFORMAT(int16_t code);
ORQ_API int16_t KV_SETEPOCH(int16_t year);          /* previous epoch */
ORQ_API void KV_SETMEMOBLOCKSIZE(uint16_t size);
ORQ_API int16_t KV_SETLOCKTIMEOUT(int16_t seconds); /* value stored */
ORQ_API int16_t KV_SETLOCKMODE(int16_t mode);
/* Window that receives progress messages. */
ORQ_API uint16_t KV_SETGAUGEHOOK(uint16_t window);
/* File handles available to the task. */
ORQ_API int16_t KV_SETHANDLES(int16_t count);
/* Turbo read of the current area. */
ORQ_API void KV_SETTURBOREAD(int16_t flag);
/* OEM translation of the current area. */
ORQ_API void KV_SETTRANSLATE(int16_t flag);
/* Make a printer the default; -1 when it is. */
ORQ_API int16_t KV_SETPRINTER(const char *printer);
/* The default printer entry. */
ORQ_API char *KV_GETPRINTER(void);
/* "ORQ 3.00.05 16 bit". */
ORQ_API char *KV_VERSION(void);
/* Read or set a setting, or read engine state, by code. Pointer-sized. */
ORQ_API intptr_t KV_SYSPROP(uint16_t code, intptr_t value);

/* ---- Bulk copy and structure files ---- */
/* New empty table of the current structure; -1 when made. */
ORQ_API int16_t KV_COPYSTRUCTURE(const char *fileName, const char *alias);
/* Copy the current table; -1 when made. */
ORQ_API int16_t KV_COPYFILE(const char *fileName);
ORQ_API int16_t KV_COPYFILETEXT(const char *fileName, int16_t textType); /* 21, 22 */
ORQ_API int16_t KV_APPENDFROM(const char *fileName, int16_t appendType, const char *condition);
/* Write a structure-extended table. */
ORQ_API int16_t KV_COPYSTRUCTUREEXTENDED(const char *fileName);
/* Create a table from a structure file; its area. */
ORQ_API int16_t KV_CREATEFROM(const char *fileName, const char *alias,
                              const char *structureFile, uint16_t rdeType);

/* ---- Data-aware windows, variants, the Visual Basic table ---- */
/* Register a window for a field of the current area. */
ORQ_API void KV_DTAREGISTER(uint16_t window, const char *field, int16_t control);
/* Send a message unless the area's state suppresses it. */
ORQ_API void KV_DTASENDMESSAGE(uint16_t window, uint16_t message, uint16_t wParam);
/* Notify every registered window. */
ORQ_API void KV_DTADATAMESSAGE(uint16_t message);
/* 1 when a registered window has a pending edit. */
ORQ_API int16_t KV_DTAREQUEST(void);
/* Write back and remove a window's registration. */
ORQ_API void KV_DTAKILL(uint16_t window);
/* Field value as a host string for a variant. */
ORQ_API char *KV_GETVARIANT(const char *field);
/* Write a host variant into a field. */
ORQ_API void KV_PUTVARIANT(const char *field, const void *variant);
/* Host string of `length` bytes. */
ORQ_API char *KV_RECTOSTRING(const void *data, int16_t length);
/* The table of 47 engine entry points for the Visual Basic host. */
ORQ_API void *GETVBXTABLE(void);

/* ---- Roll-your-own filters and keys, transactions, remote server ---- */
/* New all-clear filter; its handle or 0. */
ORQ_API int16_t KV_RYOFILTERCREATE(void);
/* New filter copying the active query bitmap. */
ORQ_API int16_t KV_RYOFILTERCOPY(void);
/* Destroy a filter (0: the active query). */
ORQ_API int16_t KV_RYOFILTERDESTROY(int16_t handle);
/* Combine a filter into the query (operations 1 to 7). */
ORQ_API int16_t KV_RYOFILTERACTIVATE(int16_t handle, int16_t operation);
/* Set or clear a record's bit. */
ORQ_API int16_t KV_RYOFILTERSETBIT(int16_t handle, uint32_t record, int16_t flag);
/* -1 when a record's bit is set. */
ORQ_API int16_t KV_RYOFILTERGETBIT(int16_t handle, uint32_t record);
/* Write a filter bitmap to a file. */
ORQ_API int16_t KV_RYOFILTERSAVE(int16_t handle, const char *fileName);
/* Load a bitmap file as the active query. */
ORQ_API int16_t KV_RYOFILTERRESTORE(const char *fileName);
/* Add a caller key for the current record to a custom order. */
ORQ_API int16_t KV_RYOKEYADD(const char *tag, const char *key);
/* Remove the current record's key from a custom order. */
ORQ_API int16_t KV_RYOKEYDROP(const char *tag);
/* -1 when the remote server for that file is available. */
ORQ_API int16_t KV_SERVERLOADED(const char *fileName);
/* Pass a transaction action to a remote driver. */
ORQ_API int16_t KV_TRANSACTION(int16_t action);
/* Remote clean-up; -1 when it succeeded. */
ORQ_API int16_t KV_TPSCLEANUP(const char *text);

/* ---- Additions of this engine ---- */
/* Checks the files of the current work area without changing them: the
 * table (KV_CHECK_TABLE), its memo file (KV_CHECK_MEMO) and its index files
 * (KV_CHECK_INDEX), as `info->parts` asks, or every part the table has (0);
 * kvcheck.h lists the checks and the problem codes. Each problem found is
 * handed to `info->sink` (which may be null) with `info->context`; the parts
 * checked and the numbers of errors and warnings come back in `info`.
 * Returns the number of errors, 0 for files in order; -1 when the check
 * could not run: an unreadable record (3150), no table in the current area
 * (3200), a part or a driver that does not offer the check (6230), or the
 * locks of a shared table not had in time (1700). In a shared table the
 * check holds the file lock region, the memo lock and the index lock while
 * it reads, for itself: other users' writes wait, and the area's own locks
 * stay. */
ORQ_API int32_t KV_CHECK(DBCHECKINFO *info);

#ifdef __cplusplus
}
#endif

#endif
