// Fixture of the maintenance tests (pack, zap, encryption, copies): tables
// created through the engine's exported calls in a private directory, and
// readers of the files as they lie on disk.
#ifndef ORQ_TESTS_MAINT_MAINTFIXTURE_H
#define ORQ_TESTS_MAINT_MAINTFIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace mainttest {

enum { OPEN_SHARED = 0, OPEN_READONLY = 1, OPEN_EXCLUSIVE = 2 };

struct FieldDef {
    const char *name;
    const char *type;
    int16_t width;
    int16_t decimals;
};

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool fileExists(const std::string &path);
uint32_t le32(const std::vector<uint8_t> &b, size_t at);
uint16_t le16(const std::vector<uint8_t> &b, size_t at);
std::string bytesText(const std::vector<uint8_t> &b);

using orqtest::bitmapFile;

class MaintTest : public orqtest::EngineTest {
protected:
    void SetUp() override;
    // Create `name` (in the test directory) with the fields; it stays open
    // and current. Returns the work-area number.
    int create(const std::string &name, const std::vector<FieldDef> &fields, const char *alias = nullptr);
    int open(const std::string &name, int16_t mode = OPEN_EXCLUSIVE, const char *alias = nullptr);
    std::string path(const std::string &name) const { return dir.file(name); }
    // Append a record and store each (field, text) through KV_REPLACE as
    // character text (memo text for M fields), then commit.
    void add(const std::vector<std::pair<const char *, std::string>> &values);
    std::string get(const char *field) { return KV_GETSTRING(field); }
    std::string trimmed(const char *field) { return KV_GETTRIMSTRING(field); }
    std::string memo(const char *field);
    // The pending trapped error (0 when none); trap mode is on in every test.
    int error() { return KV_ERRORTEST(); }
    // Every record's values of the fields, joined by '|', in natural order.
    std::vector<std::string> rows(const std::vector<const char *> &fields);
};

}  // namespace mainttest

#endif
