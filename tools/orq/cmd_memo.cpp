// Memo fields and files: storing a text file, a binary file or a bitmap in
// a memo field of the current record, and writing its content back out.
//
// The shell reads and writes text files itself (a memo text is text, with
// no zero bytes); binary objects and pictures travel between file and memo
// file through the engine (KV_REPLACE with a file name, KV_BLOBTOFILE), so
// an object's bytes come back exactly as they went in. A picture comes back
// as the engine gives it, a bitmap without its file header (KV_GETBITMAP),
// to which a new header is put: a bitmap file whose pixels follow its
// colour table, as bitmap files are written, comes back byte for byte.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "handlers.h"
#include "kvplatform.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

const std::size_t BITMAP_FILE_HEADER = 14;  // "BM" and the file header

// "field" naming a memo field of the current table, on a current record.
bool readMemoField(Cursor &args, Field &out) {
    if (!requireTable()) return false;
    std::string name = args.word();
    if (name.empty()) {
        shellError("Memo field name expected.");
        return false;
    }
    const Field *field = findField(tableFields(), name);
    if (!field) {
        KV_FIELDNUM(name.c_str());  // the engine reports the unknown field
        return false;
    }
    if (field->type != 'M') {
        shellError("Not a memo field : " + field->name + ".");
        return false;
    }
    out = *field;
    return true;
}

bool readFileClause(Cursor &args, const char *keyword, std::string &file) {
    if (!args.keyword(keyword)) {
        shellError(std::string(keyword) + " file expected.");
        return false;
    }
    file = args.fileName();
    if (file.empty()) {
        shellError("File name expected.");
        return false;
    }
    return true;
}

bool requireRecord() {
    if (!KV_EOF()) return true;
    shellError("No current record (end of file).");
    return false;
}

bool fileError(const char *what, const std::string &file) {
    shellError(std::string("Cannot ") + what + " " + file + " : " + std::strerror(errno) + ".");
    return false;
}

// Up to `limit` bytes of a file.
bool readFile(const std::string &file, std::size_t limit, std::string &out) {
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (!in) return fileError("read", file);
    out.clear();
    char buffer[8192];
    std::size_t n;
    while (out.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        out.append(buffer, std::min(n, limit - out.size()));
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return fileError("read", file);
    return true;
}

bool writeFile(const std::string &file, const void *data, std::size_t length, bool append) {
    std::FILE *out = std::fopen(file.c_str(), append ? "ab" : "wb");
    if (!out) return fileError("write", file);
    bool written = std::fwrite(data, 1, length, out) == length;
    bool closed = std::fclose(out) == 0;
    if (!written || !closed) return fileError("write", file);
    return true;
}

// Reports an engine call that failed without an error line of its own.
bool engineResult(bool ok, unsigned before, const std::string &otherwise) {
    if (state().errorsShown != before) return false;
    if (!ok) shellError(otherwise);
    return ok;
}

uint32_t getU32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the pixels of a device-independent bitmap start: behind its
// information header, its colour masks and its colour table. 0 when the
// bitmap is too short to tell.
std::size_t bitmapBitsOffset(const std::vector<uint8_t> &dib) {
    if (dib.size() < 12) return 0;
    uint32_t headerSize = getU32(dib.data());
    if (headerSize == 12) {  // the old core header: 3-byte colours
        unsigned bitCount = dib[10] | (dib[11] << 8);
        return 12 + (bitCount <= 8 ? (std::size_t{1} << bitCount) * 3 : 0);
    }
    if (headerSize < 40 || dib.size() < 40) return 0;
    unsigned bitCount = dib[14] | (dib[15] << 8);
    uint32_t compression = getU32(dib.data() + 16), colours = getU32(dib.data() + 32);
    if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
    // A plain information header is followed by the colour masks of the
    // bit-field forms (3: three masks, 6: four).
    std::size_t masks = headerSize != 40 ? 0 : compression == 3 ? 12 : compression == 6 ? 16 : 0;
    std::size_t offset = headerSize + masks + std::size_t{colours} * 4;
    return offset <= dib.size() ? offset : 0;
}

// A picture written back as a bitmap file: the engine hands out the bitmap
// without its 14-byte file header (KV_GETBITMAP, through the clipboard), so
// the header is made anew as the bitmap describes itself.
bool copyPicture(const Field &field, const std::string &file) {
    unsigned before = state().errorsShown;
    kvp_clipboard_clear();
    bool copied = KV_GETBITMAP(field.name.c_str(), 0) != 0;
    std::vector<uint8_t> dib(copied ? kvp_clipboard_get(KVP_CF_DIB, nullptr, 0) : 0);
    if (!dib.empty()) kvp_clipboard_get(KVP_CF_DIB, dib.data(), dib.size());
    std::size_t bits = bitmapBitsOffset(dib);
    if (!engineResult(bits != 0, before, "Picture cannot be read : " + field.name + ".")) return false;
    std::vector<uint8_t> bmp(BITMAP_FILE_HEADER, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    putU32(&bmp[2], static_cast<uint32_t>(BITMAP_FILE_HEADER + dib.size()));
    putU32(&bmp[10], static_cast<uint32_t>(BITMAP_FILE_HEADER + bits));
    bmp.insert(bmp.end(), dib.begin(), dib.end());
    return writeFile(file, bmp.data(), bmp.size(), false);
}

bool isBitmapFile(const std::string &file) {
    std::string head;
    if (!readFile(file, 2, head)) return false;
    if (head == "BM") return true;
    shellError("Not a bitmap file : " + file + ".");
    return false;
}

}  // namespace

bool cmdAppendMemo(Cursor &args) {
    Field field;
    std::string file;
    if (!readMemoField(args, field) || !readFileClause(args, "FROM", file)) return false;
    bool overwrite = args.keyword("OVERWRITE");
    if (!noMoreArguments(args) || !requireRecord()) return false;
    std::string text;
    // One byte more than fits, so that a longer text is refused as such.
    if (!readFile(file, MEMO_TEXT_MAX + 1, text)) return false;
    if (text.find('\0') != std::string::npos) {
        shellError("Not a text file : " + file + " (APPEND BLOB stores any file).");
        return false;
    }
    Value value;
    value.kind = Kind::Memo;
    value.text = text;
    if (!overwrite && memoContent(field) == MemoContent::Text) value.text = memoText(field, 0) + text;
    return assignField(field, value);
}

bool cmdAppendBlob(Cursor &args) {
    Field field;
    std::string file;
    if (!readMemoField(args, field) || !readFileClause(args, "FROM", file) ||
        !noMoreArguments(args) || !requireRecord())
        return false;
    // The engine reads the file: a missing or empty one is its error.
    KV_REPLACE(field.name.c_str(), KV_VT_BLOB, file.c_str());
    return true;
}

bool cmdAppendPicture(Cursor &args) {
    Field field;
    std::string file;
    if (!readMemoField(args, field) || !readFileClause(args, "FROM", file) ||
        !noMoreArguments(args) || !requireRecord() || !isBitmapFile(file))
        return false;
    KV_REPLACE(field.name.c_str(), KV_VT_PICTURE, file.c_str());
    return true;
}

bool cmdCopyMemo(Cursor &args) {
    Field field;
    std::string file;
    if (!readMemoField(args, field) || !readFileClause(args, "TO", file)) return false;
    bool additive = args.keyword("ADDITIVE");
    if (!noMoreArguments(args) || !requireRecord()) return false;
    MemoContent content = memoContent(field);
    if (content == MemoContent::Picture || content == MemoContent::Object) {
        shellError(field.name + " holds no text; COPY BLOB writes it.");
        return false;
    }
    std::string text = content == MemoContent::Text ? memoText(field, 0) : std::string();
    return writeFile(file, text.data(), text.size(), additive);
}

bool cmdCopyBlob(Cursor &args) {
    Field field;
    std::string file;
    if (!readMemoField(args, field) || !readFileClause(args, "TO", file) ||
        !noMoreArguments(args) || !requireRecord())
        return false;
    MemoContent content = memoContent(field);
    if (content == MemoContent::Empty) {
        shellError("Memo field is empty : " + field.name + ".");
        return false;
    }
    if (content == MemoContent::Picture) return copyPicture(field, file);
    unsigned before = state().errorsShown;
    bool written = KV_BLOBTOFILE(field.name.c_str(), file.c_str()) != 0;
    return engineResult(written, before, "Memo field is empty : " + field.name + ".");
}

}  // namespace orq
