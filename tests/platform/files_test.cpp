// Opening files by name: case-insensitive resolution, the open styles, the
// sharing modes within one process and between processes, and refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/platform/fixture.h"

namespace {

using platformtest::Holder;
using platformtest::inChild;
using platformtest::TempDir;

// A style joins an access mode with a sharing mode. The two read-only styles let the tests show
// that exclusion follows the sharing mode, not the access.
constexpr uint16_t kShared = KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE;
constexpr uint16_t kExclusive = KVP_OF_READWRITE | KVP_OF_SHARE_EXCLUSIVE;
constexpr uint16_t kSharedRead = KVP_OF_READ | KVP_OF_SHARE_DENY_NONE;
constexpr uint16_t kExclusiveRead = KVP_OF_READ | KVP_OF_SHARE_EXCLUSIVE;

// The caller owns the descriptor and must close it. Without a structure of its own the details,
// such as the path and error, go to a scratch one and are lost.
int openFile(const std::string &name, uint16_t style, KVP_OFSTRUCT *of = nullptr) {
    KVP_OFSTRUCT scratch;
    return kvp_open_file(name.c_str(), of ? of : &scratch, style);
}

// Gives 0 when the open succeeds, closing the descriptor at once so that no sharing mode outlives
// the call; otherwise the error code from the structure.
uint16_t openError(const std::string &name, uint16_t style) {
    KVP_OFSTRUCT of;
    int fd = kvp_open_file(name.c_str(), &of, style);
    if (fd > 0) ::close(fd);
    return fd < 0 ? of.error : 0;
}

TEST(OpenFile, FindsEveryComponentIgnoringCaseAndReportsTheCaseOnDisk) {
    TempDir dir;
    dir.write("Data/Customer.dbf", "x");
    KVP_OFSTRUCT of;
    // Covers a folder in another case, everything in capitals, and a backslash as separator.
    for (const char *name : {"data/customer.dbf", "DATA/CUSTOMER.DBF", "data\\CUSTOMER.dbf"}) {
        int fd = openFile(dir.path() + "/" + name, kShared, &of);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(dir.file("Data/Customer.dbf"), of.path) << name;
        ::close(fd);
    }
}

TEST(OpenFile, FoldsTheLettersOfCodePage1252AndUpperCasedUtf8Names) {
    TempDir dir;
    // 0xFC is the small form of 0xDC in 1252, so the capital name below must find this file.
    dir.write("m\xFCller.dbf", "1252");  // ü in code page 1252
    // Upper-casing by 1252 turns the lead byte 0xE6 into 0xC6 and leaves 0x97 and 0xA5 alone.
    // Folding by the same rules leads the damaged name back to the file.
    dir.write("\xE6\x97\xA5.dbf", "utf8");  // a UTF-8 name, upper-cased byte by byte below
    char out[KVP_PATH_MAX];
    ASSERT_EQ(0, kvp_resolve_path(dir.file("M\xDCLLER.DBF").c_str(), out, sizeof out, 0));
    EXPECT_EQ(dir.file("m\xFCller.dbf"), out);
    ASSERT_EQ(0, kvp_resolve_path(dir.file("\xC6\x97\xA5.DBF").c_str(), out, sizeof out, 0));
    EXPECT_EQ(dir.file("\xE6\x97\xA5.dbf"), out);
}

TEST(OpenFile, PrefersTheExactNameAmongCaseVariants) {
    TempDir dir;
    // Both names must exist side by side, which needs a file system that tells case apart.
    dir.write("a.dbf", "lower");
    dir.write("A.DBF", "upper");
    char out[KVP_PATH_MAX];
    ASSERT_EQ(0, kvp_resolve_path(dir.file("A.DBF").c_str(), out, sizeof out, 0));
    EXPECT_EQ(dir.file("A.DBF"), out);
    ASSERT_EQ(0, kvp_resolve_path(dir.file("a.dbf").c_str(), out, sizeof out, 0));
    EXPECT_EQ(dir.file("a.dbf"), out);
}

TEST(OpenFile, ResolvesRelativeNamesToAbsolutePaths) {
    TempDir dir;
    dir.write("sub/t.dbf", "x");
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    char out[KVP_PATH_MAX];
    int rc = kvp_resolve_path("./SUB/../sub/T.DBF", out, sizeof out, 0);
    // Goes back before the result is checked: a failed assertion leaves the test at once, and
    // later tests would then run in the temporary directory.
    ASSERT_EQ(0, ::chdir(cwd));
    ASSERT_EQ(0, rc);
    // The "." and ".." steps are gone from the result, and each part has its case on disk.
    EXPECT_EQ(dir.file("sub/t.dbf"), out);
}

TEST(OpenFile, ReportsMissingFilesDirectoriesAndBadNames) {
    TempDir dir;
    dir.write("t.dbf", "x");
    EXPECT_EQ(KVP_ERR_NOT_FOUND, openError(dir.file("none.dbf"), kShared));
    // A missing folder is told apart from a missing file within an existing one.
    EXPECT_EQ(KVP_ERR_PATH_NOT_FOUND, openError(dir.file("nodir/t.dbf"), kShared));
    EXPECT_EQ(KVP_ERR_NOT_FOUND, openError("", kShared));
    // 300 characters exceed the usual limit of 255 bytes for one name. Opening and creating must
    // both report the name itself, not a file that is missing.
    std::string longName = dir.path() + "/" + std::string(300, 'n');
    EXPECT_EQ(KVP_ERR_NAME, openError(longName, kShared));
    EXPECT_EQ(KVP_ERR_NAME, openError(longName, KVP_OF_READWRITE | KVP_OF_CREATE));
    char out[KVP_PATH_MAX];
    EXPECT_EQ(-1, kvp_resolve_path(dir.file("nodir/x").c_str(), out, sizeof out, 1));
}

TEST(OpenFile, RefusesDirectoriesAndFifosWithoutBlocking) {
    TempDir dir;
    ::mkdir(dir.file("folder.dbf").c_str(), 0755);
    // Opening a pipe for reading normally waits until a writer appears, so a wrong open would hang
    // the test here instead of failing it.
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.dbf").c_str(), 0644));
    for (const char *name : {"folder.dbf", "pipe.dbf"}) {
        for (uint16_t style : {kShared, kSharedRead, kExclusive}) {
            KVP_OFSTRUCT of;
            EXPECT_EQ(-1, kvp_open_file(dir.file(name).c_str(), &of, style)) << name;
            EXPECT_EQ(KVP_ERR_ACCESS, of.error) << name;
        }
    }
}

TEST(OpenFile, CreateNewFailsOnAnExistingFileOfAnyCase) {
    TempDir dir;
    dir.write("OLD.DBF", "keep");
    uint16_t style = KVP_OF_READWRITE | KVP_OF_CREATE_NEW | KVP_OF_SHARE_EXCLUSIVE;
    // The check for an existing file ignores case as well; otherwise "old.dbf" would be created
    // next to "OLD.DBF".
    EXPECT_EQ(KVP_ERR_EXISTS, openError(dir.file("old.dbf"), style));
    EXPECT_EQ("keep", dir.read("OLD.DBF"));
    KVP_OFSTRUCT of;
    int fd = openFile(dir.file("NEW.DBF"), style, &of);
    ASSERT_GE(fd, 0);
    // With no variant on disk, the new file takes the case it was asked for.
    EXPECT_EQ(dir.file("NEW.DBF"), of.path);
    // The descriptor must not pass into a program started by exec.
    EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST(OpenFile, CreateUsesTheExistingCaseVariantAndTruncatesInPlace) {
    TempDir dir;
    dir.write("CUSTOMER.QIX", "old contents");
    // The inode number identifies the file itself, so comparing it before and after tells
    // truncating from deleting and creating anew.
    struct stat before;
    ASSERT_EQ(0, ::stat(dir.file("CUSTOMER.QIX").c_str(), &before));
    KVP_OFSTRUCT of;
    int fd = openFile(dir.file("customer.qix"), KVP_OF_READWRITE | KVP_OF_CREATE, &of);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dir.file("CUSTOMER.QIX"), of.path);
    struct stat after;
    ASSERT_EQ(0, ::fstat(fd, &after));
    EXPECT_EQ(before.st_ino, after.st_ino);  // never unlinked
    EXPECT_EQ(0, after.st_size);
    auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_EQ(1, entries);  // no sibling differing only in case
    ::close(fd);
}

TEST(OpenFile, ReplaceOfAFileOpenElsewhereFailsAndKeepsItsData) {
    TempDir dir;
    dir.write("T.DBF", "precious");
    int holder = openFile(dir.file("T.DBF"), kShared);
    ASSERT_GE(holder, 0);
    // The holder denies nothing to others, yet replacing is refused. The sharing check has to come
    // before the truncation, or the data would be lost although the call reports failure.
    EXPECT_EQ(KVP_ERR_SHARING, openError(dir.file("T.DBF"), KVP_OF_READWRITE | KVP_OF_CREATE));
    EXPECT_EQ("precious", dir.read("T.DBF"));
    ::close(holder);
    EXPECT_EQ(0, openError(dir.file("T.DBF"), KVP_OF_READWRITE | KVP_OF_CREATE));
    EXPECT_EQ("", dir.read("T.DBF"));
}

// The first open must succeed; the second is tried while the first is still held. Where the two
// modes differ the table has both orders, since the result must not depend on who came first.
struct SharingCase {
    uint16_t first, second;
    bool compatible;
};

// One table for the sharing rules; each pair is tried within one process
// (two descriptors) and between two processes.
const SharingCase kSharingCases[] = {
    {kShared, kShared, true},
    {kShared, kSharedRead, true},
    {kSharedRead, kSharedRead, true},
    {kShared, kExclusive, false},
    {kExclusive, kShared, false},
    {kExclusive, kExclusive, false},
    {kExclusive, kExclusiveRead, false},
    {kExclusiveRead, kShared, false},
    {kShared, kExclusiveRead, false},
    {kSharedRead, kExclusiveRead, false},
    {kExclusiveRead, kExclusiveRead, false},
    {kExclusiveRead, kSharedRead, false},
    {KVP_OF_READWRITE | KVP_OF_SHARE_COMPAT, kShared, false},
};

TEST(Sharing, TwoOpensInOneProcessFollowTheRules) {
    TempDir dir;
    dir.write("T.DBF", "x");
    for (const SharingCase &c : kSharingCases) {
        int first = openFile(dir.file("T.DBF"), c.first);
        ASSERT_GE(first, 0);
        KVP_OFSTRUCT of;
        // Two descriptors of one process must exclude each other too, which locks owned by the
        // process as a whole would not do.
        int second = kvp_open_file(dir.file("T.DBF").c_str(), &of, c.second);
        EXPECT_EQ(c.compatible, second >= 0) << std::hex << c.first << " then " << c.second;
        // Both descriptors are closed on each pass, so that the next pair starts with a free file.
        if (second >= 0) ::close(second);
        else EXPECT_EQ(KVP_ERR_SHARING, of.error);
        ::close(first);
    }
}

TEST(Sharing, OpensInTwoProcessesFollowTheRules) {
    TempDir dir;
    dir.write("T.DBF", "x");
    std::string path = dir.file("T.DBF");
    for (const SharingCase &c : kSharingCases) {
        // The descriptor is deliberately left open in the other process, for it has to hold its
        // sharing mode while the parent tries. The holder ends with each pass of the loop.
        Holder holder([&] { return openFile(path, c.first) >= 0 ? 0 : 1; });
        ASSERT_EQ(0, holder.status());
        uint16_t error = openError(path, c.second);
        EXPECT_EQ(c.compatible ? 0 : KVP_ERR_SHARING, error) << std::hex << c.first << " then " << c.second;
    }
}

TEST(Sharing, ClosingTheDescriptorEndsTheExclusion) {
    TempDir dir;
    dir.write("T.DBF", "x");
    int first = openFile(dir.file("T.DBF"), kExclusive);
    ASSERT_GE(first, 0);
    EXPECT_EQ(KVP_ERR_SHARING, openError(dir.file("T.DBF"), kShared));
    ::close(first);
    // Asks for exclusive use, so it would also fail if the refused open above had left a lock
    // behind.
    EXPECT_EQ(0, openError(dir.file("T.DBF"), kExclusive));
}

TEST(ExistenceTest, ResolvesWithoutKeepingAnythingOpenAndReportsSharingDistinctly) {
    TempDir dir;
    dir.write("Cust.DBF", "x");
    KVP_OFSTRUCT of;
    // An existence test returns 0 on success rather than a descriptor, so there is nothing to
    // close.
    EXPECT_EQ(0, kvp_open_file(dir.file("CUST.DBF").c_str(), &of, kExclusive | KVP_OF_EXIST));
    EXPECT_EQ(dir.file("Cust.DBF"), of.path);
    EXPECT_EQ(0, openError(dir.file("Cust.DBF"), kExclusive));  // the test left no lock behind

    int holder = openFile(dir.file("Cust.DBF"), kExclusive);
    ASSERT_GE(holder, 0);
    // A file in use is reported as such, not as missing, and the path on disk is filled in even
    // though the test fails.
    EXPECT_EQ(-1, kvp_open_file(dir.file("cust.dbf").c_str(), &of, kExclusive | KVP_OF_EXIST));
    EXPECT_EQ(KVP_ERR_SHARING, of.error);
    EXPECT_EQ(dir.file("Cust.DBF"), of.path);
    ::close(holder);

    EXPECT_EQ(-1, kvp_open_file(dir.file("gone.dbf").c_str(), &of, kExclusive | KVP_OF_EXIST));
    EXPECT_EQ(KVP_ERR_NOT_FOUND, of.error);
    // The existence flag outweighs the create flag.
    EXPECT_EQ(-1, kvp_open_file(dir.file("gone.dbf").c_str(), &of,
                                KVP_OF_READWRITE | KVP_OF_CREATE | KVP_OF_EXIST));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.dbf")));  // a test never creates
}

TEST(Files, RemoveAndRenameResolveNamesAndRenameNeverReplaces) {
    TempDir dir;
    dir.write("OLD.QMO", "old");
    dir.write("NEW.$$$", "new");
    dir.write("OTHER", "other");
    // The target is looked up ignoring case too, so "other" meets "OTHER" and the rename is
    // refused with both files kept.
    EXPECT_EQ(-1, kvp_rename_file(dir.file("new.$$$").c_str(), dir.file("other").c_str()));
    EXPECT_EQ("other", dir.read("OTHER"));
    // The old file has to go first, as the rename below would not replace it. Together the two
    // calls put a new file in the place of the old.
    EXPECT_EQ(0, kvp_remove_file(dir.file("old.qmo").c_str()));
    EXPECT_EQ(0, kvp_rename_file(dir.file("new.$$$").c_str(), dir.file("OLD.QMO").c_str()));
    EXPECT_EQ("new", dir.read("OLD.QMO"));
    EXPECT_EQ(-1, kvp_remove_file(dir.file("old.qmo.gone").c_str()));
}

TEST(Files, AFileOpenWithASharingModeIsNeitherRemovedNorRenamed) {
    TempDir dir;
    dir.write("T.QMO", "memo");
    std::string path = dir.file("T.QMO");
    {
        // Even the mildest mode, reading and denying nothing, protects the file. The inner block
        // ends the holder, after which the same rename succeeds.
        Holder holder([&] { return openFile(path, kSharedRead) >= 0 ? 0 : 1; });
        ASSERT_EQ(0, holder.status());
        EXPECT_EQ(-1, kvp_remove_file(path.c_str()));
        EXPECT_EQ(-1, kvp_rename_file(path.c_str(), dir.file("U.QMO").c_str()));
        EXPECT_EQ("memo", dir.read("T.QMO"));
    }
    EXPECT_EQ(0, kvp_rename_file(path.c_str(), dir.file("U.QMO").c_str()));
    EXPECT_EQ(0, kvp_remove_file(dir.file("u.qmo").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("U.QMO")));
}

TEST(Files, FreeSpaceOfAFileItsDirectoryOrANewName) {
    TempDir dir;
    dir.write("T.DBF", "x");
    EXPECT_GT(kvp_free_space(dir.file("t.dbf").c_str()), 0);
    // A name that does not exist yet is answered as well, so space can be asked for before a file
    // is created.
    EXPECT_GT(kvp_free_space(dir.file("NEW.DBF").c_str()), 0);
    EXPECT_GT(kvp_free_space(dir.path().c_str()), 0);
}

TEST(Files, TemporaryFilesAreNewAndBesideTheGivenFile) {
    TempDir dir;
    char first[KVP_PATH_MAX], second[KVP_PATH_MAX];
    int a = kvp_create_temp(dir.file("T.DBF").c_str(), first, sizeof first);
    // The first file is still open and on disk here, so the second call has to find another name.
    int b = kvp_create_temp(dir.file("T.DBF").c_str(), second, sizeof second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(dir.path(), std::filesystem::path(first).parent_path().string());
    ::close(a);
    ::close(b);
    // Too small for the path, so the call must fail rather than return a name cut short.
    char small[8];
    EXPECT_EQ(-1, kvp_create_temp(dir.file("T.DBF").c_str(), small, sizeof small));
    EXPECT_EQ(0, kvp_is_fixed_disk(dir.path().c_str()));
}

}  // namespace
