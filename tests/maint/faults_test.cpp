// Pack under failing disks: a write error in the record pass, and a memo
// pass whose new file cannot be written or put in place, which must leave
// the old memo file and every reference as they were.
#include <cerrno>
#include <cstring>
#include <string>

#include "maint/maintfixture.h"

namespace mainttest {
namespace {

// The platform's OS table with writes to chosen files failing.
struct FailingDisk {
    static inline int failFd = -1;              // the last file opened with the suffix
    static inline std::string failSuffix;
    static inline bool armed = true;            // its writes fail with ENOSPC
    static inline bool failRename = false;
    KVP_OS os;
    static int open(const char *path, int flags, int mode) {
        int fd = kvp_default_os()->open(path, flags, mode);
        size_t n = strlen(path);
        if (fd >= 0 && !failSuffix.empty() && n >= failSuffix.size() &&
            strcmp(path + n - failSuffix.size(), failSuffix.c_str()) == 0)
            failFd = fd;
        return fd;
    }
    static ssize_t pwrite(int fd, const void *buffer, size_t count, int64_t offset) {
        if (armed && fd == failFd) return -ENOSPC;
        return kvp_default_os()->pwrite(fd, buffer, count, offset);
    }
    static int rename(const char *from, const char *to) {
        if (failRename) return -EIO;
        return kvp_default_os()->rename(from, to);
    }
    FailingDisk() {
        os = *kvp_default_os();
        os.open = open;
        os.pwrite = pwrite;
        os.rename = rename;
        kvp_set_os(&os);
    }
    ~FailingDisk() {
        kvp_set_os(nullptr);
        failFd = -1;
        failSuffix.clear();
        failRename = false;
        armed = true;
    }
};

class PackFaults : public MaintTest {
protected:
    // NOTES with `n` records, memo "memo i", every 4th deleted; closed.
    void fill(int n) {
        create("NOTES.DBF", {{"NAME", "C", 60, 0}, {"NOTES", "M", 10, 0}});
        for (int i = 1; i <= n; ++i) {
            add({{"NAME", "N" + std::to_string(i)}, {"NOTES", "memo " + std::to_string(i)}});
            if (i % 4 == 0) {
                KV_DELETE();
                KV_COMMIT();
            }
        }
        KV_CLOSE();
    }
    std::vector<std::string> kept(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i)
            if (i % 4) out.push_back("N" + std::to_string(i) + "|memo " + std::to_string(i));
        return out;
    }
};

TEST_F(PackFaults, FailedNewMemoFileLeavesMemosAsTheyWere) {
    for (bool renameFails : {false, true}) {
        SCOPED_TRACE(renameFails ? "rename fails" : "write fails");
        fill(40);
        const std::vector<uint8_t> memoBefore = readFile(path("NOTES.QMO"));
        open("NOTES.DBF");
        {
            FailingDisk disk;
            if (renameFails) FailingDisk::failRename = true;
            else FailingDisk::failSuffix = ".$$$";
            KV_PACK();
        }
        EXPECT_EQ(error(), 0) << "the memo pass is skipped, not failed";
        EXPECT_EQ(rows({"NAME", "NOTES"}), kept(40));
        KV_CLOSE();
        EXPECT_EQ(readFile(path("NOTES.QMO")), memoBefore);
        EXPECT_FALSE(fileExists(path("NOTES.$$$")));
        open("NOTES.DBF");
        EXPECT_EQ(rows({"NAME", "NOTES"}), kept(40));
        KV_CLOSE();
        std::remove(path("NOTES.DBF").c_str());
        std::remove(path("NOTES.QMO").c_str());
    }
}

TEST_F(PackFaults, FullDiskSkipsTheMemoPass) {
    fill(40);
    const std::vector<uint8_t> memoBefore = readFile(path("NOTES.QMO"));
    open("NOTES.DBF");
    KVP_OS os = *kvp_default_os();
    os.free_space = [](const char *) -> int64_t { return 1024; };
    kvp_set_os(&os);
    KV_PACK();
    kvp_set_os(nullptr);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(rows({"NAME", "NOTES"}), kept(40));
    KV_CLOSE();
    EXPECT_EQ(readFile(path("NOTES.QMO")), memoBefore);
}

TEST_F(PackFaults, WriteErrorInRecordPassKeepsRecordsBeforeTheWritePointer) {
    const int n = 2000;  // 140 KB: the record pass evicts cached blocks
    fill(n);
    {
        FailingDisk disk;
        FailingDisk::failSuffix = "NOTES.DBF";
        FailingDisk::armed = false;
        open("NOTES.DBF");
        FailingDisk::armed = true;
        KV_PACK();
        // Shown, not trapped.
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_NE(ui.boxes[0].text.find("2500"), std::string::npos) << ui.boxes[0].text;
    }
    KV_CLOSE();
    open("NOTES.DBF");
    EXPECT_EQ(KV_RECCOUNT(), n) << "the file is not truncated";
    // A prefix of the records is the packed table; none of them is torn.
    const std::vector<std::string> expected = kept(n);
    size_t valid = 0;
    for (KV_GOTOP(); !KV_EOF() && valid < expected.size(); KV_SKIP(1), ++valid)
        if (trimmed("NAME") + "|" + memo("NOTES") != expected[valid]) break;
    EXPECT_GT(valid, 0u);
    EXPECT_LT(valid, expected.size());
}

}  // namespace
}  // namespace mainttest
