/* The consistency check of a work area's files: the problem record a driver
 * hands back, the parts that can be asked for, and the parameter record of
 * the driver method DBFCHECK (slot 76 of the method table).
 *
 * The check is an addition of this engine: it reads the files of the
 * current work area as they lie (through the driver's file layer, so a
 * cached table is seen with its unwritten blocks) and reports every problem
 * it finds to a sink the caller gives, one record per problem. It never
 * writes, and a table whose header changes while it reads (another process
 * appends) is read again.
 *
 * Problem codes name what is wrong; the ranges belong to the parts: 1..99
 * the table, 100..199 the memo file, 200..299 the index files.
 * Usable from C and C++. */
#ifndef ORQ_COMMON_KVCHECK_H
#define ORQ_COMMON_KVCHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parts of a check; 0 asks for every part the table has. */
enum {
    KV_CHECK_TABLE = 1,
    KV_CHECK_MEMO = 2,
    KV_CHECK_INDEX = 4,
    KV_CHECK_ALL = KV_CHECK_TABLE | KV_CHECK_MEMO | KV_CHECK_INDEX
};

/* Problem codes (frozen: scripts compare them). */
enum {
    /* Table file. */
    KV_PROBLEM_VERSION = 1,          /* version byte unknown, or memo flag wrong */
    KV_PROBLEM_HEADER_LENGTH = 2,    /* header length is not 32 * fields + 33 */
    KV_PROBLEM_TERMINATOR = 3,       /* no 0x0D behind the descriptors */
    KV_PROBLEM_RECORD_LENGTH = 4,    /* header's record length != 1 + widths */
    KV_PROBLEM_FILE_SIZE = 5,        /* size - header length is no whole number of records */
    KV_PROBLEM_RECORD_COUNT = 6,     /* header's count disagrees with the size */
    KV_PROBLEM_FLAG = 7,             /* deletion flag not ' ', '*', 'E' or 'D' */
    KV_PROBLEM_FIELD_VALUE = 8,      /* field bytes that are no value of its type */
    KV_PROBLEM_DESCRIPTOR = 9,       /* field name, type or width invalid */
    KV_PROBLEM_TABLE_READ = 10,      /* the table file could not be read */
    /* Memo file. */
    KV_PROBLEM_MEMO_MISSING = 100,   /* the table needs a memo file; none open */
    KV_PROBLEM_MEMO_READ = 101,      /* the memo file could not be read */
    KV_PROBLEM_MEMO_SIGNATURE = 102, /* signature missing */
    KV_PROBLEM_BLOCK_SIZE = 103,     /* block size not 1 or a power of two 16..1,024 */
    KV_PROBLEM_NEXT_FREE = 104,      /* next free block inside the header */
    KV_PROBLEM_FREE_COUNT = 105,     /* more than 82 free-list entries */
    KV_PROBLEM_FREE_ORDER = 106,     /* free list not sorted, runs overlapping */
    KV_PROBLEM_FREE_RANGE = 107,     /* free run empty or outside the data area */
    KV_PROBLEM_REF_KIND = 108,       /* memo reference of an unknown kind */
    KV_PROBLEM_REF_RANGE = 109,      /* referenced run outside the data area or the file */
    KV_PROBLEM_REF_OVERLAP = 110,    /* two references share a block */
    KV_PROBLEM_REF_FREE = 111,       /* a referenced block is on the free list */
    KV_PROBLEM_OBJECT_HEADER = 112,  /* picture or object header inconsistent */
    /* Index files. */
    KV_PROBLEM_INDEX_FIRST = 200,
    KV_PROBLEM_INDEX_READ = 200,       /* the index file could not be read */
    KV_PROBLEM_INDEX_LENGTH = 201,     /* length no multiple of 1,024, or not the end offset */
    KV_PROBLEM_INDEX_SIGNATURE = 202,  /* file or tag header signature missing */
    KV_PROBLEM_TAG_DIRECTORY = 203,    /* tag count, name or header offset invalid */
    KV_PROBLEM_TAG_HEADER = 204,       /* tag flags, key length, unique or descending invalid */
    KV_PROBLEM_TAG_KEY_TYPE = 205,     /* key type or length not what the expression yields */
    KV_PROBLEM_TAG_EXPRESSION = 206,   /* key or FOR expression unterminated or not compiling */
    KV_PROBLEM_PAGE_OFFSET = 207,      /* a page offset outside the file or not on a page */
    KV_PROBLEM_PAGE_FLAGS = 208,       /* root or leaf flag wrong */
    KV_PROBLEM_PAGE_TWICE = 209,       /* a page reached twice (shared or a cycle) */
    KV_PROBLEM_TREE_DEPTH = 210,       /* deeper than 40 levels, or leaves at unequal depths */
    KV_PROBLEM_ENTRY_COUNT = 211,      /* entry count impossible for the page */
    KV_PROBLEM_USED_BYTES = 212,       /* a leaf's used bytes disagree with its entries */
    KV_PROBLEM_RECORD_WIDTH = 213,     /* record number width not 2 or 3 (leaf), 4 (branch) */
    KV_PROBLEM_LEAF_ENTRY = 214,       /* a leaf entry that does not decode to the key length */
    KV_PROBLEM_KEY_ORDER = 215,        /* keys out of order, equal keys out of record order */
    KV_PROBLEM_SEPARATOR = 216,        /* a branch entry not bounding its subtrees */
    KV_PROBLEM_RECORD_MISSING = 217,   /* a record its order should key is not keyed */
    KV_PROBLEM_RECORD_TWICE = 218,     /* a record keyed more than once in one order */
    KV_PROBLEM_KEY_WRONG = 219,        /* an entry's key is not its record's key */
    KV_PROBLEM_KEY_EXTRA = 220,        /* an entry for no record, or one its FOR condition excludes */
    KV_PROBLEM_FREE_LIST = 221,        /* the free list leaves the file or runs in a cycle */
    KV_PROBLEM_FREE_IN_USE = 222,      /* a free page is also a tree or tag header page */
    KV_PROBLEM_PAGE_LEAKED = 223       /* warning: pages neither used nor free */
};

enum { KV_CHECK_TAG_SIZE = 11, KV_CHECK_DETAIL_SIZE = 160 };

/* Severity of a problem. */
enum { KV_CHECK_ERROR = 0, KV_CHECK_WARNING = 1 };

/* One problem: its code, severity, the part it was found in, the index tag
 * ("" for table and memo), the byte offset in that part's file of the record,
 * block or page concerned (-1 when none), and a line of detail. */
typedef struct KVCHECKPROBLEM {
    uint16_t code;
    uint16_t severity;
    uint16_t part;                         /* KV_CHECK_TABLE, _MEMO or _INDEX */
    char tag[KV_CHECK_TAG_SIZE];
    int64_t offset;
    char detail[KV_CHECK_DETAIL_SIZE];
} KVCHECKPROBLEM;

/* Receives each problem as it is found; the record is valid during the call. */
typedef void (*KVCHECKSINK)(void *context, const KVCHECKPROBLEM *problem);

/* The parameter record of KV_CHECK and of the method DBFCHECK. */
typedef struct DBCHECKINFO {
    uint16_t parts;      /* in: KV_CHECK_* bits, 0 = all */
    KVCHECKSINK sink;    /* in: may be null (only the counts are wanted) */
    void *context;       /* in: handed to the sink */
    uint16_t checked;    /* out: the parts actually checked */
    int32_t errors;      /* out */
    int32_t warnings;    /* out */
} DBCHECKINFO;

/* A driver library whose method table has more than the 76 frozen slots
 * exports GetFuncTableSize; a library without it has 76. */
typedef uint16_t (*KV_GETFUNCTABLESIZE_FN)(void);

#ifdef __cplusplus
}
#endif

#endif
