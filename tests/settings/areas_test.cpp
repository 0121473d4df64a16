// Settings that reach into open work areas: the KV_SYSPROP area codes, the
// per-area flags written into the driver work area, and the refresh of every
// area when the deleted filter changes. Tables are real QIX tables made in
// the test's directory; each case runs in a fresh task and closes its areas.
#include <functional>
#include <string>
#include <thread>

#include "common/kverrors.h"
#include "driver/table/workarea.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

void inFreshTask(const std::function<void()> &body) {
    std::thread task(body);
    task.join();
}

class SettingsAreaTest : public orqtest::EngineTest {
protected:
    // A fresh task with trapped errors and pointer results (values by value).
    static void startTask() {
        KV_SETERRORHOOK(1);
        KV_ERRORTEST();
        int32_t pointers = 1;
        KV_SYSPROP(1011, reinterpret_cast<intptr_t>(&pointers));
    }

    // Creates a table with one character field and leaves it open and
    // current; returns its area number.
    int16_t createTable(const char *name) {
        const std::string path = dir.file(name);
        int16_t area = KV_CREATENEW(path.c_str(), name, KV_RDE_QIX, 1);
        char field[] = "NAME";
        char type[] = "C";
        KV_CREATEFIELD(field, type, 10, 0);
        if (area == 0 || KV_CREATEEXEC() != -1) return 0;
        return area;
    }

    static _WORKAREA_ *workArea(int16_t number) {
        return reinterpret_cast<_WORKAREA_ *>(KV_SYSPROP(65002, number));
    }
};

TEST_F(SettingsAreaTest, AreaCodesAnswerForOpenAreas) {
    inFreshTask([&] {
        startTask();
        const int16_t first = createTable("ONE");
        const int16_t second = createTable("TWO");
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        ASSERT_EQ(KV_WORKAREA(nullptr), second);

        EXPECT_EQ(KV_SYSPROP(2000, 0), KV_RDE_QIX);
        EXPECT_EQ(KV_SYSPROP(2000, first), KV_RDE_QIX);
        EXPECT_EQ(KV_SYSPROP(2000, 5), 0);
        EXPECT_EQ(KV_SYSPROP(65006, first), 0);

        _WORKAREA_ *area = workArea(first);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->number, first);
        EXPECT_EQ(workArea(0), workArea(second));
        EXPECT_EQ(workArea(7), nullptr);
        EXPECT_EQ(KV_SYSPROP(65008, 0), reinterpret_cast<intptr_t>(workArea(second)->driver_area));
        ASSERT_NE(AREA(area)->record, nullptr);
        EXPECT_EQ(KV_SYSPROP(65000, first), reinterpret_cast<intptr_t>(AREA(area)->record));

        // Field numbers outside 1..field count give 0; NAME is not a V field.
        for (int16_t field : {0, 1, 2, -1}) {
            SCOPED_TRACE(field);
            EXPECT_EQ(KV_SYSPROP(65012, field), 0);
        }
        EXPECT_EQ(KV_ERRORTEST(), 0);
        EXPECT_EQ(KV_WORKAREA(nullptr), second);
        KV_CLOSEALL();
    });
}

TEST_F(SettingsAreaTest, AreaFlagsAreWrittenAsGiven) {
    inFreshTask([&] {
        startTask();
        const int16_t number = createTable("FLAGS");
        ASSERT_NE(number, 0);
        DBFAREA *area = AREA(workArea(number));
        KV_SETTURBOREAD(3);
        EXPECT_EQ(area->turboRead, 3);
        KV_SETTRANSLATE(-2);
        EXPECT_EQ(area->translate, -2);
        KV_SETTRANSLATE(0);
        EXPECT_EQ(area->translate, 0);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        KV_CLOSEALL();
    });
}

TEST_F(SettingsAreaTest, DeletedFilterRefreshWritesNothing) {
    inFreshTask([&] {
        startTask();
        const int16_t first = createTable("DELA");
        ASSERT_NE(first, 0);
        // One written record, so that marking it changed would matter.
        _WORKAREA_ *table = workArea(first);
        ASSERT_NE(table->methods->DBFAPPEND(table, 0), 0);
        ASSERT_NE(table->methods->DBFFLUSH(table), 0);
        const int16_t second = createTable("DELB");
        ASSERT_NE(second, 0);
        DBFAREA *withRecord = AREA(workArea(first));
        ASSERT_EQ(withRecord->eof, 0);
        ASSERT_EQ(withRecord->hot, 0);
        withRecord->headerDirty = 0;   // as after a header write

        KV_SETDELETED(1);
        EXPECT_EQ(TASKPTR()->deleted_filter, 1);
        EXPECT_EQ(withRecord->hot, 0);  // marked changed and put back
        EXPECT_EQ(withRecord->headerDirty, 0);
        EXPECT_EQ(KV_WORKAREA(nullptr), second);

        withRecord->hot = 1;           // a pending change stays pending
        KV_SETDELETED(0);
        EXPECT_EQ(withRecord->hot, 1);
        withRecord->hot = 0;
        withRecord->headerDirty = 1;   // the appended record's header is due
        EXPECT_EQ(KV_ERRORTEST(), 0);
        KV_CLOSEALL();
    });
}

}  // namespace
