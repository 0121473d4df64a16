// Table encryption (see cipher.h).
#include "driver/table/cipher.h"

#include <cstring>
#include <vector>

#include "driver/memo/memo.h"
#include "driver/methods.h"
#include "driver/table/dbf.h"
#include "driver/table/lock.h"
#include "driver/table/progress.h"
#include "driver/table/record.h"
#include "driver/table/value.h"

namespace {

void encipherHook(_WORKAREA_ *wa, uint8_t *bytes, uint16_t length) { ENCIPHER(bytes, bytes, wa->password, length); }
void decipherHook(_WORKAREA_ *wa, uint8_t *bytes, uint16_t length) { DECIPHER(bytes, bytes, wa->password, length); }

struct HOOKINSTALLER {
    HOOKINSTALLER() {
        recordHooks.recordEncipher = encipherHook;
        recordHooks.recordDecipher = decipherHook;
    }
} installer;

uint16_t readLE16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

bool blank(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != ' ') return false;
    return true;
}

// One stored text of the current record: a memo text or a V field's text
// overflow, read in the form the record's flag byte names.
struct STOREDTEXT {
    const KVFIELD *field;
    std::vector<char> text;
};

// The overflow length of a V field whose text runs into a memo block, else 0.
uint32_t overflowLength(const KVFIELD &f, const uint8_t *record) {
    if (f.type != 'V' || f.width < VARIANT_TRAILER || !VARIANTUSESBLOCK(&f, record)) return 0;
    const uint8_t *bytes = record + f.offset;
    if (blank(bytes + f.width - VARIANT_TRAILER, VARIANT_TRAILER)) return 0;
    uint16_t tag = readLE16(bytes + f.width - 2);
    if (tag > VARIANT_TAG_MAX_TEXT) return 0;  // numbers stay as stored
    return tag > f.width - VARIANT_TRAILER ? tag - (f.width - VARIANT_TRAILER) : 0;
}

// Read every memo text and text overflow of the loaded record.
bool readTexts(_WORKAREA_ *wa, std::vector<STOREDTEXT> &texts) {
    DBFAREA *a = AREA(wa);
    texts.clear();
    for (int16_t i = 0; i < a->fieldCount; ++i) {
        const KVFIELD &f = a->fields[i];
        uint8_t *bytes = a->record + f.offset;
        if (f.type == 'M') {
            if (MEMOREFDECODE(bytes).block == 0 || MEMOCLASSIFY(wa, bytes) != MEMOCLASS_TEXT) continue;
            char *text = MEMOTEXT(wa, bytes, f.width, 0);
            if (!text) continue;
            size_t length = strlen(text);
            if (length) texts.push_back({&f, std::vector<char>(text, text + length)});
            MEMFREE(text);
        } else if (uint32_t length = overflowLength(f, a->record); length && valueMemoHooks.overflowRead) {
            std::vector<char> text(length);
            uint32_t got = valueMemoHooks.overflowRead(wa, bytes + f.width - VARIANT_TRAILER, text.data(), length, true);
            text.resize(got);
            texts.push_back({&f, std::move(text)});
        }
    }
    return true;
}

// Store them again in the form the password flag now says.
bool writeTexts(_WORKAREA_ *wa, const std::vector<STOREDTEXT> &texts) {
    DBFAREA *a = AREA(wa);
    for (const STOREDTEXT &t : texts) {
        uint8_t *bytes = a->record + t.field->offset;
        if (t.field->type == 'M') {
            if (!MEMOWRITE(wa, bytes, t.field->width, t.text.data(), uint32_t(t.text.size()))) return false;
        } else if (!valueMemoHooks.overflowWrite ||
                   !valueMemoHooks.overflowWrite(wa, bytes + t.field->width - VARIANT_TRAILER, t.text.data(),
                                                 uint32_t(t.text.size()), true)) {
            return false;
        }
    }
    return true;
}

// DBFENCRYPTDBF (encipher) and DBFDECRYPTDBF.
uint16_t convertTable(_WORKAREA_ *wa, bool encipher) {
    DBFAREA *a = AREA(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    // Without the key nothing can be read or written in the right form.
    if (!wa->password_flag) return 0;
    RECORDSYNC(wa);
    DBFFLUSH(wa);
    // Records and memo texts change together or not at all (1800 raised).
    if ((DBFVERSION(a) & 0x80) && !MEMOOPEN(wa)) {
        if (!encipher) wa->password_flag = 0;
        return 0;
    }
    if (LOCK(wa, LOCK_FILE, false) != LOCK_OK) {
        if (!encipher) wa->password_flag = 0;
        return RAISE(KVE_WRITE_LOCKED);
    }
    void *savedOrder = a->currentOrder;
    int16_t savedCount = wa->orderCount, savedAreaCount = a->orderCount;
    a->currentOrder = nullptr;
    wa->orderCount = 0;
    a->orderCount = 0;
    const uint8_t passwordFlag = wa->password_flag;
    const int32_t n = RECORDRECOUNT(a);
    const bool memoData = (DBFVERSION(a) & 0x80) != 0;
    a->eof = 0;
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    std::vector<STOREDTEXT> texts;
    // Enciphering keeps every length, so each text goes back over its own
    // run: no clear copy is left in freed blocks and no reference changes.
    a->memoOverwrite = 1;
    int32_t i = 1;
    for (; i <= n; ++i) {
        wa->password_flag = passwordFlag;
        if (!RECORDREAD(wa, i)) break;
        if (memoData) readTexts(wa, texts);
        if (!encipher) wa->password_flag = 0;
        if (memoData && !writeTexts(wa, texts)) break;
        if (RECORDCOMMIT(wa, i) != 1) break;
        PROGRESSREPORT(&progress, uint64_t(i), uint64_t(n));
    }
    a->memoOverwrite = 0;
    wa->password_flag = encipher ? passwordFlag : 0;
    a->currentOrder = savedOrder;
    wa->orderCount = savedCount;
    a->orderCount = savedAreaCount;
    if (i <= n) {
        UNLOCK(wa, LOCK_FILE);
        return 0;
    }
    PROGRESSEND(&progress);
    uint8_t &version = a->header[0];
    if (encipher) {
        if (version == DBF_VERSION_MEMO) version = DBF_VERSION_MEMO_ENCIPHERED;
        else if (version == DBF_VERSION_PLAIN) version = DBF_VERSION_PLAIN_ENCIPHERED;
    } else {
        if (version == DBF_VERSION_MEMO_ENCIPHERED) version = DBF_VERSION_MEMO;
        else if (version == DBF_VERSION_PLAIN_ENCIPHERED) version = DBF_VERSION_PLAIN;
    }
    RECORDRECOUNT(a);
    DBFSTAMPDATE(a);
    uint16_t result = 1;
    if (!DBFHEADERWRITE(a)) result = SHOW(KVE_WRITE);
    a->appendPending = 0;
    UNLOCK(wa, LOCK_FILE);
    return result;
}

}  // namespace

uint16_t DBFSETPASSWORD(WA *wa, const char *password) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    DBFFLUSH(wa);
    if (password && *password) {
        KEYPREPARE(password, wa->password);
        wa->password_flag = 1;
    } else {
        wa->password_flag = 0;
    }
    if (a->recNo >= 1) RECORDREAD(wa, a->recNo);
    return 1;
}

uint16_t DBFENCRYPTDBF(WA *wa) { return convertTable(wa, true); }

uint16_t DBFDECRYPTDBF(WA *wa) { return convertTable(wa, false); }
