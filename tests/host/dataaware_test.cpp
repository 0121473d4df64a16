// The data-aware protocol with recording windows: the notices of a
// registration in each state, alias-qualified registration, the state
// words, the request for pending edits, removal, closing, and procedures
// that call the engine while a notice is delivered.
#include "host/hosttest.h"
#include "table/tablefixture.h"

namespace {

using hosttest::HostTest;
using hosttest::Window;
using Notices = std::vector<uint16_t>;

class DataAware : public HostTest {};

// Each window registers after the move, so what it received comes from the registration alone. A
// boundary is told first (1129 at the end, 1126 at the beginning), and 1125 closes the sequence in
// each case.
TEST_F(DataAware, RegistrationTellsTheWindowWhereTheAreaStands) {
    struct Case {
        const char *name;
        std::function<void()> position;
        Notices expected;
    } cases[] = {
        {"on a record", [] { KV_GO(2); }, {1125}},
        {"at the end", [] { KV_GOBOTTOM(); KV_SKIP(1); }, {1129, 1125}},
        {"at the beginning", [] { KV_GOTOP(); KV_SKIP(-1); }, {1126, 1125}},
    };
    createPeople();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.position();
        Window &w = window();
        KV_DTAREGISTER(w.handle, "NAME", 7);
        EXPECT_EQ(w.received, c.expected);
        for (const hosttest::Message &m : w.messages) EXPECT_EQ(m.wParam, 0u);
    }
    // The windows of earlier cases stay registered, hence one node per case.
    EXPECT_EQ(nodes(1).size(), 3u);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

// A table without records answers 1128 in place of a boundary notice, and 1125 still follows.
TEST_F(DataAware, RegistrationOnAnEmptyTableSendsNoRecordsThenPositioned) {
    ASSERT_EQ(tabletest::createTable(dir.file("empty"), "EMPTY", {{"NAME", "C", 8, 0}}), 1);
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);
    EXPECT_EQ(w.received, (Notices{1128, 1125}));
}

TEST_F(DataAware, NodeHoldsWindowControlValueAndFieldAndOneNodePerWindow) {
    createPeople();
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 7);
    // Registering the same window again rewrites its node instead of adding one: control 7 becomes
    // 9 and NAME becomes AMOUNT. The lower-case name finds the field too.
    KV_DTAREGISTER(w.handle, "amount", 9);
    std::vector<KVDTANODE *> list = nodes(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->window, w.handle);
    EXPECT_EQ(list[0]->control, 9);
    ASSERT_NE(list[0]->field, nullptr);
    EXPECT_STREQ(list[0]->field->name, "AMOUNT");
    EXPECT_EQ(list[0]->pending, 0u);
    EXPECT_EQ(list[0]->previous, nullptr);
    Window &second = window();
    KV_DTAREGISTER(second.handle, "OK", 1);
    list = nodes(1);
    ASSERT_EQ(list.size(), 2u);
    // A new window goes to the tail, and the links must agree in both directions.
    EXPECT_EQ(list[1]->previous, list[0]);
    EXPECT_EQ(list[0]->next, list[1]);
}

TEST_F(DataAware, AliasQualifiedRegistrationGoesOnTheOtherArea) {
    createPeople();  // area 1, on record 2
    ASSERT_EQ(tabletest::createTable(dir.file("empty"), "EMPTY", {{"CODE", "C", 4, 0}}), 2);
    // With PEOPLE current, a node in area 2 can come only from the alias in the field name.
    KV_SELECT(1);
    Window &w = window();
    KV_DTAREGISTER(w.handle, "EMPTY->CODE", 3);
    EXPECT_EQ(w.received, (Notices{1128, 1125}));  // the state of EMPTY
    EXPECT_EQ(task->current_area, 1);               // PEOPLE stays current
    EXPECT_TRUE(nodes(1).empty());
    ASSERT_EQ(nodes(2).size(), 1u);
    EXPECT_STREQ(nodes(2)[0]->field->name, "CODE");
}

// A failed registration still answers the window, though no node is made for it. The wParam tells
// the causes apart: 27704 without an open area, 27705 for an unknown field, which also leaves
// error 1500.
TEST_F(DataAware, FailedRegistrationsSay1130WithTheReason) {
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);  // no area
    createPeople();
    KV_DTAREGISTER(w.handle, "NOSUCH", 0);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[0].message, 1130);
    EXPECT_EQ(w.messages[0].wParam, 27704u);
    EXPECT_EQ(w.messages[1].message, 1130);
    EXPECT_EQ(w.messages[1].wParam, 27705u);
    EXPECT_EQ(KV_ERRORTEST(), 1500);
    EXPECT_TRUE(nodes(1).empty());
}

TEST_F(DataAware, EveryMoveAndChangeEndsWithThePositionNotice) {
    createPeople();
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);
    struct Case {
        const char *name;
        void (*call)();
        uint16_t last;
    } cases[] = {
        {"go", [] { KV_GO(1); }, 1125},
        {"skip", [] { KV_SKIP(1); }, 1125},
        {"skip past the end", [] { KV_GOBOTTOM(); KV_SKIP(1); }, 1129},
        {"skip before the top", [] { KV_GOTOP(); KV_SKIP(-1); }, 1126},
        {"go top", [] { KV_GOTOP(); }, 1125},
        {"commit", [] { KV_COMMIT(); }, 1125},
        {"delete", [] { KV_DELETE(); }, 1125},
        {"recall", [] { KV_RECALL(); }, 1125},
        {"append blank", [] { KV_APPENDBLANK(); }, 1125},
        {"record lock", [] { KV_RLOCK(1); }, 1125},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.received.clear();
        c.call();
        ASSERT_FALSE(w.received.empty());
        // Only the last notice is compared, because requests for pending edits (1131) may come
        // before it.
        EXPECT_EQ(w.received.back(), c.last);
    }
}

// The argument 1125 asks for the notice that fits the area's position, so at the end of the table
// it arrives as 1129. The argument 1200 arrives as 1127.
TEST_F(DataAware, DataMessageChoosesTheNoticeOrSaysClosing) {
    createPeople();
    Window &a = window(), &b = window();
    KV_DTAREGISTER(a.handle, "NAME", 0);
    KV_DTAREGISTER(b.handle, "OK", 0);
    forget();
    KV_DTADATAMESSAGE(1200);
    KV_DTADATAMESSAGE(1125);
    KV_GOBOTTOM();
    KV_SKIP(1);
    // Drops the notices of the first two calls and of the moves, so what is compared below comes
    // from a single call.
    forget();
    KV_DTADATAMESSAGE(1125);
    EXPECT_EQ(a.received, (Notices{1129}));
    EXPECT_EQ(b.received, (Notices{1129}));
    forget();
    KV_GO(2);
    forget();
    KV_DTADATAMESSAGE(1200);
    // The windows have just been told 1127 and still get this notice: the message alone does not
    // end a registration.
    KV_DTADATAMESSAGE(1125);
    EXPECT_EQ(a.received, (Notices{1127, 1125}));
    EXPECT_EQ(b.received, (Notices{1127, 1125}));
}

TEST_F(DataAware, StateWordsSilenceNoticesButNotClosing) {
    createPeople();
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);
    _WORKAREA_ *area = areaRecord(1);
    area->data_aware_state[KV_DTA_POSITION_OFF] = 1;
    // Clears the registration's own notices, which came before the state word was set.
    forget();
    KV_SKIP(1);
    KV_GOBOTTOM();
    KV_SKIP(1);
    for (uint16_t m : w.received) EXPECT_EQ(m, 1131) << "only requests get through";
    KV_DTASENDMESSAGE(w.handle, 1126, 0);
    KV_DTASENDMESSAGE(w.handle, 1500, 4);
    // Only the last message is compared: 1500 must get through with its parameter while position
    // notices are off.
    EXPECT_EQ(w.messages.back().message, 1500);
    EXPECT_EQ(w.messages.back().wParam, 4u);

    area->data_aware_state[KV_DTA_ALL_OFF] = 1;
    forget();
    KV_GO(1);
    KV_DTASENDMESSAGE(w.handle, 1500, 0);
    // With this word set even the request stays unsent, so it reports no pending edits and the
    // windows receive nothing.
    EXPECT_EQ(KV_DTAREQUEST(), 0);
    EXPECT_TRUE(w.received.empty());

    area->data_aware_state[KV_DTA_ALL_OFF] = 0;
    KV_CLOSE();
    // KV_DTA_POSITION_OFF is still 1 here, which shows that it does not hold back the closing
    // notice.
    EXPECT_EQ(w.received.back(), 1127);
}

// A request sends each window 1131 with its own node in lParam, and the window answers by storing
// a string handle in that node's pending member. The result is 1 as soon as one window has
// answered, here b alone.
TEST_F(DataAware, RequestAsksEveryWindowAndReportsPendingEdits) {
    createPeople();
    Window &a = window(), &b = window();
    KV_DTAREGISTER(a.handle, "NAME", 0);
    KV_DTAREGISTER(b.handle, "AMOUNT", 0);
    std::vector<KVDTANODE *> list = nodes(1);
    forget();
    EXPECT_EQ(KV_DTAREQUEST(), 0);
    b.edit = "77.5";
    EXPECT_EQ(KV_DTAREQUEST(), 1);
    // One message from each of the two requests; index 1 is the one sent after b got its edit.
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(a.messages[1].message, 1131);
    EXPECT_EQ(a.messages[1].lParam, reinterpret_cast<intptr_t>(list[0]));
    EXPECT_EQ(b.messages[1].lParam, reinterpret_cast<intptr_t>(list[1]));
    EXPECT_EQ(host().text(list[1]->pending), "77.5");
    EXPECT_EQ(list[0]->pending, 0u);
}

TEST_F(DataAware, KillWritesBackAndRemovesTheRegistration) {
    // Without an open area the call fails with 3200; reading the code here keeps it out of the
    // later check for 0.
    KV_DTAKILL(1);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
    createPeople();
    Window &a = window(), &b = window();
    KV_DTAREGISTER(a.handle, "NAME", 0);
    KV_DTAREGISTER(b.handle, "AMOUNT", 0);
    areaRecord(1)->data_aware_state[KV_DTA_CHANGED] = 1;
    a.edit = "Killed";
    KV_DTAKILL(a.handle);
    // The edit reached the record before the node went, padded with two blanks to the field's
    // width of 8.
    EXPECT_EQ(field("NAME"), "Killed  ");
    ASSERT_EQ(nodes(1).size(), 1u);
    EXPECT_EQ(nodes(1)[0]->window, b.handle);
    EXPECT_EQ(nodes(1)[0]->previous, nullptr);
    // The changed mark belongs to the area, not to one window: it outlives the first removal and
    // is reset when the last node goes.
    EXPECT_EQ(areaRecord(1)->data_aware_state[KV_DTA_CHANGED], 1);
    KV_DTAKILL(b.handle);
    EXPECT_EQ(areaRecord(1)->data_aware, nullptr);
    EXPECT_EQ(areaRecord(1)->data_aware_state[KV_DTA_CHANGED], 0);
    KV_DTAKILL(b.handle);  // no longer registered: nothing happens
    EXPECT_EQ(KV_ERRORTEST(), 0);
    // The string made for the edit must have been destroyed by the engine, or it would still count
    // here.
    EXPECT_EQ(host().live(), 0u);
}

TEST_F(DataAware, CloseSaysClosingToEveryWindowAndFreesTheList) {
    createPeople();
    Window &a = window(), &b = window();
    KV_DTAREGISTER(a.handle, "NAME", 0);
    KV_DTAREGISTER(b.handle, "NAME", 0);
    b.edit = "Closed";  // the close still stores this edit
    KV_CLOSE();
    EXPECT_EQ(a.received.back(), 1127);
    EXPECT_EQ(b.received.back(), 1127);
    ASSERT_NE(KV_USE(dir.file("people").c_str(), "PEOPLE", 0, 3), 0);
    // createPeople leaves the area on record 2, so that is where the close stored the edit.
    // Reading it after reopening shows that it reached the file.
    KV_GO(2);
    EXPECT_EQ(field("NAME"), "Closed  ");
    EXPECT_EQ(areaRecord(1)->data_aware, nullptr);
}

// The table is closed from inside the delivery of 1125. The list being walked is gone when the
// procedure returns, so the delivery must stop there without touching the next node.
TEST_F(DataAware, ProcedureThatClosesTheTableEndsTheDelivery) {
    createPeople();
    Window &closer = window(), &after = window();
    KV_DTAREGISTER(closer.handle, "NAME", 0);
    KV_DTAREGISTER(after.handle, "NAME", 0);
    forget();
    closer.onMessage = [](uint16_t message) {
        if (message == 1125) KV_CLOSE();
    };
    KV_SKIP(1);
    // The close asks for edits once more, then says closing to both.
    EXPECT_EQ(closer.received, (Notices{1131, 1125, 1131, 1127}));
    // The first 1131 comes from the skip, the second from the close. There is no 1125, because the
    // area was closed before this window's turn.
    EXPECT_EQ(after.received, (Notices{1131, 1131, 1127}));
    EXPECT_EQ(task->current_area, 0);
}

// The first window removes its own node while 1127 is being delivered, so the walk must not depend
// on that node afterwards. The second window must still get its 1127.
TEST_F(DataAware, ProcedureThatRemovesItselfDoesNotStopTheOthers) {
    createPeople();
    Window &quitter = window(), &after = window();
    KV_DTAREGISTER(quitter.handle, "NAME", 0);
    KV_DTAREGISTER(after.handle, "NAME", 0);
    forget();
    quitter.onMessage = [&](uint16_t message) {
        // Reacting to 1127 alone keeps the 1131 sent by the kill from calling KV_DTAKILL again.
        if (message == 1127) KV_DTAKILL(quitter.handle);
    };
    KV_DTADATAMESSAGE(1127);
    EXPECT_EQ(quitter.received, (Notices{1127, 1131}));  // the kill's flush asks too
    // The request from the nested kill arrives first, since it runs before the outer delivery
    // reaches this window.
    EXPECT_EQ(after.received, (Notices{1131, 1127}));
    ASSERT_EQ(nodes(1).size(), 1u);
}

}  // namespace
