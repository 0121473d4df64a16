// The query optimiser against plain filters: on a table of some thousands
// of records with orders of every kind (character, concatenated, numeric,
// date, logical, descending, unique, with a FOR condition), hundreds of
// generated conditions are set as queries and as filters, and the records
// visible in every order must be the same, in the same sequence. What the
// optimiser claims is checked against the truth: "fully optimised" means
// the bitmap alone is exactly the answer (nothing is evaluated again),
// "partially" that the bitmap holds every answer, "not optimisable" that
// the condition became the filter.
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/query/visible.h"
#include "driver/table/workarea.h"
#include "include/orq3016.h"
#include "support/testenv.h"
#include "table/tablefixture.h"

namespace {

constexpr int kRecords = 3000;

const char *const kNames[] = {"Adams", "Baker", "Brown", "Carter", "Clark", "Davis", "Evans", "Green",
                              "Hall", "Harris", "King", "Kline", "Lewis", "Moore", "Smith", "Smythe",
                              "Sm", "Taylor", "Walker", "White", "Young", "Kelly", "Lee", ""};
const char *const kCities[] = {"FAIRPORT", "ROCHESTER", "BUFFALO", "ALBANY", "ITHACA", "Fair", "UTICA", ""};

class Differential : public orqtest::EngineTest {
protected:
    void SetUp() override {
        engine = orqtest::engineServicesFromExports();
        KV_SETERRORHOOK(1);
        TASKPTR()->string_type = 1;
        area = tabletest::createTable(dir.file("people"), "PEOPLE",
                                      {{"NAME", "C", 10, 0},
                                       {"CITY", "C", 10, 0},
                                       {"AGE", "N", 3, 0},
                                       {"AMOUNT", "N", 8, 2},
                                       {"BORN", "D", 8, 0},
                                       {"MARRIED", "L", 1, 0}});
        ASSERT_NE(area, 0);
        std::mt19937 random(7);
        for (int i = 0; i < kRecords; ++i) {
            KV_APPENDBLANK();
            KV_REPLACE("NAME", KV_VT_CHAR, kNames[random() % std::size(kNames)]);
            KV_REPLACE("CITY", KV_VT_CHAR, kCities[random() % std::size(kCities)]);
            double age = double(random() % 90);
            KV_REPLACE("AGE", KV_VT_DOUBLE, &age);
            double amount = double(int(random() % 100000)) / 100.0;
            KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
            if (random() % 10) {
                const std::string born = std::to_string(1930 + random() % 70) + "0" + std::to_string(1 + random() % 9) +
                                         "1" + std::to_string(random() % 10);
                KV_REPLACE("BORN", KV_VT_CHAR, born.c_str());
            }
            int16_t married = random() % 3 == 0;
            KV_REPLACE("MARRIED", KV_VT_LOGICAL, &married);
            if (random() % 11 == 0) KV_DELETE();
        }
        KV_COMMIT();
        const std::string index = dir.file("people.qix");
        struct Order {
            const char *tag, *key, *condition;
            int16_t options, descending;
        } orders[] = {{"NAME", "NAME", nullptr, 0, 0},
                      {"CITYNAME", "CITY+NAME", nullptr, 0, 0},
                      {"AGE", "AGE", nullptr, 0, 1},
                      {"BORN", "BORN", nullptr, 0, 0},
                      {"MARRIED", "MARRIED", nullptr, 0, 0},
                      {"UCITY", "UPPER(CITY)", nullptr, 0, 0},
                      {"RICH", "NAME", "AMOUNT > 500", 0, 0},
                      {"UNIQ", "CITY", nullptr, 1, 0},
                      {"WED", "AGE", "MARRIED", 0, 0}};
        for (const Order &o : orders)
            ASSERT_GT(KV_INDEXTAG(index.c_str(), o.tag, o.key, o.options, o.descending, o.condition), 0) << o.tag;
        orderCount = int16_t(std::size(orders));
        ASSERT_EQ(KV_ERRORTEST(), 0);
        wa = TASKPTR()->area_table[area].area;
    }

    std::vector<uint32_t> visible() {
        std::vector<uint32_t> seen;
        for (KV_GOTOP(); !KV_EOF() && seen.size() <= kRecords; KV_SKIP(1)) seen.push_back(KV_RECNO());
        return seen;
    }

    // The records for which the condition holds, deleted ones included.
    std::set<uint32_t> truth(const std::string &condition) {
        KV_SETORDER(0);
        KV_SETDELETED(0);
        KV_SETFILTER(condition.c_str());
        std::vector<uint32_t> seen = visible();
        KV_SETFILTER("");
        return {seen.begin(), seen.end()};
    }

    void check(const std::string &condition) {
        SCOPED_TRACE(condition);
        const std::set<uint32_t> holds = truth(condition);
        const int16_t verdict = KV_QUERYTEST(condition.c_str());
        ASSERT_EQ(KV_ERRORTEST(), 0);
        ++verdicts[verdict];
        for (int16_t deleted = 0; deleted <= 1; ++deleted) {
            KV_SETDELETED(deleted);
            for (int16_t order : {0, 1, 2, 3, 7, 8, 9}) {
                SCOPED_TRACE("order " + std::to_string(order) + " deleted " + std::to_string(deleted));
                KV_SETORDER(order);
                KV_QUERY(condition.c_str());
                ASSERT_EQ(KV_ERRORTEST(), 0);
                const DBFAREA *a = AREA(wa);
                if (order == 0 && deleted == 0) checkVerdict(verdict, a, holds, condition);
                const std::vector<uint32_t> byQuery = visible();
                const int32_t counted = KV_COUNT();
                KV_QUERY("");
                KV_SETFILTER(condition.c_str());
                const std::vector<uint32_t> byFilter = visible();
                KV_SETFILTER("");
                ASSERT_EQ(byQuery, byFilter);
                EXPECT_EQ(size_t(counted), byFilter.size());
            }
        }
        KV_SETDELETED(0);
        KV_SETORDER(0);
    }

    void checkVerdict(int16_t verdict, const DBFAREA *a, const std::set<uint32_t> &holds, const std::string &condition) {
        if (verdict == 0) {
            EXPECT_EQ(a->queryBitmap, nullptr);
            EXPECT_STREQ(KV_DBFILTER(), condition.c_str());
            return;
        }
        ASSERT_NE(a->queryBitmap, nullptr);
        EXPECT_EQ(a->queryPartial, verdict == 1 ? 1 : 0);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            const bool bit = QUERYBIT(a, r);
            const bool in = holds.count(r) != 0;
            if (verdict == 2) {
                ASSERT_EQ(bit, in) << "record " << r;
            } else if (in) {
                ASSERT_TRUE(bit) << "record " << r << " holds but has no bit";
            }
        }
        if (verdict == 2) {
            EXPECT_EQ(KV_QUERYRECCOUNT(), int32_t(holds.size()));
        }
    }

    int16_t area = 0;
    int16_t orderCount = 0;
    _WORKAREA_ *wa = nullptr;
    int verdicts[3] = {0, 0, 0};
};

// Random conditions from atoms of every kind, nested with .AND., .OR. and
// .NOT.
class Conditions {
public:
    explicit Conditions(unsigned seed) : random(seed) {}

    std::string atom() {
        static const char *const ops[] = {"=", "==", "<", "<=", ">", ">=", "#", "<>", "!=", "$"};
        static const char *const numberOps[] = {"=", "<", "<=", ">", ">=", "#", "<>"};
        const char *op = ops[random() % std::size(ops)];
        const char *numberOp = numberOps[random() % std::size(numberOps)];
        const std::string name = pick(kNames);
        const std::string prefix = name.substr(0, random() % (name.size() + 1));
        switch (random() % 24) {
        case 0: return "NAME " + std::string(op) + " '" + prefix + "'";
        case 1: return "'" + prefix + "' " + op + " NAME";
        case 2: return "NAME " + std::string(op) + " '" + name + "'";
        case 3: return "CITY + NAME " + std::string(op) + " '" + pick(kCities) + "'";
        case 4: return "CITY " + std::string(op) + " '" + pick(kCities) + "'";
        case 5: return "UPPER(CITY) " + std::string(op) + " UPPER('" + pick(kCities) + "')";
        case 6: return "AGE " + std::string(numberOp) + " " + std::to_string(random() % 95);
        case 7: return std::to_string(random() % 95) + " " + numberOp + " AGE";
        case 8: return "AGE " + std::string(numberOp) + " 20 + " + std::to_string(random() % 50);
        case 9: return "BORN " + std::string(numberOp) + " STOD('19" + std::to_string(30 + random() % 70) + "0615')";
        case 10: return "MARRIED";
        case 11: return ".NOT. MARRIED";
        case 12: return "MARRIED = " + std::string(random() % 2 ? ".T." : ".F.");
        case 13: return "DELETED()";
        case 14: return "AMOUNT > 500";
        case 15: return "AMOUNT " + std::string(numberOp) + " " + std::to_string(random() % 1000);
        case 16: return "EMPTY(CITY)";
        case 17: return "RECNO() " + std::string(numberOp) + " " + std::to_string(random() % kRecords);
        case 18: return "LEN('abc') = 3";
        case 19: return "RECCOUNT() < 10";
        case 20: return "IIF(AGE > 40, .T., .F.)";
        case 21: return "NAME = CITY";
        case 22: return "(AGE > 30) = .T.";
        default: return "SUBSTR(NAME, 1, 2) = '" + prefix.substr(0, 2) + "'";
        }
    }

    std::string condition(int depth) {
        if (depth == 0 || random() % 3 == 0) return atom();
        switch (random() % 5) {
        case 0: return ".NOT. (" + condition(depth - 1) + ")";
        case 1:
        case 2: return "(" + condition(depth - 1) + ") .AND. (" + condition(depth - 1) + ")";
        default: return "(" + condition(depth - 1) + ") .OR. (" + condition(depth - 1) + ")";
        }
    }

private:
    template <size_t N>
    std::string pick(const char *const (&list)[N]) {
        return list[random() % N];
    }
    std::mt19937 random;
};

TEST_F(Differential, QueriesShowWhatFiltersShowInEveryOrder) {
    Conditions conditions(11);
    for (int i = 0; i < 300; ++i) {
        check(conditions.condition(3));
        if (HasFatalFailure()) return;
    }
    // Every verdict occurred.
    EXPECT_GT(verdicts[0], 0);
    EXPECT_GT(verdicts[1], 0);
    EXPECT_GT(verdicts[2], 0);
}

TEST_F(Differential, EveryAtomAlone) {
    Conditions conditions(3);
    for (int i = 0; i < 150; ++i) {
        check(conditions.atom());
        if (HasFatalFailure()) return;
    }
}

// Additive queries show the union of their conditions.
TEST_F(Differential, AdditiveQueriesShowTheUnion) {
    Conditions conditions(5);
    KV_SYSPROP(1301, 1);
    for (int i = 0; i < 60; ++i) {
        const std::string first = conditions.condition(2), second = conditions.condition(2);
        SCOPED_TRACE(first + " then " + second);
        const std::set<uint32_t> union_ = truth("(" + first + ") .OR. (" + second + ")");
        KV_QUERY("");
        KV_QUERY(first.c_str());
        KV_QUERY(second.c_str());
        const std::vector<uint32_t> shown = visible();
        KV_QUERY("");
        ASSERT_EQ(std::set<uint32_t>(shown.begin(), shown.end()), union_);
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }
    KV_SYSPROP(1301, 0);
}

}  // namespace
