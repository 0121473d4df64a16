// Table maintenance calls: pack, zap, the work area's password, whole-table
// encryption and the byte cipher on application data (common/kvcipher.h).
// The cipher is the table format's own scrambling, not a security feature.
#include "common/kvcipher.h"
#include "common/kvdataaware.h"
#include "engine/engine.h"

namespace {

// KV_DBFENCRYPT / KV_DBFDECRYPT: the conversion, then back to the record.
int16_t convertTable(bool encipher) {
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    const uint32_t record = KV_RECNO();
    const uint16_t ok = encipher ? area->methods->DBFENCRYPTDBF(area) : area->methods->DBFDECRYPTDBF(area);
    KV_GO(record);
    return ok ? -1 : 0;
}

// KV_ENCRYPT / KV_DECRYPT: in place under the password itself, or under the
// current work area's prepared key when no password is given.
char *cipherData(char *data, const char *password, int16_t length, bool encipher) {
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = task ? registryCurrent(task) : nullptr;
    if (password && !readableText(password)) return nullptr;
    if (!password && !area) {
        KVERROR(KVE_PASSWORD_REQUIRED, nullptr);
        return nullptr;
    }
    if (length <= 0) return data;
    if (!kvp_is_writable(data, size_t(length))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return nullptr;
    }
    uint8_t key[KV_CIPHER_KEY_SIZE];
    if (password) kvCipherRawKey(password, key);
    else memcpy(key, area->password, sizeof key);
    if (encipher) ENCIPHER(data, data, key, uint32_t(length));
    else DECIPHER(data, data, key, uint32_t(length));
    return data;
}

}  // namespace

ENGINE_EXPORT void KV_PACK(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFPACK(area);
}

ENGINE_EXPORT void KV_ZAP(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFZAP(area);
    if (area->data_aware) KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
}

ENGINE_EXPORT void KV_SETPASSWORD(const char *password) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    if (password && !readableText(password)) return;
    area->methods->DBFSETPASSWORD(area, password && *password ? password : nullptr);
}

ENGINE_EXPORT int16_t KV_DBFENCRYPT(void) {
    EngineCall call;
    return convertTable(true);
}

ENGINE_EXPORT int16_t KV_DBFDECRYPT(void) {
    EngineCall call;
    return convertTable(false);
}

ENGINE_EXPORT char *KV_ENCRYPT(char *data, const char *password, int16_t length) {
    EngineCall call;
    return cipherData(data, password, length, true);
}

ENGINE_EXPORT char *KV_DECRYPT(char *data, const char *password, int16_t length) {
    EngineCall call;
    return cipherData(data, password, length, false);
}
