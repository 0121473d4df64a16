// The QIX driver's method table as the engine binds it: every slot filled,
// methods the driver does not offer yet answer 6230 and fail, the placeholder
// slot shows its box without being trapped, and the local driver always
// reports its server as available.
#include <dlfcn.h>

#include <string>

#include "common/kverrors.h"
#include "common/kvslots.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

using orqtest::EngineTest;

class DriverTableTest : public EngineTest {
protected:
    // Creating a real table makes the engine load the driver and bind an area to it. The steps
    // depend on this order: the fields are added after KV_CREATENEW, and the area is read from the
    // task once KV_CREATEEXEC has succeeded. RTLD_NOLOAD then joins the engine's copy, so the
    // tests see the very table it uses.
    void SetUp() override {
        TASKPTR()->string_type = 1;
        const std::string path = dir.file("skeleton");
        ASSERT_EQ(KV_CREATENEW(path.c_str(), "SKELETON", 3, 1), 1);
        char name[] = "NAME", type[] = "C";
        KV_CREATEFIELD(name, type, 10, 0);
        ASSERT_EQ(KV_CREATEEXEC(), -1);
        KVTASK *task = TASKPTR();
        area = task->area_table[task->current_area].area;
        ASSERT_NE(area, nullptr);
        driver = dlopen((std::string(ORQ_LIB_DIR) + "/libQQIX3016.so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(driver, nullptr) << "the engine has loaded the driver";
    }
    // TearDown also runs when an assertion stopped SetUp early, so driver may still be null.
    void TearDown() override {
        if (driver) dlclose(driver);
        EngineTest::TearDown();
    }
    template <typename Fn>
    Fn entry(const char *name) const {
        return reinterpret_cast<Fn>(dlsym(driver, name));
    }

    _WORKAREA_ *area = nullptr;
    void *driver = nullptr;
};

TEST_F(DriverTableTest, EveryMethodSlotIsFilledAndBoundAsExported) {
    auto getFuncTable = entry<KV_GETFUNCTABLE_FN>("GetFuncTable");
    ASSERT_NE(getFuncTable, nullptr);
    ASSERT_NE(entry<KV_LOADFUNCTABLE_FN>("LoadFuncTable"), nullptr);
    DBFMETHODS *table = getFuncTable();
    EXPECT_EQ(table, area->methods) << "the area uses the table the driver exports";
    // Reading the table as an array of function pointers needs this: exactly one pointer per slot,
    // with no padding.
    static_assert(sizeof(DBFMETHODS) == KV_METHOD_SLOTS * sizeof(void (*)()));
    auto *slots = reinterpret_cast<void (**)()>(table);
    for (int slot = 0; slot < KV_METHOD_SLOTS; ++slot)
        EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
}

TEST_F(DriverTableTest, MethodsNotOfferedReport6230AndFail) {
    struct Pending {
        const char *name;
        uint16_t (*call)(_WORKAREA_ *);
    };
    // Each row wraps its method in a lambda that supplies the extra arguments, so methods with
    // different signatures can share one loop. The name must match the one shown in the error box.
    const Pending pending[] = {
        {"DBFFILTERDLG", [](_WORKAREA_ *a) -> uint16_t {
             char buffer[256] = {};
             return a->methods->DBFFILTERDLG(a, 0, buffer);
         }},
    };
    for (const Pending &p : pending) {
        SCOPED_TRACE(p.name);
        // Each method is called twice. With the hook on, the error is kept for KV_ERRORTEST and no
        // box appears; with it off, the same failure shows its box.
        KV_SETERRORHOOK(1);
        EXPECT_EQ(p.call(area), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_UNSUPPORTED);
        EXPECT_TRUE(ui.boxes.empty()) << "a raised error is trapped";
        KV_SETERRORHOOK(0);
        EXPECT_EQ(p.call(area), 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  std::string("Error: 6230\nRDE Unsupported function : ") + p.name);
        ui.clear();
    }
}

// The hook is on, yet the box appears and KV_ERRORTEST stays 0. The slot also has to work without
// an area, hence the null argument.
TEST_F(DriverTableTest, PlaceholderSlotShowsItsBoxAndIsNeverTrapped) {
    KV_SETERRORHOOK(1);
    EXPECT_EQ(area->methods->DBFUNSUPPORTED(nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Data Driver Error");
    EXPECT_EQ(ui.boxes[0].text.rfind("Error: 6230\nRDE Unsupported function", 0), 0u)
        << ui.boxes[0].text;
    KV_ERRORLEVEL(0);
    // The boxes were not cleared, so a count still at one means that this call added none.
    EXPECT_EQ(area->methods->DBFUNSUPPORTED(nullptr), 0);
    EXPECT_EQ(ui.boxes.size(), 1u) << "level 0 shows nothing";
}

TEST_F(DriverTableTest, LocalDriverAlwaysReportsItsServerAvailable) {
    auto isServerLoaded = entry<KV_ISSERVERLOADED_FN>("IsServerLoaded");
    ASSERT_NE(isServerLoaded, nullptr);
    // Zero is the answer for an available server at this entry point, and the name plays no part
    // in it: null gets the same.
    EXPECT_EQ(isServerLoaded("anything.dbf"), 0);
    EXPECT_EQ(isServerLoaded(nullptr), 0);
}

}  // namespace
