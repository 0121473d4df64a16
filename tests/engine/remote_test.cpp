// Transactions, server clean-up, translation and the release of remote
// libraries, through stand-in remote drivers and communication library.
#include <fstream>
#include <iterator>
#include <string>

#include "engine/standinfixture.h"

namespace {

using orqtest::StandinTest;
namespace fs = std::filesystem;

class RemoteTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        log = dir.file("standin.log");
        setenv("STANDIN_LOG", log.c_str(), 1);
        KV_SETERRORHOOK(1);
    }
    void TearDown() override {
        StandinTest::TearDown();
        WEP(0);
        unsetenv("STANDIN_LOG");
    }
    // The calls the stand-ins logged as they were let go.
    std::string logged() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Never over a library that is loaded: that would change its mapping.
    void installRemote(const char *driver) {
        for (const char *library : {"libQNTX3016.so", "libRSVCOMM.so", driver})
            if (!fs::exists(libraryPath(library))) install(library);
    }
    std::string log;
};

TEST_F(RemoteTest, TransactionWithoutAreaOrOnLocalTableIsRefused) {
    EXPECT_EQ(KV_TRANSACTION(1), 0);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
    install("libQNTX3016.so");
    ASSERT_EQ(KV_USE("t.dbf", "T", 0, 1), 1);
    EXPECT_EQ(KV_TRANSACTION(1), 0);
    EXPECT_EQ(KV_ERRORTEST(), 656);
    KV_TRANSACTION(1);
    char text[81] = {};
    EXPECT_EQ(KVERRORSTRING(text), -1);
    EXPECT_NE(std::string(text).find("Client/Server: Local Drive"), std::string::npos) << text;
}

TEST_F(RemoteTest, TransactionReachesTheRemoteLibraryOfTheArea) {
    struct Case {
        const char *library;
        uint16_t type;
        bool served;
    } cases[] = {{"libRNTX2016.so", 11, true}, {"libRCDX2016.so", 12, true}, {"libRQIX2016.so", 13, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        installRemote(c.library);
        ASSERT_EQ(KV_USE("t.dbf", "R", 0, c.type), 1);
        ASSERT_EQ(task->area_table[1].rde_type, c.type);
        if (c.served) {
            EXPECT_EQ(KV_TRANSACTION(3), -1);
            int16_t action = 0;
            auto last = entry<_WORKAREA_ *(*)(int16_t *)>(c.library, "standinLastTransaction");
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last(&action), task->area_table[1].area);
            EXPECT_EQ(action, 3);
            EXPECT_EQ(KV_TRANSACTION(0), 0);  // the library said not done
            EXPECT_EQ(KV_ERRORTEST(), 0);
        } else {
            EXPECT_EQ(KV_TRANSACTION(3), 0);
            EXPECT_EQ(KV_ERRORTEST(), 656);
            EXPECT_EQ(counter(c.library, "CSTransaction"), 0);
        }
        KV_CLOSEALL();
        fs::remove(libraryPath(c.library));
    }
}

TEST_F(RemoteTest, CleanupWithoutServerLoadsNothing) {
    install("libRNTX2016.so");  // no communication library
    EXPECT_EQ(KV_TPSCLEANUP("t.dbf"), 0);
    EXPECT_TRUE(orqtest::gReferences.empty());
    EXPECT_EQ(logged(), "");
}

TEST_F(RemoteTest, CleanupLoadsARemoteDriverForTheCallOnly) {
    installRemote("libRNTX2016.so");
    EXPECT_EQ(KV_TPSCLEANUP("t.dbf"), -1);
    EXPECT_FALSE(loaded("libRNTX2016.so"));
    EXPECT_EQ(KV_TPSCLEANUP("fail"), 0);
    EXPECT_EQ(KV_TPSCLEANUP("down.dbf"), 0);  // that server is not there
    EXPECT_EQ(logged(), "TPSCleanup\nTPSCleanup\n");
}

TEST_F(RemoteTest, CleanupUsesTheTasksRemoteLibrary) {
    installRemote("libRNTX2016.so");
    ASSERT_EQ(KV_USE("t.dbf", "R", 0, 11), 1);
    const int loadsBefore = counter("libRNTX2016.so", "LoadFuncTable");
    EXPECT_EQ(KV_TPSCLEANUP("t.dbf"), -1);
    EXPECT_TRUE(loaded("libRNTX2016.so"));
    EXPECT_EQ(counter("libRNTX2016.so", "TPSCleanup"), 1);
    EXPECT_EQ(counter("libRNTX2016.so", "LoadFuncTable"), loadsBefore + 1);
}

TEST_F(RemoteTest, TranslationIsPassedToTheRemoteLibrary) {
    installRemote("libRNTX2016.so");
    ASSERT_EQ(KV_USE("t.dbf", "R", 0, 11), 1);  // opening sets translation off
    const int before = counter("libRNTX2016.so", "SETTRANSLATE");
    KV_SETTRANSLATE(1);
    EXPECT_EQ(counter("libRNTX2016.so", "SETTRANSLATE"), before + 1);
    ASSERT_EQ(KV_USE("local.dbf", "L", 0, 1), 2);
    KV_SETTRANSLATE(1);
    EXPECT_EQ(counter("libRNTX2016.so", "SETTRANSLATE"), before + 1);
}

TEST_F(RemoteTest, CommLayerIsResetOnlyWhenTheLastAreaOfTheTaskCloses) {
    installRemote("libRNTX2016.so");
    ASSERT_EQ(KV_USE("t.dbf", "R", 0, 11), 1);
    ASSERT_EQ(KV_USE("local.dbf", "L", 0, 1), 2);
    KV_SELECT(1);
    KV_CLOSE();  // a local area remains
    EXPECT_FALSE(loaded("libRNTX2016.so"));
    EXPECT_EQ(logged(), "");
    KV_CLOSEALL();
    ASSERT_EQ(KV_USE("t.dbf", "R", 0, 11), 1);
    KV_CLOSE();
    EXPECT_FALSE(loaded("libRNTX2016.so"));
    EXPECT_EQ(logged(), "RESETCOMMLAYER driver\n");
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(logged(), "RESETCOMMLAYER driver\nRVCOMMUNINIT\n");
    EXPECT_FALSE(loaded("libRSVCOMM.so"));
}

TEST_F(RemoteTest, ProbeWithoutRemoteDriverResetsAndUnloadsTheCommLibrary) {
    install("libRSVCOMM.so");
    EXPECT_EQ(KV_SERVERLOADED("t.dbf"), 0);
    EXPECT_EQ(logged(), "RESETCOMMLAYER comm\n");
    EXPECT_FALSE(loaded("libRSVCOMM.so"));
}

}  // namespace
