// KV_COMMIT puts the committed keys on disk: every index file of the area is
// synchronised, and at that moment its pages, read by an independent walker,
// already hold every committed key.
#include <unistd.h>

#include <filesystem>

#include "index/indextest.h"

namespace {

using indextest::QixFile;

// The bytes of every file at the moment it was synchronised, by path.
struct SyncSnapshots {
    // Static because the replacement is a plain function with no object to reach. A file
    // synchronised twice has two entries, and the test checks both.
    static inline std::vector<std::pair<std::string, std::vector<uint8_t>>> taken;
    // Only a descriptor is given, so the path comes from its link under /proc. readlink adds no
    // terminating zero, hence the string built from n. The bytes are copied before the real call,
    // which shows what had been written by the time of the synchronisation.
    static int fdatasync(int fd) {
        char link[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
        const std::string path = n > 0 ? std::string(link, size_t(n)) : std::string();
        taken.emplace_back(path, tabletest::readBytes(path));
        return kvp_default_os()->fdatasync(fd);
    }
    SyncSnapshots() {
        taken.clear();
        // Copying the default table leaves the other calls as they were. The registered table is
        // the member `os`, so the destructor puts the default back before that memory goes away.
        os = *kvp_default_os();
        os.fdatasync = fdatasync;
        kvp_set_os(&os);
    }
    ~SyncSnapshots() { kvp_set_os(nullptr); }
    KVP_OS os;
};

TEST(IndexCommit, CommittedKeysAreOnDiskWhenTheIndexIsSynchronised) {
    for (const int16_t mode : {int16_t(0), int16_t(2)}) {
        SCOPED_TRACE(mode == 0 ? "shared" : "exclusive");
        orqtest::TempDir dir;
        KV_SETERRORHOOK(1);
        const std::string table = dir.file("C.DBF"), other = dir.file("CX.QIX");
        ASSERT_NE(tabletest::createTable(table, "C", {{"NAME", "C", 10, 0}}), 0);
        ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
        ASSERT_GT(KV_INDEXTAG(other.c_str(), "DNAME", "NAME", 0, 1, nullptr), 0);
        KV_CLOSEALL();
        ASSERT_GT(KV_USE(table.c_str(), "C", mode, 3), 0);
        ASSERT_GT(KV_INDEXOPEN(other.c_str()), 0);
        for (int i = 0; i < 700; ++i) {  // enough to split the root leaf
            KV_APPENDBLANK();
            // 7,919 shares no factor with 1,000, so the 700 keys are all different and come
            // scrambled (0, 919, 838 and so on), landing all over the tree.
            KV_REPLACE("NAME", KV_VT_CHAR, ("K" + std::to_string(i * 7919 % 1000)).c_str());
        }
        // Installed after the inserts, so only what KV_COMMIT and later calls synchronise is
        // recorded.
        SyncSnapshots snapshots;
        KV_COMMIT();
        EXPECT_EQ(KV_ERRORTEST(), 0);
        for (const std::string &file : {dir.file("C.QIX"), other}) {
            SCOPED_TRACE(file);
            // The /proc link gives the resolved path, so the expected name must be resolved as
            // well for the two to compare equal.
            const std::string canonical = std::filesystem::canonical(file).string();
            bool synced = false;
            for (const auto &[path, bytes] : SyncSnapshots::taken) {
                if (path != canonical) continue;
                synced = true;
                QixFile qix(file);
                // The current content is replaced by the snapshot, so the walk judges the bytes of
                // that moment. `built` is false because pages grown by inserts and splits need not
                // be full.
                qix.bytes = bytes;
                const indextest::Walk w = qix.walk(qix.tag(0), false);
                for (const std::string &f : w.faults) ADD_FAILURE() << f;
                EXPECT_EQ(w.items.size(), 700u) << "every committed key is in the synchronised file";
                EXPECT_EQ(qix.endOffset(), bytes.size()) << "the header covers every page";
            }
            // Without this check a file that was never synchronised would pass, since the loop
            // would have nothing to look at.
            EXPECT_TRUE(synced);
        }
        KV_CLOSEALL();
    }
}

}  // namespace
