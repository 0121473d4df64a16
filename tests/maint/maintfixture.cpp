/*
 * Builds and reads back test tables through the engine's calls, and reads and writes whole files
 * beside it to check or change the bytes on disk. A test creates or opens a table, which becomes
 * current; add and rows then work on that current table and move its record position. File
 * contents are meant to be compared after the table is closed.
 */
#include "maint/maintfixture.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "common/kvvalue.h"

namespace mainttest {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string bytesText(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

void MaintTest::SetUp() {
    KV_SETSTRINGTYPE(1);
    KV_SETERRORHOOK(1);
}

int MaintTest::create(const std::string &name, const std::vector<FieldDef> &fields, const char *alias) {
    std::string base = alias ? alias : name.substr(0, name.find('.'));
    int n = KV_CREATENEW(path(name).c_str(), base.c_str(), 3, int16_t(fields.size()));
    EXPECT_NE(n, 0);
    for (const FieldDef &f : fields) {
        // KV_CREATEFIELD takes writable text, so it gets copies and not the constant strings of
        // the definition.
        std::string fieldName = f.name, type = f.type;
        KV_CREATEFIELD(fieldName.data(), type.data(), f.width, f.decimals);
    }
    EXPECT_EQ(KV_CREATEEXEC(), -1);
    return n;
}

int MaintTest::open(const std::string &name, int16_t mode, const char *alias) {
    std::string base = alias ? alias : name.substr(0, name.find('.'));
    int n = KV_USE(path(name).c_str(), base.c_str(), mode, 3);
    EXPECT_NE(n, 0) << name;
    return n;
}

void MaintTest::add(const std::vector<std::pair<const char *, std::string>> &values) {
    KV_APPENDBLANK();
    for (const auto &[field, text] : values) {
        std::string type = KV_FIELDTYPE(field);
        if (type == "N" || type == "F") {
            // Leaves the number blank; std::stod would throw on an empty text.
            if (text.empty()) continue;
            double number = std::stod(text);
            KV_REPLACE(field, KV_VT_DOUBLE, &number);
        } else {
            KV_REPLACE(field, type == "M" ? KV_VT_MEMO : KV_VT_CHAR, text.c_str());
        }
    }
    KV_COMMIT();
}

std::string MaintTest::memo(const char *field) {
    const char *text = KV_GETMEMO(field, 0);
    // A null pointer must not reach std::string, so it becomes a visible mark that fails a
    // comparison.
    return text ? text : "<null>";
}

std::vector<std::string> MaintTest::rows(const std::vector<const char *> &fields) {
    std::vector<std::string> out;
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) {
        std::string row;
        for (const char *f : fields) {
            if (f != fields.front()) row += '|';
            // Asked anew for each record, because a memo field can report another type where it
            // holds a picture or an object.
            std::string type = KV_FIELDTYPE(f);
            row += type == "M" ? memo(f) : trimmed(f);
        }
        if (KV_DELETED()) row += "|*";
        out.push_back(row);
    }
    return out;
}

}  // namespace mainttest
