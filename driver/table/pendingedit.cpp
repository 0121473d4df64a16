// Pending edits of data-aware controls: before a record is written (and
// before a kept-buffer append) the edits that registered controls handed
// back in answer to notice 1131 are stored into the fields of `record`.
//
// Each pending value is a host string of the Visual Basic host, for memo
// fields too (one form for every field type, and no caller text is ever
// read through a bare pointer). Its text is copied, the host string
// destroyed and the node's mark cleared, whether the store worked or not.
// Storing by type: C padded with spaces or cut at the width; D converted
// from the task's date picture to CCYYMMDD; L the first character; N parsed
// and formatted to the width and decimals; M written to the memo file (3600,
// 3700, 3900 from the memo engine).
//
// Installed as recordHooks.storePendingEdits; the record module asks the
// engine (KV_DTAREQUEST) first and marks the record changed afterwards.
#include <cstring>
#include <string>

#include "common/kvdataaware.h"
#include "driver/table/datenum.h"
#include "driver/table/record.h"
#include "driver/table/value.h"
#include "include/kvplatform.h"

namespace {

constexpr uint16_t kLongestNumberText = 49;

// The text of a host string, which is destroyed; false when the text
// cannot be read (no host): nothing is then stored.
bool takeHostString(uintptr_t string, std::string *text) {
    const KVP_HOST *host = kvp_host();
    const char *bytes = nullptr;
    uint16_t length = 0;
    if (host && host->string_text) bytes = host->string_text(string, &length);
    if (bytes) text->assign(bytes, strnlen(bytes, length));
    if (host && host->destroy_string) host->destroy_string(string);
    return bytes != nullptr;
}

void putPadded(uint8_t *bytes, const KVFIELD &field, const std::string &text) {
    const size_t n = text.size() < field.width ? text.size() : field.width;
    std::memcpy(bytes, text.data(), n);
    std::memset(bytes + n, ' ', field.width - n);
}

const char *datePicture(_WORKAREA_ *wa) {
    return wa->owner ? wa->owner->date_picture : "MM/DD/YY";
}

// Store one edit; true when the record buffer changed.
bool storeEdit(_WORKAREA_ *wa, const KVFIELD &field, const std::string &text) {
    uint8_t *bytes = AREA(wa)->record + field.offset;
    switch (field.type) {
    case 'C':
        putPadded(bytes, field, text);
        return true;
    case 'D': {
        char date[8];
        DISPLAYTODATE(text.c_str(), datePicture(wa), date);
        std::memcpy(bytes, date, field.width < 8 ? field.width : 8);
        return true;
    }
    case 'L':
        bytes[0] = text.empty() ? ' ' : uint8_t(text[0]);
        return true;
    case 'N':
    case 'F': {
        const uint16_t length = text.size() < kLongestNumberText ? uint16_t(text.size()) : kLongestNumberText;
        const double number = TEXTTONUMBER(text.c_str(), length);
        NUMBERTOTEXT(number, int16_t(field.width), int16_t(field.decimals), reinterpret_cast<char *>(bytes));
        return true;
    }
    case 'M': {
        if (!valueMemoHooks.memoPut) return false;
        _VALUE_ value{};
        value.type = KV_VT_MEMO;
        value.value.text = const_cast<char *>(text.c_str());
        return valueMemoHooks.memoPut(wa, &field, &value) != 0;
    }
    default:
        return false;
    }
}

// A node's field must be one of this table's entries.
bool fieldOfArea(const DBFAREA *a, const KVFIELD *field) {
    return field && a->fields && field >= a->fields && field < a->fields + a->fieldCount;
}

uint16_t STOREPENDINGEDITS(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (a->readOnly || a->recNo < 1) return 0;
    // The list is hidden while storing: a memo store may flush the record,
    // and that flush must not ask the controls again.
    auto *list = static_cast<KVDTANODE *>(wa->data_aware);
    wa->data_aware = nullptr;
    bool stored = false;
    for (KVDTANODE *node = list; node; node = node->next) {
        if (!node->pending) continue;
        const uintptr_t pending = node->pending;
        node->pending = 0;
        std::string text;
        if (takeHostString(pending, &text) && fieldOfArea(a, node->field) && storeEdit(wa, *node->field, text))
            stored = true;
    }
    wa->data_aware = list;
    return stored ? 1 : 0;
}

struct HOOKINSTALLER {
    HOOKINSTALLER() { recordHooks.storePendingEdits = STOREPENDINGEDITS; }
} hookInstaller;

}  // namespace
