// Pack and zap on real files: the record pass, the end byte, the memo pass
// into a fresh memo file, and the refusals.
#include <string>

#include "maint/maintfixture.h"

namespace mainttest {
namespace {

const std::vector<FieldDef> kNotes = {{"NAME", "C", 10, 0}, {"NOTES", "M", 10, 0}};

class Pack : public MaintTest {
protected:
    // NOTES with `n` records NAME i, memo "note i" repeated i times; every
    // record whose number is a multiple of `step` deleted.
    void fill(int n, int step) {
        // Set before the table is created so that its memo file gets this size; the byte checks
        // below count in blocks of 32.
        KV_SETMEMOBLOCKSIZE(32);
        create("NOTES.DBF", kNotes);
        for (int i = 1; i <= n; ++i) {
            std::string text;
            // The length grows with i so that memos take different numbers of blocks: record 4 has
            // 4 * 7 = 28 bytes and needs one block, record 5 has 35 and needs two.
            for (int k = 0; k < i; ++k) text += "note " + std::to_string(i) + " ";
            add({{"NAME", "N" + std::to_string(i)}, {"NOTES", text}});
            // A step of 0 deletes nothing and is tested first, since i % 0 is undefined.
            if (step && i % step == 0) {
                KV_DELETE();
                KV_COMMIT();
            }
        }
    }
    std::string expectedMemo(int i) {
        std::string text;
        for (int k = 0; k < i; ++k) text += "note " + std::to_string(i) + " ";
        return text;
    }
};

TEST_F(Pack, EmptyTableIsLeftAsItWas) {
    create("NOTES.DBF", kNotes);
    KV_CLOSE();
    // Both readings are taken with the table closed, so that nothing still held in memory is
    // missing from the comparison.
    std::vector<uint8_t> before = readFile(path("NOTES.DBF"));
    open("NOTES.DBF");
    KV_PACK();
    EXPECT_EQ(error(), 0);
    KV_CLOSE();
    EXPECT_EQ(readFile(path("NOTES.DBF")), before);
}

TEST_F(Pack, MixedTableKeepsLiveRecordsAndOnlyTheirMemos) {
    fill(30, 3);
    // A freed run in the old file: rewrite one memo shorter.
    KV_GO(1);
    KV_REPLACE("NOTES", KV_VT_MEMO, "x");
    KV_COMMIT();
    KV_PACK();
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(KV_RECCOUNT(), 20);
    EXPECT_FALSE(fileExists(path("NOTES.$$$")));
    std::vector<std::string> names;
    int i = 0;
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) {
        // Moves i to the next number not divisible by 3, giving 1, 2, 4, 5, 7 and so on: the old
        // numbers of the records that were kept.
        do ++i;
        while (i % 3 == 0);
        EXPECT_EQ(trimmed("NAME"), "N" + std::to_string(i));
        EXPECT_EQ(memo("NOTES"), i == 1 ? "x" : expectedMemo(i)) << i;
    }
    KV_CLOSE();

    std::vector<uint8_t> dbf = readFile(path("NOTES.DBF"));
    const uint16_t headerLength = le16(dbf, 8), recordLength = le16(dbf, 10);
    EXPECT_EQ(le32(dbf, 4), 20u);
    // The file must end with one byte right behind record 20, so the room of the ten removed
    // records is cut off.
    ASSERT_EQ(dbf.size(), headerLength + 20u * recordLength + 1);
    EXPECT_EQ(dbf.back(), 0x1A);

    // Memos one after the other from block 512 / 32 = 16, no free list.
    std::vector<uint8_t> qmo = readFile(path("NOTES.QMO"));
    ASSERT_GE(qmo.size(), 512u);
    EXPECT_EQ(le16(qmo, 4), 32);
    EXPECT_EQ(le16(qmo, 18), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&qmo[8])), "KvoMemo");
    uint32_t next = 16;
    i = 0;
    for (int kept = 0; kept < 20; ++kept) {
        do ++i;
        while (i % 3 == 0);
        // The 11 skips the flag byte and the 10 bytes of NAME. In the 10-byte memo reference the
        // length is in bytes 2 to 5 and the block number in bytes 6 to 9, low byte first.
        const uint8_t *ref = &dbf[headerLength + kept * recordLength + 11];
        uint32_t block = ref[6] | ref[7] << 8 | ref[8] << 16 | uint32_t(ref[9]) << 24;
        uint32_t length = ref[2] | ref[3] << 8 | ref[4] << 16 | uint32_t(ref[5]) << 24;
        EXPECT_EQ(block, next) << "record " << kept + 1;
        // Rounds up to whole blocks: the 35 bytes of record 5 give (35 + 31) / 32 = 2.
        next += (length + 31) / 32;
    }
    // The first four bytes of the memo file name the next free block. It must be the one after the
    // last memo and, times 32, the file size.
    EXPECT_EQ(le32(qmo, 0), next);
    EXPECT_EQ(qmo.size(), next * 32u);
}

TEST_F(Pack, AllDeletedLeavesHeaderAndEndByteAndEmptyMemoFile) {
    fill(5, 1);
    KV_PACK();
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(KV_RECCOUNT(), 0);
    EXPECT_TRUE(KV_EOF());
    KV_CLOSE();
    std::vector<uint8_t> dbf = readFile(path("NOTES.DBF"));
    EXPECT_EQ(le32(dbf, 4), 0u);
    ASSERT_EQ(dbf.size(), le16(dbf, 8) + 1u);
    EXPECT_EQ(dbf.back(), 0x1A);
    std::vector<uint8_t> qmo = readFile(path("NOTES.QMO"));
    ASSERT_EQ(qmo.size(), 512u);
    EXPECT_EQ(le32(qmo, 0), 512u / 32);
    EXPECT_EQ(le16(qmo, 18), 0);
}

TEST_F(Pack, UnknownFlagBytesAreRemoved) {
    create("T.DBF", {{"NAME", "C", 4, 0}});
    for (const char *name : {"A", "B", "C", "D"}) add({{"NAME", name}});
    KV_CLOSE();
    std::vector<uint8_t> dbf = readFile(path("T.DBF"));
    const uint16_t h = le16(dbf, 8), r = le16(dbf, 10);
    // Record k has its flag byte at h + (k - 1) * r, so the factor 1 reaches the second record.
    dbf[h + 1 * r] = 'X';  // B
    dbf[h + 3 * r] = 'E';  // D: kept, read as it stands without a password
    writeFile(path("T.DBF"), dbf);
    open("T.DBF");
    KV_PACK();
    EXPECT_EQ(rows({"NAME"}), (std::vector<std::string>{"A", "C", "D"}));
}

TEST_F(Pack, PicturesAndObjectsSurviveWithFreshHeaders) {
    create("P.DBF", {{"NAME", "C", 4, 0}, {"PIC", "M", 10, 0}});
    std::vector<uint8_t> bmp = bitmapFile();
    writeFile(path("pic.bmp"), bmp);
    const std::string blob = "@binary\0data", raw(blob.data(), 12);
    for (int i = 1; i <= 4; ++i) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, std::to_string(i).c_str());
        if (i % 2) KV_REPLACE("PIC", KV_VT_PICTURE, path("pic.bmp").c_str());
        else KV_PUTBLOB("PIC", raw.data(), int32_t(raw.size()));
        KV_COMMIT();
    }
    KV_GO(1);
    KV_DELETE();
    KV_PACK();
    ASSERT_EQ(error(), 0);
    ASSERT_EQ(KV_RECCOUNT(), 3);
    for (uint32_t r = 1; r <= 3; ++r) {
        KV_GO(r);
        // With record 1 gone, the old records 2, 3 and 4 are now 1, 2 and 3, so the odd ones hold
        // the object and the even one the picture, the reverse of how they were stored.
        if (r % 2) {
            std::vector<uint8_t> got(size_t(KV_GETBLOBLENGTH("PIC")));
            KV_GETBLOB("PIC", got.data());
            EXPECT_EQ(std::string(got.begin(), got.end()), raw) << r;
            continue;
        }
        EXPECT_STREQ(KV_FIELDTYPE("PIC"), "P");
        // Emptied first so that what is read back can only come from this KV_GETBITMAP.
        kvp_clipboard_clear();
        EXPECT_EQ(KV_GETBITMAP("PIC", 0), -1);
        std::vector<uint8_t> dib(100);
        dib.resize(kvp_clipboard_get(KVP_CF_DIB, dib.data(), dib.size()));
        // The clipboard form of a bitmap lacks the 14-byte file header of a BMP file, so the
        // comparison starts behind it.
        EXPECT_EQ(dib, std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    }
}

TEST_F(Pack, TableWithVariantFieldKeepsItsMemoFile) {
    create("V.DBF", {{"NAME", "C", 4, 0}, {"NOTES", "M", 10, 0}, {"VAL", "V", 10, 0}});
    for (int i = 0; i < 4; ++i) add({{"NAME", "A"}, {"NOTES", std::string(200, char('a' + i))}});
    KV_GO(2);
    KV_DELETE();
    KV_COMMIT();
    const size_t before = readFile(path("V.QMO")).size();
    KV_PACK();
    EXPECT_EQ(KV_RECCOUNT(), 3);
    KV_GO(2);
    EXPECT_EQ(memo("NOTES"), std::string(200, 'c'));
    KV_CLOSE();
    // The record pass has run, yet the 200 bytes of the deleted record's memo are not reclaimed:
    // with a V field the memo file keeps its size.
    EXPECT_EQ(readFile(path("V.QMO")).size(), before);
}

TEST_F(Pack, EncipheredRecordsKeepTheirMemos) {
    fill(6, 2);
    KV_SETPASSWORD("secret");
    ASSERT_EQ(KV_DBFENCRYPT(), -1);
    KV_PACK();
    ASSERT_EQ(error(), 0);
    KV_CLOSE();
    open("NOTES.DBF");
    // The password is given again after reopening, before the enciphered records are read.
    KV_SETPASSWORD("secret");
    EXPECT_EQ(rows({"NAME", "NOTES"}),
              (std::vector<std::string>{"N1|" + expectedMemo(1), "N3|" + expectedMemo(3), "N5|" + expectedMemo(5)}));
}

TEST_F(Pack, RefusedOnSharedOrReadOnlyTables) {
    fill(3, 2);
    KV_CLOSE();
    const std::vector<uint8_t> before = readFile(path("NOTES.DBF"));
    struct Case {
        int16_t mode;
        int code;
    };
    // Pack and zap are refused alike, with 750 for a shared table and 2000 for a read-only one,
    // and neither may change a byte of the file.
    for (Case c : {Case{OPEN_SHARED, 750}, Case{OPEN_READONLY, 2000}}) {
        open("NOTES.DBF", c.mode);
        KV_PACK();
        EXPECT_EQ(error(), c.code);
        KV_ZAP();
        EXPECT_EQ(error(), c.code);
        KV_CLOSE();
        EXPECT_EQ(readFile(path("NOTES.DBF")), before);
    }
}

TEST_F(Pack, ZapEmptiesTableAndMemoFile) {
    fill(8, 0);
    KV_ZAP();
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(KV_RECCOUNT(), 0);
    EXPECT_TRUE(KV_EOF());
    EXPECT_TRUE(KV_BOF());
    // The new memo must take block 16, the first one behind the header, which shows that the
    // blocks of the eight old memos are not carried over the zap.
    add({{"NAME", "again"}, {"NOTES", "fresh"}});
    EXPECT_EQ(KV_RECCOUNT(), 1);
    EXPECT_EQ(memo("NOTES"), "fresh");
    KV_CLOSE();
    std::vector<uint8_t> qmo = readFile(path("NOTES.QMO"));
    EXPECT_EQ(le32(qmo, 0), 16u + 1);  // one block of 32 behind the header
    std::vector<uint8_t> dbf = readFile(path("NOTES.DBF"));
    EXPECT_EQ(le32(dbf, 4), 1u);
}

}  // namespace
}  // namespace mainttest
