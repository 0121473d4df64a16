// The engine side of roll-your-own filters and keys, through the stand-in
// driver that records every DBFORDERINFO and DBFORDERKEYUPDATE call: the
// filter record each call builds, the results derived from it, the checks
// made before the driver is asked, and the move to the top after a change
// of the active query.
#include <cstring>
#include <string>

#include "common/kvarea.h"
#include "common/kvvalue.h"
#include "engine/standinfixture.h"

namespace {

using orqtest::StandinTest;

constexpr const char *kDriver = "libQNTX3016.so";

struct OrderInfo {
    int16_t code;
    DBRYOFILTERINFO record;
    std::string fileName;
};

class RyoCallsTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        install(kDriver);
        KV_SETERRORHOOK(1);
        ASSERT_EQ(KV_USE("t.dbf", "T", 0, 1), 1);
    }
    OrderInfo lastOrderInfo() {
        auto last = entry<int16_t (*)(DBRYOFILTERINFO *, char *)>(kDriver, "standinLastOrderInfo");
        OrderInfo info{};
        char name[300] = {};
        info.code = last(&info.record, name);
        info.fileName = name;
        return info;
    }
    int calls() { return counter(kDriver, "DBFORDERINFO"); }
    int tops() { return counter(kDriver, "DBFGOTOP"); }
};

TEST_F(RyoCallsTest, EachCallFillsItsRecordAndDerivesItsResult) {
    struct Case {
        const char *name;
        int16_t (*call)();
        int16_t result;
        int16_t code;
        DBRYOFILTERINFO record;  // as the driver received it
        bool toTop;
    } cases[] = {
        {"create", [] { return KV_RYOFILTERCREATE(); }, 5, 91, {0, 0, 0, nullptr}, false},
        {"copy", [] { return KV_RYOFILTERCOPY(); }, 5, 94, {0, 0, 0, nullptr}, false},
        {"destroy", [] { return KV_RYOFILTERDESTROY(3); }, -1, 93, {3, 0, 0, nullptr}, false},
        {"destroy the query", [] { return KV_RYOFILTERDESTROY(0); }, -1, 93, {0, 0, 0, nullptr}, true},
        {"destroy failing", [] { return KV_RYOFILTERDESTROY(99); }, 0, 93, {99, 0, 0, nullptr}, false},
        {"activate", [] { return KV_RYOFILTERACTIVATE(2, 7); }, -1, 92, {2, 7, 0, nullptr}, true},
        {"activate failing", [] { return KV_RYOFILTERACTIVATE(99, 1); }, 0, 92, {99, 1, 0, nullptr}, false},
        {"set bit", [] { return KV_RYOFILTERSETBIT(2, 70000, 1); }, -1, 95, {2, 1, 70000, nullptr}, false},
        {"clear bit", [] { return KV_RYOFILTERSETBIT(0, 9, 0); }, -1, 95, {0, 0, 9, nullptr}, false},
        {"get a set bit", [] { return KV_RYOFILTERGETBIT(2, 17); }, -1, 98, {2, 0, 17, nullptr}, false},
        {"get a clear bit", [] { return KV_RYOFILTERGETBIT(2, 18); }, 0, 98, {2, 0, 18, nullptr}, false},
        {"save", [] { return KV_RYOFILTERSAVE(4, "bits.rf"); }, -1, 96, {4, 0, 0, nullptr}, false},
        {"restore", [] { return KV_RYOFILTERRESTORE("bits.rf"); }, -1, 97, {0, 0, 0, nullptr}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int topsBefore = tops();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        OrderInfo info = lastOrderInfo();
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(info.record.handle, c.record.handle);
        EXPECT_EQ(info.record.operation, c.record.operation);
        EXPECT_EQ(info.record.recordNumber, c.record.recordNumber);
        EXPECT_EQ(info.fileName, c.code == 96 || c.code == 97 ? "bits.rf" : "");
        EXPECT_EQ(tops(), topsBefore + (c.toTop ? 1 : 0));
    }
}

TEST_F(RyoCallsTest, RefusedArgumentsNeverReachTheDriver) {
    const std::string longName(300, 'n');
    struct Case {
        const char *name;
        int16_t (*call)(const std::string &);
        int16_t error;
    } cases[] = {
        {"operation 0", [](const std::string &) { return KV_RYOFILTERACTIVATE(1, 0); }, 3156},
        {"operation 8", [](const std::string &) { return KV_RYOFILTERACTIVATE(1, 8); }, 3156},
        {"save without a name", [](const std::string &) { return KV_RYOFILTERSAVE(1, nullptr); }, 0},
        {"save with an empty name", [](const std::string &) { return KV_RYOFILTERSAVE(1, ""); }, 0},
        {"restore with an empty name", [](const std::string &) { return KV_RYOFILTERRESTORE(""); }, 0},
        {"save with a name too long", [](const std::string &n) { return KV_RYOFILTERSAVE(1, n.c_str()); }, 1600},
        {"restore with a name too long", [](const std::string &n) { return KV_RYOFILTERRESTORE(n.c_str()); }, 1800},
        {"key add without a key", [](const std::string &) { return KV_RYOKEYADD("TAG", nullptr); }, 2960},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = calls() + counter(kDriver, "DBFORDERKEYUPDATE");
        EXPECT_EQ(c.call(longName), 0);
        EXPECT_EQ(KV_ERRORTEST(), c.error);
        EXPECT_EQ(calls() + counter(kDriver, "DBFORDERKEYUPDATE"), before);
    }
}

TEST_F(RyoCallsTest, WithoutAWorkAreaEveryCallReports3200) {
    KV_CLOSEALL();
    int16_t results[] = {
        KV_RYOFILTERCREATE(), KV_RYOFILTERCOPY(), KV_RYOFILTERDESTROY(1),
        KV_RYOFILTERACTIVATE(1, 9), KV_RYOFILTERSETBIT(1, 1, 1), KV_RYOFILTERGETBIT(1, 1),
        KV_RYOFILTERSAVE(1, "x"), KV_RYOFILTERRESTORE("x"), KV_RYOKEYADD(nullptr, "k"),
        KV_RYOKEYDROP(nullptr),
    };
    for (int16_t result : results) EXPECT_EQ(result, 0);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
}

TEST_F(RyoCallsTest, KeyAddHandsTheCallerKeyForTheCallOnly) {
    auto last = entry<int (*)(char *, int16_t *, char *)>(kDriver, "standinLastKeyUpdate");
    char tag[64], key[64];
    int16_t add = -1;
    auto *head = static_cast<KVAREAHEAD *>(task->area_table[1].area->driver_area);

    EXPECT_EQ(KV_RYOKEYADD(nullptr, "Smith"), -1);
    EXPECT_EQ(last(tag, &add, key), 1);
    EXPECT_STREQ(tag, "(null)");
    EXPECT_EQ(add, 1);
    EXPECT_STREQ(key, "Smith");
    EXPECT_EQ(head->callerKey, nullptr);

    EXPECT_EQ(KV_RYOKEYADD("NONE", "Jones"), 0);  // the driver added nothing
    EXPECT_EQ(head->callerKey, nullptr);

    EXPECT_EQ(KV_RYOKEYDROP("CUSTOM"), -1);
    EXPECT_EQ(last(tag, &add, key), 0);  // a drop sets no caller key
    EXPECT_STREQ(tag, "CUSTOM");
    EXPECT_EQ(add, 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

}  // namespace
