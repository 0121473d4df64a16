// DBF tables: construction (DBFNEW .. DBFCREATE, DBFRELEASE), DBFOPEN,
// DBFCLOSE and the information methods. The layout is in dbf.h.
#include "driver/table/dbf.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/memo/memo.h"
#include "driver/methods.h"
#include "driver/query/ryo.h"
#include "driver/table/datenum.h"
#include "driver/table/lock.h"
#include "driver/table/record.h"

namespace {

const char SYSTEM_NAME[] = "KVOQIX 3.00.xx";

// ---- Little-endian fields. ----

uint16_t getU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void putU16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

int32_t getI32(const uint8_t *at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

void putI32(uint8_t *at, int32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

FILEOBJ *tableFile(const DBFAREA *area) {
    return static_cast<FILEOBJ *>(area->dbfFile);
}

// A file name kept for an error text: at most KV_PATH_SIZE - 1 bytes, so a
// caller's over-long name is cut here, never written past the buffer.
void nameKeep(char (&out)[KV_PATH_SIZE], const char *name) {
    std::snprintf(out, sizeof out, "%s", name ? name : "");
}

bool nameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// ---- Aliases. ----

// Upper-case and check the alias; false when a character is not a letter,
// digit or '_'. `out` keeps at most 10 characters.
bool aliasPrepare(const char *alias, char *out) {
    size_t kept = 0;
    for (const char *p = alias ? alias : ""; *p; ++p) {
        if (!nameCharacter(*p)) return false;
        if (kept < DBF_ALIAS_LENGTH) out[kept++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    out[kept] = '\0';
    return true;
}

// True when another work area of the task holds a table with this alias.
bool aliasInUse(const WA *wa, const char *alias) {
    const KVTASK *task = wa->owner;
    if (!task || !task->area_table) return false;
    for (int n = 1; n < KV_WORKAREA_SLOTS; ++n) {
        WA *other = task->area_table[n].area;
        if (!other || other == wa || !other->methods || !other->driver_area) continue;
        char otherAlias[KV_PATH_SIZE] = {};
        other->methods->DBFALIAS(other, otherAlias);
        if (strcasecmp(otherAlias, alias) == 0) return true;
    }
    return false;
}

// The driver work area for a new or opened table, hung on the _WORKAREA_.
DBFAREA *areaCreate(WA *wa, const char *alias) {
    auto *area = static_cast<DBFAREA *>(MEMALLOC(KV_QIX_AREA_SIZE));
    if (!area) return nullptr;
    std::strcpy(area->alias, alias);
    area->memoFile = KV_NO_MEMO_FILE;
    area->tableLock = -1;
    area->recNo = 1;
    area->eof = 1;
    area->owner = wa;
    wa->driver_area = static_cast<KVAREAHEAD *>(area);
    return area;
}

void areaFree(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (!area) return;
    DBFFREEBUFFERS(area);
    MEMFREE(area->fields);
    MEMFREE(area);
    wa->driver_area = nullptr;
}

void makeCurrent(WA *wa) {
    if (wa->owner) wa->owner->current_area = static_cast<int16_t>(wa->number);
}

// Free the _WORKAREA_ itself and clear its slot, as the engine would.
void workAreaFree(WA *wa, bool clearCurrent) {
    KVTASK *task = wa->owner;
    uint16_t number = wa->number;
    MEMFREE(wa->value);
    MEMFREE(wa);
    if (!task || !task->area_table || number == 0 || number >= KV_WORKAREA_SLOTS) return;
    task->area_table[number].area = nullptr;
    task->area_table[number].rde_type = 0;
    if (clearCurrent) task->current_area = 0;
}

// ---- Fields. ----

// Width and decimals of a requested field by the type table; false for a
// type this driver does not make.
bool fieldShape(const DBFIELDINFO *info, KVFIELD *field) {
    uint32_t width = info->width == 0 ? 1 : info->width;
    uint16_t decimals = 0;
    char letter;
    switch (info->type) {
    case KV_VT_CHAR:
        letter = 'C';
        if (width > DBF_MAX_CHAR_WIDTH) width = DBF_MAX_CHAR_WIDTH;
        break;
    case KV_VT_NUMERIC:
        letter = 'N';
        if (width > DBF_MAX_NUMERIC_WIDTH) width = DBF_MAX_NUMERIC_WIDTH;
        if (width > 2) decimals = info->decimals > width - 2 ? static_cast<uint16_t>(width - 2) : info->decimals;
        break;
    case KV_VT_DATE:
        letter = width == 3 ? 'V' : 'D';
        width = width == 3 ? 3 : 8;
        break;
    case KV_VT_LOGICAL: letter = 'L'; width = 1; break;
    case KV_VT_MEMO: letter = 'M'; width = 10; break;
    case 0:
        if (info->letter == 'I' || info->letter == 'i') {
            letter = 'V';
            width = 4;
        } else if (info->letter == 'V' || info->letter == 'v') {
            // The 6 is added in 16 bits, so that the widths -3 and -2 with
            // which a structure copy describes V fields of width 3 and 4
            // make them again; the result travels in one descriptor byte.
            letter = 'V';
            width = std::min<uint32_t>(static_cast<uint16_t>(width + 6), DBF_MAX_BYTE_WIDTH);
        } else {
            return false;
        }
        break;
    default: return false;
    }
    field->type = letter;
    field->width = static_cast<uint16_t>(width);
    field->decimals = decimals;
    return true;
}

// Give every field its offset; false when the record would pass the limit.
bool fieldOffsets(DBFAREA *area) {
    uint32_t running = 1;
    for (int i = 0; i < area->fieldCount; ++i) {
        area->fields[i].offset = static_cast<uint16_t>(running);
        running += area->fields[i].width;
        if (running + DBF_RECORD_SLACK > DBF_RECORD_LIMIT) return false;
    }
    area->recordLength = static_cast<uint16_t>(running);
    return true;
}

// The first field whose name repeats an earlier one (ignoring case), or null.
const KVFIELD *fieldDuplicate(const DBFAREA *area) {
    for (int i = 1; i < area->fieldCount; ++i)
        for (int j = 0; j < i; ++j)
            if (strcasecmp(area->fields[i].name, area->fields[j].name) == 0) return &area->fields[i];
    return nullptr;
}

void descriptorWrite(const KVFIELD &field, uint8_t *at) {
    std::memcpy(at, field.name, std::strlen(field.name));
    at[11] = static_cast<uint8_t>(field.type);
    if (field.type == 'C') {
        putU16(at + 16, field.width);
    } else {
        at[16] = static_cast<uint8_t>(field.width);
        at[17] = static_cast<uint8_t>(field.decimals);
    }
}

void descriptorRead(const uint8_t *at, KVFIELD *field) {
    for (int i = 0; i < DBF_ALIAS_LENGTH && at[i]; ++i)
        field->name[i] = static_cast<char>(std::toupper(at[i]));
    field->type = static_cast<char>(at[11]);
    if (field->type == 'C') {
        field->width = getU16(at + 16);
        field->decimals = 0;
    } else {
        field->width = at[16];
        field->decimals = at[17];
    }
}

// ---- Creating. ----

// The header of a new table: the 32 bytes, the descriptors, 0x0D and 0x1A.
uint8_t *headerBuild(DBFAREA *area, uint16_t headerLength, bool memo) {
    auto *image = static_cast<uint8_t *>(MEMALLOC(headerLength + 1u));
    if (!image) return nullptr;
    std::memset(area->header, 0, DBF_HEADER_SIZE);
    area->header[0] = memo ? DBF_VERSION_MEMO : DBF_VERSION_PLAIN;
    DBFSTAMPDATE(area);
    putU16(area->header + 8, headerLength);
    putU16(area->header + 10, area->recordLength);
    std::memcpy(image, area->header, DBF_HEADER_SIZE);
    for (int i = 0; i < area->fieldCount; ++i)
        descriptorWrite(area->fields[i], image + DBF_HEADER_SIZE + DBF_DESCRIPTOR_SIZE * i);
    image[headerLength - 1] = DBF_END_OF_DESCRIPTORS;
    image[headerLength] = DBF_END_OF_FILE;
    return image;
}

// Abandon a failed creation: close and delete what was written, free the
// area and raise `code` with `name` (0: nothing raised).
uint16_t createFail(WA *wa, FILEOBJ *file, const char *tableName, uint16_t code, const char *name) {
    char raisedName[KV_PATH_SIZE];
    nameKeep(raisedName, name);
    if (file) {
        FILECLOSE(file);
        FILEREMOVE(tableName);
    }
    DBFRELEASE(wa);
    return code ? RAISE(code, raisedName) : 0;
}

uint16_t memoBlockSizeOf(const WA *wa) { return wa->owner ? wa->owner->memo_block_size : 0; }

// ---- Opening. ----

bool versionAccepted(const uint8_t *header, int32_t fileSize) {
    const uint8_t version = header[0];
    if (version == DBF_VERSION_PLAIN || version == DBF_VERSION_MEMO || version == DBF_VERSION_MEMO_ENCIPHERED)
        return true;
    if (version != DBF_VERSION_PLAIN_ENCIPHERED) return false;
    const int64_t recordLength = getU16(header + 10);
    const int64_t data = static_cast<int64_t>(fileSize) - getU16(header + 8);
    return recordLength >= 2 && data >= 0 && data % recordLength <= 1;
}

// Read the header and the field table; 0 or the code to raise.
uint16_t tableRead(DBFAREA *area) {
    FILEOBJ *file = tableFile(area);
    FILESEEK(file, 0, 0);
    if (FILEREAD(file, area->header, DBF_HEADER_SIZE) != DBF_HEADER_SIZE) return KVE_DBF_FORMAT;
    const uint16_t headerLength = DBFHEADERLENGTH(area);
    if (headerLength < DBF_HEADER_SIZE || headerLength > DBF_MAX_HEADER_LENGTH) return KVE_DBF_FORMAT;
    if (!versionAccepted(area->header, FILESIZE(file))) return KVE_DBF_FORMAT;

    auto *image = static_cast<uint8_t *>(MEMALLOC(headerLength));
    if (!image) return KVE_ALLOC;
    FILESEEK(file, 0, 0);
    uint16_t code = FILEREAD(file, image, headerLength) == headerLength ? 0 : KVE_DBF_FORMAT;
    area->fieldCount = static_cast<int16_t>(headerLength / DBF_DESCRIPTOR_SIZE - 1);
    if (!code && area->fieldCount > 0) {
        area->fields = static_cast<KVFIELD *>(MEMALLOC(sizeof(KVFIELD) * area->fieldCount));
        if (!area->fields) code = KVE_ALLOC;
    }
    for (int i = 0; !code && i < area->fieldCount; ++i) {
        descriptorRead(image + DBF_HEADER_SIZE + DBF_DESCRIPTOR_SIZE * i, &area->fields[i]);
        // An M field holds a whole memo reference; a narrower one cannot.
        if (area->fields[i].type == 'M' && area->fields[i].width < MEMO_REFERENCE_SIZE) code = KVE_DBF_FORMAT;
    }
    MEMFREE(image);
    if (!code && !fieldOffsets(area)) code = KVE_RECORD_LENGTH;
    return code;
}

// Open the production index when its file exists and the task allows it.
void productionIndexOpen(WA *wa, uint16_t mode) {
    const DBFAREA *area = AREA(wa);
    const KVTASK *task = wa->owner;
    if (task && task->system_properties[KV_SP_NO_PRODUCTION]) return;
    char base[KV_PATH_SIZE], name[KV_PATH_SIZE];
    NAMEBASE(base, area->fileName, 1, 0);
    if (NAMEDEFAULTEXT(name, base, ".QIX") != 0) return;
    FILEOBJ *index = FILEOPEN(name, mode, nullptr);
    if (!index) return;
    FILECLOSE(index);
    if (engine->KV_INDEXOPEN) engine->KV_INDEXOPEN(nullptr);
}

// A failed DBFOPEN: nothing stays open or allocated; in error-trap mode the
// _WORKAREA_ is freed too, so the engine finds the slot empty.
uint16_t openFail(WA *wa, DBOPENINFO *info, uint16_t code, const char *name) {
    char raisedName[KV_PATH_SIZE];
    nameKeep(raisedName, name);
    info->area = 0;
    if (DBFAREA *area = AREA(wa)) {
        MEMOCLOSE(wa);
        if (area->dbfFile) FILECLOSE(tableFile(area));
    }
    areaFree(wa);
    if (wa->owner && wa->owner->error_trap == 1) workAreaFree(wa, false);
    if (code && code != KVE_ALLOC) RAISE(code, name ? raisedName : nullptr);
    return 0;
}

void textOut(_VALUE_ *value, const char *text) {
    if (value && value->value.text) std::strcpy(value->value.text, text);
}

// CCYYMMDD of the header's date of last update.
void headerDate(const DBFAREA *area, char *date) {
    const int year = area->header[1] < 10 ? 2000 + area->header[1] : 1900 + area->header[1];
    std::snprintf(date, 9, "%04d%02d%02d", year, area->header[2] % 100, area->header[3] % 100);
}

bool currentRecordEnciphered(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (!area->record) return false;
    if (!area->recordLoaded && !area->eof) DBFGO(wa, static_cast<uint32_t>(area->recNo));
    return area->record[0] == 'E' || area->record[0] == 'D';
}

bool tableEnciphered(const DBFAREA *area) {
    const uint8_t v = area->header[0];
    return v == 0x06 || v == 0x86 || v == 0xE6 || v == 0xF6;
}

// A table without fields has records of one byte, so the end-of-file mark
// behind the last one would count as a record of its own; a record's only
// byte is its deletion flag, never 0x1A. The position is kept.
bool lastByteIsEndMark(FILEOBJ *file, int32_t size) {
    const int32_t saved = file->position;
    uint8_t last = 0;
    const bool mark = FILESEEK(file, size - 1, 0) == size - 1 && FILEREAD(file, &last, 1) == 1 &&
                      last == DBF_END_OF_FILE;
    file->position = saved;
    return mark;
}

bool hasOrders(const WA *wa, const DBFAREA *area) {
    return wa->orderCount > 0 || wa->orderSlots || area->currentOrder;
}

}  // namespace

// ---- Helpers shared with the other table modules. ----

uint8_t DBFVERSION(const DBFAREA *area) { return area->header[0]; }
int32_t DBFHEADERCOUNT(const DBFAREA *area) { return getI32(area->header + 4); }
void DBFSETHEADERCOUNT(DBFAREA *area, int32_t count) { putI32(area->header + 4, count); }
uint16_t DBFHEADERLENGTH(const DBFAREA *area) { return getU16(area->header + 8); }

void DBFSTAMPDATE(DBFAREA *area) {
    KVP_TIME now{};
    kvp_local_time(&now);
    area->header[1] = static_cast<uint8_t>(now.year - 1900);
    area->header[2] = static_cast<uint8_t>(now.month);
    area->header[3] = static_cast<uint8_t>(now.day);
}

int32_t DBFCOUNTFROMSIZE(DBFAREA *area) {
    FILEOBJ *file = tableFile(area);
    const int32_t size = FILESIZE(file);
    int64_t data = static_cast<int64_t>(size) - DBFHEADERLENGTH(area);
    if (data > 0 && area->recordLength == 1 && lastByteIsEndMark(file, size)) --data;
    const int32_t count = data > 0 && area->recordLength ? static_cast<int32_t>(data / area->recordLength) : 0;
    DBFSETHEADERCOUNT(area, count);
    return count;
}

bool DBFHEADERWRITE(DBFAREA *area) {
    FILEOBJ *file = tableFile(area);
    FILESEEK(file, 0, 0);
    return FILEWRITE(file, area->header, DBF_HEADER_SIZE) == DBF_HEADER_SIZE;
}

bool DBFALLOCBUFFERS(DBFAREA *area) {
    const uint32_t length = area->recordLength;
    auto *block = static_cast<uint8_t *>(MEMALLOC(3 * length + 1));
    if (!block) return false;
    std::memset(block, ' ', 3 * length);
    block[3 * length] = 0;
    area->oldRecord = block;
    area->record = block + length;
    area->savedRecord = block + 2 * length;
    return true;
}

void DBFFREEBUFFERS(DBFAREA *area) {
    MEMFREE(area->oldRecord);
    area->oldRecord = area->record = area->savedRecord = nullptr;
}

bool DBFNEEDSMEMO(const DBFAREA *area) {
    for (int i = 0; i < area->fieldCount; ++i) {
        const KVFIELD &field = area->fields[i];
        if (field.type == 'M' || (field.type == 'V' && field.width >= 6)) return true;
    }
    return false;
}

// ---- Construction. ----

uint16_t DBFNEW(WA *wa, DBOPENINFO *info) {
    char alias[DBF_ALIAS_LENGTH + 1];
    if (!aliasPrepare(info->alias, alias)) {
        info->area = 0;
        return SHOW(KVE_ALIAS_CHARS);
    }
    DBFAREA *area = areaCreate(wa, alias);
    if (!area) {
        info->area = 0;
        return 0;
    }
    if (aliasInUse(wa, alias)) {
        info->area = 0;
        areaFree(wa);
        return SHOW(KVE_ALIAS_DUPLICATE);
    }
    if (NAMEDEFAULTEXT(area->fileName, info->fileName ? info->fileName : "", ".DBF") != 0) {
        info->area = 0;
        areaFree(wa);
        return 0;
    }
    makeCurrent(wa);
    return 1;
}

uint16_t DBFSETFIELDEXTENT(WA *wa, int16_t count) {
    DBFAREA *area = AREA(wa);
    if (!area) return 0;
    area->fields = count > 0 ? static_cast<KVFIELD *>(MEMALLOC(sizeof(KVFIELD) * count)) : nullptr;
    if (!area->fields) {
        areaFree(wa);
        return 0;
    }
    wa->field_extent = static_cast<uint16_t>(count);
    area->fieldCount = 0;
    return 1;
}

uint16_t DBFADDFIELD(WA *wa, DBFIELDINFO *info) {
    DBFAREA *area = AREA(wa);
    if (!area) return 1;
    if (area->dbfFile) {
        SHOW(KVE_FIELD_ADD_EXISTING);
        return 2;
    }
    if (!area->fields || area->fieldCount >= wa->field_extent) {
        SHOW(KVE_FIELD_EXTENT_EXCEEDED);
        return 1;
    }
    KVFIELD field{};
    const char *name = info->name ? info->name : "";
    for (int i = 0; i < DBF_ALIAS_LENGTH && name[i]; ++i) {
        if (!nameCharacter(name[i])) {
            SHOW(KVE_FIELD_NAME_CHARS);
            return 1;
        }
        field.name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    if (field.name[0] == '\0') {
        SHOW(KVE_FIELD_NAME_CHARS);
        return 1;
    }
    if (!fieldShape(info, &field)) {
        SHOW(KVE_DB_CREATE);
        return 1;
    }
    area->fields[area->fieldCount++] = field;
    return 0;
}

uint16_t DBFRELEASE(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (area && area->dbfFile) return 1;
    areaFree(wa);
    workAreaFree(wa, true);
    return 1;
}

uint16_t DBFCREATE(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (!area || area->dbfFile) return RAISE(KVE_DB_CREATE, area ? area->fileName : nullptr);
    char tableName[KV_PATH_SIZE];
    nameKeep(tableName, area->fileName);
    if (const KVFIELD *same = fieldDuplicate(area)) return createFail(wa, nullptr, tableName, KVE_FIELD_NAME_DUPLICATE, same->name);
    if (!fieldOffsets(area)) return createFail(wa, nullptr, tableName, KVE_RECORD_LENGTH, tableName);
    const int32_t fullHeader = DBF_DESCRIPTOR_SIZE * area->fieldCount + 33;
    if (fullHeader > DBF_MAX_HEADER_LENGTH) return createFail(wa, nullptr, tableName, KVE_DB_CREATE, tableName);
    const bool memo = DBFNEEDSMEMO(area);
    const auto headerLength = static_cast<uint16_t>(fullHeader);
    uint8_t *image = headerBuild(area, headerLength, memo);
    if (!image) return createFail(wa, nullptr, tableName, 0, tableName);

    char resolved[KV_PATH_SIZE] = {};
    FILEOBJ *file = FILEOPEN(tableName, FILE_REPLACE + FILE_QUIET, resolved);
    if (!file) {
        MEMFREE(image);
        return createFail(wa, nullptr, tableName, KVE_FILE_CREATE, tableName);
    }
    FILESEEK(file, 0, 0);
    const bool written = FILEWRITE(file, image, headerLength + 1u) == headerLength + 1u;
    MEMFREE(image);
    if (!written) return createFail(wa, file, resolved, KVE_WRITE, tableName);

    if (memo) {
        char memoName[KV_PATH_SIZE];
        MEMONAME(memoName, resolved);
        if (uint16_t code = MEMOCREATE(memoName, memoBlockSizeOf(wa))) {
            if (code == KVE_WRITE) FILEREMOVE(memoName);
            return createFail(wa, file, resolved, code, memoName);
        }
    }
    if (!DBFALLOCBUFFERS(area)) return createFail(wa, file, resolved, 0, tableName);
    area->dbfFile = file;
    std::memcpy(area->fileName, resolved, KV_PATH_SIZE);
    area->shared = 0;
    area->readOnly = 0;
    area->recNo = 1;
    area->eof = 1;
    return 1;
}

// ---- Opening and closing. ----

uint16_t DBFOPEN(WA *wa, DBOPENINFO *info) {
    char alias[DBF_ALIAS_LENGTH + 1];
    if (!aliasPrepare(info->alias, alias)) return openFail(wa, info, KVE_ALIAS_CHARS, nullptr);
    DBFAREA *area = areaCreate(wa, alias);
    if (!area) return openFail(wa, info, 0, nullptr);
    if (aliasInUse(wa, alias)) return openFail(wa, info, KVE_ALIAS_DUPLICATE, nullptr);

    char name[KV_PATH_SIZE];
    const char *given = info->fileName ? info->fileName : "";
    if (NAMEDEFAULTEXT(name, given, ".DBF") != 0) return openFail(wa, info, KVE_FILE_OPEN, given);
    area->shared = info->shared ? 1 : 0;
    area->readOnly = info->readOnly ? 1 : 0;
    const uint16_t mode = static_cast<uint16_t>((area->shared ? FILE_OPEN_SHARED : FILE_OPEN_EXCLUSIVE) +
                                                (area->readOnly ? FILE_READONLY : 0) + FILE_QUIET);
    FILEOBJ *file = FILEOPEN(name, mode, area->fileName);
    if (!file) return openFail(wa, info, KVE_FILE_OPEN, name);
    area->dbfFile = file;
    if (file->cacheMode != CACHE_DIRECT) area->shared = 0;

    if (uint16_t code = tableRead(area)) return openFail(wa, info, code, name);
    FILESETDATASTART(file, DBFHEADERLENGTH(area));
    if (!DBFALLOCBUFFERS(area)) return openFail(wa, info, 0, name);
    makeCurrent(wa);
    const uint8_t version = DBFVERSION(area);
    if ((version == DBF_VERSION_MEMO || version == DBF_VERSION_MEMO_ENCIPHERED) && !MEMOOPEN(wa))
        return openFail(wa, info, 0, name);
    DBFSETHEADERCOUNT(area, -1);
    DBFCOUNTFROMSIZE(area);
    productionIndexOpen(wa, mode);
    return 1;
}

namespace {

FILEOBJ *memoFileOf(const DBFAREA *area) {
    return HASMEMO(area) ? static_cast<FILEOBJ *>(area->memoFile) : nullptr;
}

// Write the memo file's cached blocks (its header included) to the file:
// true when that worked or there is none. 2500 is raised on failure.
bool memoFlush(WA *wa, int16_t empty) {
    FILEOBJ *memo = memoFileOf(AREA(wa));
    if (!memo) return true;
    if (!AREA(wa)->shared && MEMOHEADERWRITE(wa, 0) != 0) return false;
    return FILEFLUSH(memo, empty) == 0;
}

// Cached blocks reach the files in dependency order: the memo file first,
// because table records name its blocks; the table only when the memo file
// was written, else its blocks stay cached (dirty) for a later flush; the
// memo runs left by written records are freed last, once no record on disk
// names them, and that header change is written too. True when all worked.
bool flushInOrder(WA *wa, int16_t empty) {
    DBFAREA *area = AREA(wa);
    if (!memoFlush(wa, empty)) return false;
    if (area->dbfFile && FILEFLUSH(tableFile(area), empty) != 0) return false;
    MEMORUNSRELEASE(wa);
    return memoFlush(wa, empty);
}

// The table file's part of a close: the header rewrite (when the records
// it describes are safe) and the write-back of the cached blocks, under the
// header lock. A memo file that could not be written back loses its
// unwritten blocks; then the table's unwritten blocks are dropped too, and
// its header is not rewritten: the files stay as they were at the last
// flush (every record durable before is still there and names memo data
// that reached the file), and only changes since then are lost, all of
// them together, never a record without its memo. Result so far in/out.
void closeTableFile(WA *wa, bool memoWritten, uint16_t *result) {
    DBFAREA *area = AREA(wa);
    UNLOCK(wa, LOCK_FILE);
    if (LOCK(wa, LOCK_HEADER, false) != LOCK_OK) *result = 0;
    if (!memoWritten) {
        FILEDISCARD(tableFile(area));
        *result = 0;
    }
    DBFSETHEADERCOUNT(area, -1);
    DBFCOUNTFROMSIZE(area);
    DBFSTAMPDATE(area);
    if (!area->readOnly && area->headerDirty && *result && !DBFHEADERWRITE(area)) {
        SHOWFAILURE(KVE_WRITE);
        *result = 0;
    }
    if (!memoWritten) return;
    if (FILEFLUSH(tableFile(area), 0) == 0)
        MEMORUNSRELEASE(wa);
    else
        *result = 0;
}

}  // namespace

uint16_t DBFCLOSE(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (!area) return 1;
    DBFFLUSH(wa);
    MEMORUNSABANDON(wa);  // a change not written by the flush is dropped
    if (wa->children) DBFCLEARREL(wa);
    uint16_t result = hasOrders(wa, area) ? DBFORDERLISTCLEAR(wa) : 1;
    if (area->filterText || area->filterExpr) DBFCLEARFILTER(wa);
    if (area->locateText || area->locateExpr) DBFCLEARLOCATE(wa);
    if (area->queryBitmap || area->queryExpr || area->queryResult || area->queryBase) DBFCLEARQUERY(wa);
    RYOFILTERRELEASE(wa);

    const bool memoWritten = memoFlush(wa, 0);
    if (!memoWritten) MEMODISCARD(wa);
    bool unlocked = true;
    if (area->dbfFile) {
        closeTableFile(wa, memoWritten, &result);
        unlocked = UNLOCK(wa, LOCK_HEADER) == LOCK_OK;
    }
    if (!MEMOCLOSE(wa)) result = 0;
    if (area->dbfFile) {
        if (FILECLOSE(tableFile(area)) != 0) result = 0;
        if (!unlocked) result = 0;
        area->dbfFile = nullptr;
    }
    areaFree(wa);
    return result;
}

// ---- Information. ----

uint16_t DBFINFO(WA *wa, int16_t code, _VALUE_ *value) {
    DBFAREA *area = AREA(wa);
    if (!area || !value) return 1;
    switch (code) {
    case KV_INFO_BASENAME: textOut(value, area->fileName); break;
    case KV_INFO_ALIAS: textOut(value, area->alias); break;
    case KV_INFO_DATE: {
        char date[9];
        headerDate(area, date);
        const KVTASK *task = wa->owner;
        textOut(value, DATETODISPLAY(date, task ? task->date_picture : "MM/DD/YY"));
        break;
    }
    case KV_INFO_RECSIZE: value->value.i32 = area->recordLength; break;
    case KV_INFO_ENCRYPTED: {
        const bool enciphered = value->value.i16 ? currentRecordEnciphered(wa) : tableEnciphered(area);
        value->value.logical = enciphered ? 1 : 0;
        break;
    }
    case KV_INFO_COMMIT:
        flushInOrder(wa, 1);
        if (recordHooks.orderCommitFiles) recordHooks.orderCommitFiles(wa);
        break;
    default: break;
    }
    return 1;
}

uint16_t DBFSYSNAME(WA *, char *buffer) {
    if (buffer) std::strcpy(buffer, SYSTEM_NAME);
    return 1;
}

uint16_t DBFALIAS(WA *wa, char *buffer) {
    const DBFAREA *area = AREA(wa);
    if (buffer) std::strcpy(buffer, area ? area->alias : "");
    return 1;
}

uint16_t DBFFIELDCOUNT(WA *wa, uint16_t *out) {
    const DBFAREA *area = AREA(wa);
    if (out) *out = area && area->fieldCount > 0 ? static_cast<uint16_t>(area->fieldCount) : 0;
    return 1;
}

uint16_t DBFFIELDNAME(WA *wa, uint16_t field, char *buffer) {
    DBFAREA *area = AREA(wa);
    if (!area || field == 0 || field > area->fieldCount) return SHOW(KVE_FIELD_NOT_FOUND);
    KVFIELD *entry = &area->fields[field - 1];
    if (buffer) std::strcpy(buffer, entry->name);
    wa->current_field = entry;
    return 1;
}
