// Table encryption: the password of a work area and the conversion of a
// whole table between plain and enciphered form. The methods DBFSETPASSWORD,
// DBFENCRYPTDBF and DBFDECRYPTDBF are declared in driver/methods.h.
//
// The cipher (common/kvcipher.h) is the file format's own scrambling, not a
// security feature: it hides record contents from casual readers only.
//
// What is enciphered under a password: bytes 1 .. recordLength - 1 of every
// record written (flag byte 'E' present, 'D' deleted; the flag itself stays
// clear), memo texts and the text overflow of V fields. Pictures, binary
// large objects, the number runs of narrow V fields and index keys are
// stored in clear. Records of both forms may stand side by side; the flag
// byte says which. A whole-table conversion marks the table in its version
// byte (0x03 <-> 0x06, 0xE5 <-> 0xE6).
//
// State: _WORKAREA_ password_flag (1 = set) and password (the 8-byte key
// prepared by KEYPREPARE). Clearing the password keeps the key bytes.
//
// Whole-table conversions run under the file lock with no order maintained
// (the record contents do not change), record by record in natural order;
// one that fails part way leaves the records before the failing one
// converted and the version byte unchanged. Every memo text and text
// overflow of a record is read before any of them is rewritten, so each is
// read in the form the record's flag byte names.
#ifndef ORQ_DRIVER_TABLE_CIPHER_H
#define ORQ_DRIVER_TABLE_CIPHER_H

#include "common/kvcipher.h"
#include "driver/driver.h"

#endif
