// Relations whose child is served by another driver library: every step
// into the child goes through the engine's relation services, so a stand-in
// driver's child methods are reached in the order a QIX child's would be.
#include <filesystem>

#include "engine/standinfixture.h"
#include "table/tablefixture.h"

namespace {

constexpr const char *kStandin = "libQNTX3016.so";

class Routing : public orqtest::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        install(kStandin);
        std::filesystem::copy_file(std::string(ORQ_LIB_DIR) + "/libQQIX3016.so", rdeDir + "/libQQIX3016.so",
                                   std::filesystem::copy_options::overwrite_existing);
        KV_SETERRORHOOK(1);
        child = KV_USE("t.dbf", "T", 0, 1);
        ASSERT_EQ(child, 1);
        parent = tabletest::createTable(dir.file("parent"), "PARENT", {{"KEY", "C", 4, 0}});
        ASSERT_NE(parent, 0);
        for (int i = 0; i < 3; ++i) KV_APPENDBLANK();
        KV_COMMIT();
    }
    int count(const char *name) const { return counter(kStandin, name); }
    int16_t child = 0, parent = 0;
};

TEST_F(Routing, StandInChildIsStartedSyncedAndEnded) {
    KV_SELECT(parent);
    KV_SETRELATION(child, "KEY");
    ASSERT_EQ(KV_ERRORTEST(), 0);
    EXPECT_EQ(count("DBFCHILDSTART"), 1);
    const int synced = count("DBFCHILDSYNC");
    KV_GOTOP();
    KV_SKIP(1);
    KV_GO(3);
    EXPECT_EQ(count("DBFCHILDSYNC"), synced + 3);
    KV_SETRELATION(0, nullptr);
    EXPECT_EQ(count("DBFCHILDEND"), 1);
    KV_GOTOP();
    EXPECT_EQ(count("DBFCHILDSYNC"), synced + 3);
}

TEST_F(Routing, ClosingTheParentEndsTheStandInChild) {
    KV_SELECT(parent);
    KV_SETRELATION(child, "KEY");
    KV_CLOSE();
    EXPECT_EQ(count("DBFCHILDEND"), 1);
}

}  // namespace
