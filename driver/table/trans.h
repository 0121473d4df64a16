// Copying records between work areas and text files: DBFTRANS moves a set
// of records (table to table, table to text, text to table), DBFTRANSREC
// copies the current record; both take the engine's DBTRANSINFO (the bulk
// calls of engine/copy build it). Declared in driver/methods.h.
//
// Table to table. The source's records are visited in its controlling
// order as its filter, query, scope and the task's deleted setting show
// them (RECORDVISIBLE), and, when the DBTRANSINFO carries a condition text,
// only those for which it is true; at most as many as the source held when
// the copy began, so a copy into the table being read ends. With flags bit
// 0 each record image is copied whole (deletion flag included); otherwise
// through the field map, by the source field's type: C, D, L bytes up to
// the smaller width; N and F as numbers formatted to the destination (a
// blank number stays blank); M contents (objects with a fresh "@R_BLOB@"
// header, everything else as the stored bytes in a headerless object of
// kind 8, except that a text keeps kind 1 and a text of an enciphered
// record is deciphered first and enciphered again when the destination
// has a password); V as text of at most 1,024
// characters; B, P and other letters nothing. Records appended before a
// failure stay.
//
// Comma-delimited text (mode 21), one line per record ending in CR LF:
// every field but M, V and unknown letters, each followed by a comma (also
// the last): C between double quotes with trailing spaces removed, N and F
// without leading spaces, D its 8 stored characters, L its stored character
// ('F' for a space). No quote inside a value is escaped.
//
// Fixed-width text (mode 22), one line per record ending in CR LF: every
// field but M and V exactly as stored, no flag byte, no separators.
//
// Both end with one 0x1A byte. Import reads lines that end at CR, LF or
// 0x1A (reading stops at 0x1A or the end of the file; a last line without
// an end counts). Mode 21: values separated by commas; a value opening with
// a double quote runs to the next double quote followed by a comma (or to
// the line's end, losing its quotes); values go to the fields in order,
// skipping M and V; C, D, L take at most the field width, N and F are
// converted and formatted; beyond the last field values are ignored; an
// empty line appends nothing. Mode 22: every line appends a record; without
// M and V fields the line fills the record from its first field on (at most
// recordLength - 1 bytes), else the fields other than M and V in order,
// each its width; what the line does not reach stays blank. A line longer
// than the 64,512-byte read buffer is cut there; the rest of it is skipped.
#ifndef ORQ_DRIVER_TABLE_TRANS_H
#define ORQ_DRIVER_TABLE_TRANS_H

#include "driver/driver.h"

enum {
    TRANS_TEXT_BUFFER = 64514,
    TRANS_TEXT_CHUNK = 64512
};

#endif
