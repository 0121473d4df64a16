// Pending edits of data-aware controls: a control answers 1131 with a host
// string, and the driver stores its text into the registered field on the
// next flush (or into the record an append copies), by the field's type.
#include <string>

#include "host/hosttest.h"

namespace {

using hosttest::HostTest;
using hosttest::Window;

// The edits travel through the recording window: setting `edit` makes its procedure answer the
// next request, and a move, commit or append makes the driver take it. Each test then reads the
// field back and checks that host().live() is 0, so no path may leave a host string behind.
class PendingEdits : public HostTest {
protected:
    // Register a window with an edit for `field` on record 2, move on, and
    // come back: the field as the file now holds it.
    std::string storedAfterMove(const char *fieldName, const char *edit, bool isMemo = false) {
        Window &w = window();
        KV_GO(2);
        KV_DTAREGISTER(w.handle, fieldName, 0);
        // Set after the registration and cleared right after KV_GO(3), so only that move can pick
        // the edit up and the closing KV_GO(2) finds none. `edit` is a bare pointer into the
        // caller's text and must not outlive it.
        w.edit = edit;
        KV_GO(3);
        w.edit = nullptr;
        KV_DTAKILL(w.handle);
        KV_GO(2);
        return isMemo ? memo(fieldName) : field(fieldName);
    }
};

// NAME keeps the first 8 characters. AMOUNT is rounded to two decimals and right-aligned in 8, so
// -1234.567 becomes "-1234.57", which fills the field exactly, and text that is no number is
// stored as zero.
TEST_F(PendingEdits, TextIsStoredByTheFieldType) {
    struct Case {
        const char *field;
        const char *edit;
        const char *stored;
    } cases[] = {
        {"NAME", "Zed", "Zed     "},
        {"NAME", "Much too long", "Much too"},
        {"BORN", "12/31/95", "19951231"},
        {"OK", "y", "y"},
        {"OK", "False", "F"},
        {"AMOUNT", "77.5", "   77.50"},
        {"AMOUNT", "-1234.567", "-1234.57"},
        {"AMOUNT", "none", "    0.00"},
    };
    createPeople();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.edit);
        EXPECT_EQ(storedAfterMove(c.field, c.edit), c.stored);
        // Cut or unusable text raises no error here, unlike KV_PUTVARIANT, which answers 2800 for
        // text put into a numeric field.
        EXPECT_EQ(KV_ERRORTEST(), 0);
    }
    EXPECT_EQ(host().live(), 0u) << "every pending host string is destroyed";
}

// 65,519 characters are refused with 3700, and the memo stored by the first edit stays, hence the
// same expected text twice.
TEST_F(PendingEdits, MemoEditsGoToTheMemoFile) {
    createPeople();
    EXPECT_EQ(storedAfterMove("NOTES", "an edited memo", true), "an edited memo");
    const std::string tooLong(65519, 'x');
    EXPECT_EQ(storedAfterMove("NOTES", tooLong.c_str(), true), "an edited memo");
    EXPECT_EQ(KV_ERRORTEST(), 3700);
    EXPECT_EQ(host().live(), 0u);
}

TEST_F(PendingEdits, OnlyTheEditsOfTheAreaAreStoredAndEachOnce) {
    createPeople();
    Window &name = window(), &amount = window(), &quiet = window();
    KV_DTAREGISTER(name.handle, "NAME", 0);
    KV_DTAREGISTER(amount.handle, "AMOUNT", 0);
    KV_DTAREGISTER(quiet.handle, "OK", 0);
    name.edit = "Both";
    amount.edit = "5";
    KV_COMMIT();
    name.edit = amount.edit = nullptr;
    EXPECT_EQ(field("NAME"), "Both    ");
    EXPECT_EQ(field("AMOUNT"), "    5.00");
    EXPECT_EQ(field("OK"), "F");
    // Pending handles are zeroed once stored, so a later flush cannot store or destroy the same
    // string again.
    for (KVDTANODE *node : nodes(1)) EXPECT_EQ(node->pending, 0u);
    KV_CLOSE();
    ASSERT_NE(KV_USE(dir.file("people").c_str(), "PEOPLE", 1, 3), 0);  // read-only
    Window &reader = window();
    KV_DTAREGISTER(reader.handle, "NAME", 0);
    reader.edit = "Refused";
    KV_GO(1);
    KV_GO(2);
    EXPECT_EQ(field("NAME"), "Both    ");
    EXPECT_EQ(host().live(), 0u) << "refused edits are destroyed too";
}

TEST_F(PendingEdits, AppendCopiesTheEditsWhenTheChangeFlagIsSet) {
    createPeople();
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);
    w.edit = "Copied";
    // The flag is set by hand to make KV_APPEND take the edits; the append clears it again and
    // leaves record 2, the source of the copy, untouched.
    areaRecord(1)->data_aware_state[KV_DTA_CHANGED] = 1;
    KV_APPEND();
    w.edit = nullptr;
    EXPECT_EQ(areaRecord(1)->data_aware_state[KV_DTA_CHANGED], 0);
    EXPECT_EQ(KV_RECNO(), 4u);
    KV_COMMIT();
    EXPECT_EQ(field("NAME"), "Copied  ");
    EXPECT_EQ(field("AMOUNT"), "   -3.00");  // the rest copied from record 2
    KV_GO(2);
    EXPECT_EQ(field("NAME"), "Bob     ");
}

TEST_F(PendingEdits, AnEditWhoseTextCannotBeReadChangesNothing) {
    createPeople();
    Window &w = window();
    KV_DTAREGISTER(w.handle, "NAME", 0);
    w.edit = "Unread";
    // The request makes the string pending while the host can still read texts. Clearing `edit`
    // and then registering a host without string_text leaves the commit with a handle it can only
    // destroy.
    ASSERT_EQ(KV_DTAREQUEST(), 1);
    w.edit = nullptr;
    KVP_HOST withoutText = *kvp_host();
    withoutText.string_text = nullptr;
    kvp_register_host(&withoutText);
    KV_COMMIT();
    EXPECT_EQ(field("NAME"), "Bob     ");
    EXPECT_EQ(nodes(1)[0]->pending, 0u);
    EXPECT_EQ(host().live(), 0u);
}

}  // namespace
