// Table encryption on real files: the byte cipher's fixed output, records
// and memos enciphered under a password, whole-table conversion both ways,
// and the application-data calls.
#include <cstring>
#include <string>

#include "common/kvcipher.h"
#include "maint/maintfixture.h"

namespace mainttest {
namespace {

// Both calls work in place on out, and the key is built anew each time, so the result depends only
// on text, password and direction. The output is as long as the input, without padding.
std::vector<uint8_t> cipher(const std::string &text, const std::string &password, bool encipher) {
    uint8_t key[KV_CIPHER_KEY_SIZE];
    kvCipherRawKey(password.c_str(), key);
    std::vector<uint8_t> out(text.begin(), text.end());
    if (encipher) ENCIPHER(out.data(), out.data(), key, uint32_t(out.size()));
    else DECIPHER(out.data(), out.data(), key, uint32_t(out.size()));
    return out;
}

// The enciphered bytes are part of the file format: they must never change.
TEST(Cipher, OutputIsFixedAndRoundTrips) {
    const std::vector<uint8_t> sealed = cipher("Hello, table!", "key", true);
    const std::vector<uint8_t> expected = {0x9D, 0x6B, 0xE7, 0xC5, 0xF8, 0xE7, 0x61,
                                           0x7F, 0x93, 0xF2, 0x82, 0xF7, 0x49};
    EXPECT_EQ(sealed, expected);
    std::vector<uint8_t> back = sealed;
    uint8_t key[KV_CIPHER_KEY_SIZE];
    kvCipherRawKey("key", key);
    DECIPHER(back.data(), back.data(), key, uint32_t(back.size()));
    EXPECT_EQ(bytesText(back), "Hello, table!");
    // Each call starts afresh; passwords count by their first 8 characters.
    EXPECT_EQ(cipher("Hello, table!", "key", true), sealed);
    // Both passwords shorten to the same eight characters, so the digit in ninth place has no
    // effect. In the next check the fifth character differs, which does count.
    EXPECT_EQ(cipher("abcdefghijkl", "password1", true), cipher("abcdefghijkl", "password2", true));
    EXPECT_NE(cipher("abcdefghijkl", "passxord", true), cipher("abcdefghijkl", "password", true));
}

// The columns differ in where their data lives: NAME and AMOUNT in the record, NOTES in the memo
// file. VAL is a variant ten wide, too narrow for the 19 characters of the long text.
const std::vector<FieldDef> kFields = {
    {"NAME", "C", 12, 0}, {"AMOUNT", "N", 8, 2}, {"NOTES", "M", 10, 0}, {"VAL", "V", 10, 0}};

class Encryption : public MaintTest {
protected:
    void SetUp() override {
        MaintTest::SetUp();
        create("SECRET.DBF", kFields);
        writeFile(path("pic.bmp"), bitmapFile());
    }
    // The first record has a long memo and a long variant, the second is deleted, and the third
    // holds a picture and no VAL. Tests rely on this order when they check flags or go to record
    // 3.
    void addRecords() {
        add({{"NAME", "Alpha"}, {"AMOUNT", "12.50"}, {"NOTES", std::string(300, 'm')}, {"VAL", "a long variant text"}});
        add({{"NAME", "Beta"}, {"AMOUNT", "-3"}, {"NOTES", "short memo"}, {"VAL", "short"}});
        KV_DELETE();
        KV_COMMIT();
        add({{"NAME", "Gamma"}, {"AMOUNT", "7"}});
        KV_REPLACE("NOTES", KV_VT_PICTURE, path("pic.bmp").c_str());
        KV_COMMIT();
    }
    std::vector<std::string> contents() { return rows({"NAME", "AMOUNT", "VAL", "NOTES"}); }
    // Cuts record n, counted from 1, out of the file on disk, using the header length at offset 8
    // and the record length at offset 10. Its first byte is the deletion flag. Callers close the
    // table first so that all writes have reached the file.
    std::vector<uint8_t> record(int n) {
        std::vector<uint8_t> dbf = readFile(path("SECRET.DBF"));
        const uint16_t h = le16(dbf, 8), r = le16(dbf, 10);
        return std::vector<uint8_t>(dbf.begin() + h + (n - 1) * r, dbf.begin() + h + n * r);
    }
    // The clipboard is cleared first so that an earlier picture cannot pass for this one. The
    // buffer is then cut to the size returned, and an empty result means the call failed.
    std::vector<uint8_t> picture() {
        kvp_clipboard_clear();
        if (KV_GETBITMAP("NOTES", 0) != -1) return {};
        std::vector<uint8_t> dib(100);
        dib.resize(kvp_clipboard_get(KVP_CF_DIB, dib.data(), dib.size()));
        return dib;
    }
};

TEST_F(Encryption, PasswordEnciphersWrittenRecordsAndFlagsThem) {
    KV_SETPASSWORD("pw");
    add({{"NAME", "Hidden"}, {"NOTES", "memo under key"}});
    KV_CLOSE();
    std::vector<uint8_t> image = record(1);
    EXPECT_EQ(image[0], 'E');
    // The six bytes after the flag are where NAME would show Hidden in clear text.
    EXPECT_EQ(std::string(image.begin() + 1, image.begin() + 7).find("Hidden"), std::string::npos);
    EXPECT_EQ(bytesText(readFile(path("SECRET.QMO"))).find("memo under key"), std::string::npos);

    open("SECRET.DBF");
    EXPECT_NE(trimmed("NAME"), "Hidden");  // no password: the stored bytes
    KV_SETPASSWORD("pw");
    EXPECT_EQ(trimmed("NAME"), "Hidden");
    EXPECT_EQ(memo("NOTES"), "memo under key");
    KV_DELETE();
    KV_COMMIT();
    KV_CLOSE();
    EXPECT_EQ(record(1)[0], 'D');
    open("SECRET.DBF");
    EXPECT_TRUE(KV_DELETED());  // 'D' is deleted without the password too
}

TEST_F(Encryption, WholeTableRoundTripWithMemosPicturesAndVariants) {
    addRecords();
    const std::vector<std::string> plain = contents();
    KV_CLOSE();
    open("SECRET.DBF");
    EXPECT_EQ(KV_DBFENCRYPT(), 0);  // no password set
    KV_SETPASSWORD("longpassword");
    ASSERT_EQ(KV_DBFENCRYPT(), -1);
    EXPECT_EQ(KV_ISENCRYPTED(0), -1);
    KV_CLOSE();
    // The first byte is 0xE6 for the encrypted table and 0xE5 for the clear one. In the records a
    // blank flag becomes E and a star becomes D, and decryption turns both back.
    EXPECT_EQ(readFile(path("SECRET.DBF"))[0], 0xE6);
    EXPECT_EQ(record(1)[0], 'E');
    EXPECT_EQ(record(2)[0], 'D');
    const std::string memoFile = bytesText(readFile(path("SECRET.QMO")));
    EXPECT_EQ(memoFile.find(std::string(300, 'm')), std::string::npos);
    EXPECT_EQ(memoFile.find("variant text"), std::string::npos);

    // The first 8 characters are the password; pictures stay readable.
    open("SECRET.DBF");
    KV_SETPASSWORD("longpass");
    EXPECT_EQ(contents(), plain);
    KV_GO(3);
    // A BMP file begins with a 14-byte file header that the clipboard's DIB does not carry.
    EXPECT_EQ(picture().size(), bitmapFile().size() - 14);
    // Encrypting again changes nothing.
    const std::vector<uint8_t> sealed = readFile(path("SECRET.DBF"));
    ASSERT_EQ(KV_DBFENCRYPT(), -1);
    KV_CLOSE();
    std::vector<uint8_t> again = readFile(path("SECRET.DBF"));
    // The comparison starts behind the 32-byte dBASE header, whose update date may change with a
    // write.
    EXPECT_TRUE(std::equal(sealed.begin() + 32, sealed.end(), again.begin() + 32));

    open("SECRET.DBF");
    KV_SETPASSWORD("longpass");
    ASSERT_EQ(KV_DBFDECRYPT(), -1);
    EXPECT_EQ(contents(), plain);  // the password is off, the table clear
    KV_CLOSE();
    EXPECT_EQ(readFile(path("SECRET.DBF"))[0], 0xE5);
    EXPECT_EQ(record(1)[0], ' ');
    EXPECT_EQ(record(2)[0], '*');
    open("SECRET.DBF");
    EXPECT_EQ(contents(), plain);
}

TEST_F(Encryption, SharedTableIsConvertedUnderTheFileLock) {
    addRecords();
    const std::vector<std::string> plain = contents();
    KV_CLOSE();
    open("SECRET.DBF", OPEN_SHARED);
    KV_SETPASSWORD("pw");
    ASSERT_EQ(KV_DBFENCRYPT(), -1);
    EXPECT_EQ(contents(), plain);
    // The file lock is released: another process can take it.
    const std::string table = path("SECRET.DBF");
    // The child returns 0 if it gets the lock, 1 if the lock is refused and 2 if the table cannot
    // be opened.
    EXPECT_EQ(orqtest::inChild([&] {
                  KV_SETERRORHOOK(1);
                  if (!KV_USE(table.c_str(), "OTHER", OPEN_SHARED, 3)) return 2;
                  return KV_FLOCK() == -1 ? 0 : 1;
              }),
              0);
    KV_CLOSE();
    EXPECT_EQ(record(1)[0], 'E');
}

TEST_F(Encryption, ReadOnlyTableIsRefused) {
    addRecords();
    KV_CLOSE();
    open("SECRET.DBF", OPEN_READONLY);
    KV_SETPASSWORD("pw");
    EXPECT_EQ(KV_DBFENCRYPT(), 0);
    EXPECT_EQ(error(), 2000);
}

TEST_F(Encryption, ApplicationDataCalls) {
    char data[] = "application data";
    EXPECT_EQ(KV_ENCRYPT(data, "pw", 16), data);
    EXPECT_NE(std::string(data, 16), "application data");
    // An explicit password goes through the same raw key as the helper above, so the bytes must
    // agree.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 16), cipher("application data", "pw", true));
    KV_DECRYPT(data, "pw", 16);
    EXPECT_EQ(std::string(data, 16), "application data");
    // Without a password the work area's prepared key is used.
    KV_SETPASSWORD("pw");
    KV_ENCRYPT(data, nullptr, 16);
    EXPECT_NE(std::vector<uint8_t>(data, data + 16), cipher("application data", "pw", true));
    KV_DECRYPT(data, nullptr, 16);
    EXPECT_EQ(std::string(data, 16), "application data");
    KV_CLOSEALL();
    // With every table closed there is no prepared key to fall back on, so the call returns null.
    EXPECT_EQ(KV_ENCRYPT(data, nullptr, 16), nullptr);
    EXPECT_EQ(error(), 962);
}

}  // namespace
}  // namespace mainttest
