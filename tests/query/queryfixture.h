// Shared helpers of the query tests: small tables filled through the
// exported calls, orders built on them, and the records navigation shows.
#ifndef ORQ_TESTS_QUERY_QUERYFIXTURE_H
#define ORQ_TESTS_QUERY_QUERYFIXTURE_H

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/table/workarea.h"
#include "include/orq3016.h"
#include "support/testenv.h"
#include "table/tablefixture.h"

namespace querytest {

// One record's field values as text, in field order ("" leaves it blank);
// numbers as text, logicals as "T"/"F".
using Row = std::vector<std::string>;

class QueryTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        engine = orqtest::engineServicesFromExports();
        KV_SETERRORHOOK(1);
        TASKPTR()->string_type = 1;
    }

    // A table with these fields and rows; the area number.
    int16_t table(const std::string &name, const std::vector<tabletest::FieldDef> &fields,
                  const std::vector<Row> &rows) {
        const int16_t area = tabletest::createTable(dir.file(name), name.c_str(), fields);
        EXPECT_NE(area, 0);
        for (const Row &row : rows) {
            KV_APPENDBLANK();
            for (size_t i = 0; i < row.size() && i < fields.size(); ++i) put(fields[i], row[i]);
        }
        KV_COMMIT();
        return area;
    }

    static void put(const tabletest::FieldDef &f, const std::string &text) {
        if (text.empty()) return;
        switch (f.type[0]) {
        case 'N': {
            double number = std::stod(text);
            KV_REPLACE(f.name, KV_VT_DOUBLE, &number);
            break;
        }
        case 'L': {
            int16_t truth = text == "T";
            KV_REPLACE(f.name, KV_VT_LOGICAL, &truth);
            break;
        }
        default: KV_REPLACE(f.name, KV_VT_CHAR, text.c_str()); break;
        }
    }

    // An order in the table's own index file; its number.
    int16_t order(const std::string &table, const char *tag, const char *key, const char *condition = nullptr,
                  int16_t options = 0) {
        return KV_INDEXTAG(dir.file(table + ".qix").c_str(), tag, key, options, 0, condition);
    }

    static std::vector<uint32_t> visible() {
        std::vector<uint32_t> seen;
        for (KV_GOTOP(); !KV_EOF() && seen.size() < 100000; KV_SKIP(1)) seen.push_back(KV_RECNO());
        return seen;
    }

    static DBFAREA *current() { return AREA(TASKPTR()->area_table[TASKPTR()->current_area].area); }

    // The records whose bit is set in the active bitmap.
    static std::vector<uint32_t> bits() {
        std::vector<uint32_t> set;
        const int32_t count = KV_RECCOUNT();
        for (int32_t r = 1; r <= count; ++r)
            if (KV_GETQUERYBIT(r)) set.push_back(uint32_t(r));
        return set;
    }
};

}  // namespace querytest

#endif
