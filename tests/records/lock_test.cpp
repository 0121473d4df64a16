// Locking with real processes and threads: appends from several processes
// at once, record and file locks refused across processes after the
// time-out, two work areas of one process with their own descriptors, two
// sharing one file object, read-only opens, the lock list, and the commit
// that waits for a record lock and asks whether to go on.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "driver/table/workarea.h"
#include "table/tablefixture.h"

namespace {

using tabletest::createTable;

constexpr int16_t kShared = 0, kReadOnly = 1, kExclusive = 2;

// Another process running `body`; the two sides step each other through a
// pair of pipes. The body's result is the child's exit status.
class Peer {
public:
    explicit Peer(const std::function<int(Peer &)> &body) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            in_ = toChild[0];
            out_ = toParent[1];
            _exit(body(*this));
        }
        close(toChild[0]);
        close(toParent[1]);
        in_ = toParent[0];
        out_ = toChild[1];
    }
    ~Peer() {
        if (pid_ > 0) join();
    }
    void signal() const {
        char c = 1;
        if (write(out_, &c, 1) != 1) std::abort();
    }
    // False when the other side ended without signalling.
    bool wait() const {
        char c;
        return read(in_, &c, 1) == 1;
    }
    int join() {
        close(out_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        close(in_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

class LockTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(path(), "SHARED", {{"WHO", "N", 3, 0}, {"SEQ", "N", 6, 0}}), 0);
        for (int i = 0; i < 10; ++i) KV_APPENDBLANK();
        KV_CLOSE();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }
    std::string path() const { return dir.file("SHARED.DBF"); }
    // Settings are per task: a child process or thread is a task of its own.
    int16_t open(int16_t mode, const char *alias = "SHARED") const {
        KV_SETERRORHOOK(1);
        int16_t area = KV_USE(path().c_str(), alias, mode, 3);
        KV_SETLOCKTIMEOUT(1);
        return area;
    }
    static DBFAREA *area() { return reinterpret_cast<DBFAREA *>(KV_SYSPROP(65008, 0)); }
};

// The exit status of a child: 0 when every check held, else the number of
// the first one that failed.
#define CHECK(n, condition) \
    do {                    \
        if (!(condition)) return n; \
    } while (0)

TEST_F(LockTest, ProcessesAppendingTogetherGetDistinctRecordNumbers) {
    constexpr int kProcesses = 4, kAppends = 25;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int who = 1; who <= kProcesses; ++who) {
        peers.push_back(std::make_unique<Peer>([&, who](Peer &self) {
            self.wait();  // start together
            if (!open(kShared)) return 1;
            for (int seq = 1; seq <= kAppends; ++seq) {
                // Both append modes: a blank record, or a copy of the current one.
                if (who % 2) KV_APPENDBLANK();
                else KV_APPEND();
                int32_t w = who, s = seq;
                KV_REPLACE("WHO", KV_VT_INT32, &w);
                KV_REPLACE("SEQ", KV_VT_INT32, &s);
                KV_COMMIT();
            }
            KV_CLOSE();
            return KV_ERRORTEST() == 0 ? 0 : 2;
        }));
    }
    for (auto &peer : peers) peer->signal();
    for (auto &peer : peers) EXPECT_EQ(peer->join(), 0);

    ASSERT_NE(open(kExclusive), 0);
    ASSERT_EQ(KV_RECCOUNT(), 10 + kProcesses * kAppends);
    std::set<std::pair<int, int>> seen;
    for (uint32_t r = 11; r <= uint32_t(KV_RECCOUNT()); ++r) {
        KV_GO(r);
        auto entry = std::make_pair(KV_GETINTEGER("WHO"), KV_GETINTEGER("SEQ"));
        EXPECT_TRUE(seen.insert(entry).second) << "record " << r << " duplicates another";
        EXPECT_GE(entry.first, 1) << "record " << r << " lost its values";
    }
    EXPECT_EQ(seen.size(), size_t(kProcesses * kAppends));
}

// Read-modify-write under a record lock: a lock makes the area read the
// record again, so no process works on a stale copy and no increment is lost.
TEST_F(LockTest, IncrementsUnderRecordLocksFromManyProcessesAreAllKept) {
    constexpr int kProcesses = 4, kIncrements = 20;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int who = 1; who <= kProcesses; ++who) {
        peers.push_back(std::make_unique<Peer>([&](Peer &self) {
            self.wait();
            if (!open(kShared)) return 1;
            KV_GO(1);
            (void)KV_GETINTEGER("SEQ");  // the buffer now holds a copy that goes stale
            for (int i = 0; i < kIncrements; ++i) {
                while (KV_RLOCK(1) != -1) {
                }
                int32_t next = KV_GETLONG("SEQ") + 1;
                KV_REPLACE("SEQ", KV_VT_INT32, &next);
                KV_COMMIT();
                KV_UNLOCK(1);
            }
            KV_CLOSE();
            return KV_ERRORTEST() == 0 ? 0 : 2;
        }));
    }
    for (auto &peer : peers) peer->signal();
    for (auto &peer : peers) EXPECT_EQ(peer->join(), 0);
    ASSERT_NE(open(kExclusive), 0);
    KV_GO(1);
    EXPECT_EQ(KV_GETLONG("SEQ"), kProcesses * kIncrements);
    EXPECT_EQ(KV_RECCOUNT(), 10);
}

// A shared table counts its records from the file: records another process
// appended are reached by skipping and going, and counted at once.
TEST_F(LockTest, RecordsAppendedElsewhereAreSeenAtOnce) {
    ASSERT_NE(open(kShared), 0);
    KV_GOBOTTOM();
    ASSERT_EQ(KV_RECNO(), 10u);
    Peer appender([&](Peer &) {
        if (!open(kShared)) return 1;
        for (int32_t seq = 11; seq <= 12; ++seq) {
            KV_APPENDBLANK();
            KV_REPLACE("SEQ", KV_VT_INT32, &seq);
        }
        KV_CLOSE();
        return KV_ERRORTEST() == 0 ? 0 : 2;
    });
    ASSERT_EQ(appender.join(), 0);
    EXPECT_EQ(KV_RECCOUNT(), 12);
    KV_SKIP(1);
    EXPECT_EQ(KV_EOF(), 0);
    EXPECT_EQ(KV_GETLONG("SEQ"), 11);
    KV_GO(12);
    EXPECT_EQ(KV_GETLONG("SEQ"), 12);
    KV_SKIP(1);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_RECNO(), 13u);
}

TEST_F(LockTest, RecordLockedElsewhereIsRefusedAfterTheTimeOut) {
    Peer holder([&](Peer &self) {
        if (!open(kShared) || KV_RLOCK(3) != -1) return 1;
        self.signal();
        self.wait();
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    ASSERT_NE(open(kShared), 0);
    EXPECT_EQ(KV_RLOCK(3), 0);
    EXPECT_EQ(KV_LOCKED(3), -1);  // held by the other process
    EXPECT_EQ(KV_LOCKCOUNT(), 0);
    EXPECT_EQ(KV_RLOCK(4), -1);
    EXPECT_EQ(KV_LOCKED(4), -1);
    EXPECT_EQ(KV_FLOCK(), 0);     // a record lock elsewhere keeps the file lock out
    EXPECT_TRUE(ui.boxes.empty());
    holder.signal();
    EXPECT_EQ(holder.join(), 0);
    EXPECT_EQ(KV_RLOCK(3), -1);   // released with the other process
    EXPECT_EQ(KV_LOCKED(2), 0);
    Peer prober([&](Peer &) {
        if (!open(kShared)) return 1;
        CHECK(2, KV_LOCKED(3) == -1);
        CHECK(3, KV_RLOCK(2) == -1);  // testing record 2 placed no lock
        CHECK(4, KV_RLOCK(3) == 0);
        return 0;
    });
    EXPECT_EQ(prober.join(), 0);
}

TEST_F(LockTest, FileLockAndRecordLocksExcludeEachOther) {
    ASSERT_NE(open(kShared), 0);
    ASSERT_EQ(KV_FLOCK(), -1);
    EXPECT_EQ(KV_LOCKED(0), -1);
    EXPECT_EQ(KV_LOCKED(5), -1);  // covered by the file lock
    ui.answer = KVP_IDCANCEL;     // the child's append gives up at the prompt
    Peer whileFileLocked([&](Peer &) {
        if (!open(kShared)) return 1;
        CHECK(2, KV_RLOCK(1) == 0);
        CHECK(3, KV_FLOCK() == 0);
        CHECK(4, KV_LOCKED(0) == -1);
        KV_APPENDBLANK();  // the header lock waits, then gives up
        CHECK(5, KV_ERRORTEST() == KVE_LOCK);
        CHECK(6, KV_RECCOUNT() == 10);
        return 0;
    });
    EXPECT_EQ(whileFileLocked.join(), 0);

    KV_UNLOCK(0);
    ASSERT_EQ(KV_RLOCK(1), -1);
    Peer whileRecordLocked([&](Peer &) {
        if (!open(kShared)) return 1;
        CHECK(2, KV_FLOCK() == 0);
        CHECK(3, KV_RLOCK(2) == -1);
        return 0;
    });
    EXPECT_EQ(whileRecordLocked.join(), 0);
}

TEST_F(LockTest, AreasWithTheirOwnDescriptorsExcludeEachOther) {
    ASSERT_NE(open(kShared), 0);
    ASSERT_EQ(KV_RLOCK(5), -1);
    // Another task (thread) of the process opens the table anew.
    int16_t other = 0, locked = 0, file = 0;
    std::thread([&] {
        other = open(kShared, "AGAIN");
        locked = KV_RLOCK(5);
        file = KV_FLOCK();
        KV_CLOSEALL();
    }).join();
    EXPECT_NE(other, 0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(file, 0);
    // A read-only open of the same task has its own descriptor too.
    ASSERT_NE(open(kReadOnly, "READER"), 0);
    EXPECT_EQ(KV_RLOCK(5), 0);
    EXPECT_EQ(KV_RLOCK(6), -1);
}

// While one task sleeps between lock attempts, another task of the process
// gets into the engine: here it is the holder, which releases the record the
// sleeper waits for. Were the engine lock kept, the holder would block until
// the sleeper gave up.
struct SleepWatch {
    static inline std::atomic<bool> slept{false};
    static void sleep(uint32_t ms) {
        slept = true;
        kvp_default_os()->sleep_ms(ms);
    }
    SleepWatch() {
        slept = false;
        os = *kvp_default_os();
        os.sleep_ms = sleep;
        kvp_set_os(&os);
    }
    ~SleepWatch() { kvp_set_os(nullptr); }
    KVP_OS os;
};

TEST_F(LockTest, LockWaitLetsOtherTasksIntoTheEngine) {
    ASSERT_NE(open(kShared), 0);
    KV_SETLOCKTIMEOUT(20);  // a bound only: the holder lets go long before
    SleepWatch watch;
    std::atomic<bool> held{false};
    int16_t holderLocked = 0;
    std::thread holder([&] {
        if (open(kShared, "HOLDER") != 0) holderLocked = KV_RLOCK(3);
        held = true;
        while (!SleepWatch::slept) std::this_thread::yield();
        KV_UNLOCK(3);
        KV_CLOSEALL();
    });
    while (!held) std::this_thread::yield();
    const int16_t locked = holderLocked == -1 ? KV_RLOCK(3) : 0;
    if (holderLocked != -1) SleepWatch::slept = true;  // let the holder finish
    holder.join();
    ASSERT_EQ(holderLocked, -1);
    EXPECT_EQ(locked, -1) << "the waiting lock was taken once the holder let go";
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LockTest, AreasSharingOneFileObjectKeepEachOthersLocks) {
    const int16_t first = open(kShared, "FIRST");
    const int16_t second = open(kShared, "SECOND");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    KV_SELECT(first);
    ASSERT_EQ(KV_RLOCK(5), -1);
    KV_SELECT(second);
    ASSERT_EQ(KV_RLOCK(5), -1);  // the same descriptor: no conflict
    ASSERT_EQ(KV_FLOCK(), -1);
    KV_UNLOCK(0);                // releases only what the second area held

    auto probe = [&](uint32_t record) {
        Peer peer([&](Peer &) {
            if (!open(kShared, "PROBE")) return 2;
            return KV_RLOCK(record) == -1 ? 0 : 1;
        });
        return peer.join();
    };
    EXPECT_EQ(probe(5), 1) << "the first area's lock went with the second's unlock";
    EXPECT_EQ(probe(6), 0) << "the second area's file lock stayed";
    KV_SELECT(first);
    KV_UNLOCK(5);
    EXPECT_EQ(probe(5), 0);
}

TEST_F(LockTest, ReadOnlyOpenStillKeepsWritersOut) {
    ASSERT_NE(open(kReadOnly), 0);
    ASSERT_EQ(KV_RLOCK(2), -1);
    Peer writer([&](Peer &) {
        if (!open(kShared)) return 1;
        CHECK(2, KV_RLOCK(2) == 0);
        CHECK(3, KV_FLOCK() == 0);
        CHECK(4, KV_RLOCK(3) == -1);
        return 0;
    });
    EXPECT_EQ(writer.join(), 0);
}

// Another program appends between this append's header lock and its record
// lock (one that does not take the header lock): the append takes the next
// free number instead of overwriting that record.
TEST_F(LockTest, AppendTakesTheNextFreeNumberWhenTheCountMoved) {
    Peer holder([&](Peer &self) {
        if (!open(kShared) || KV_RLOCK(11) != -1) return 1;  // the number the append wants
        self.signal();
        self.wait();
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    ASSERT_NE(open(kShared), 0);
    struct Context {
        Peer *holder;
        std::string path;
    } context{&holder, path()};
    KVP_UI_HANDLER handler{
        [](void *c, KVP_HWND, const char *, const char *, uint16_t) {
            auto *ctx = static_cast<Context *>(c);
            // Record 11 appears behind the append's back, then its lock goes.
            const size_t headerLength = 32 * 2 + 33, recordLength = 10;
            std::vector<uint8_t> bytes = tabletest::readBytes(ctx->path);
            bytes.resize(headerLength + 10 * recordLength);
            std::string raw = " 99    11";
            raw.resize(recordLength, ' ');
            bytes.insert(bytes.end(), raw.begin(), raw.end());
            bytes.push_back(0x1A);
            tabletest::writeBytes(ctx->path, bytes);
            ctx->holder->signal();
            ctx->holder->join();
            return int(KVP_IDOK);
        },
        [](void *, uint16_t) {}, &context};
    kvp_set_ui_handler(&handler);
    KV_APPENDBLANK();
    kvp_set_ui_handler(nullptr);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_EQ(KV_RECNO(), 12u);
    int32_t who = 5;
    KV_REPLACE("WHO", KV_VT_INT32, &who);
    KV_CLOSE();
    ASSERT_NE(open(kExclusive), 0);
    EXPECT_EQ(KV_RECCOUNT(), 12);
    KV_GO(11);
    EXPECT_EQ(KV_GETINTEGER("WHO"), 99);
    KV_GO(12);
    EXPECT_EQ(KV_GETINTEGER("WHO"), 5);
}

// Another process holds the lock byte of the number the append will pick
// and writes a record there while the append waits for that lock: after the
// failed lock the append recounts and takes the next number, without asking
// (a program without a person answers Cancel), and both records are kept.
TEST_F(LockTest, AppendRecountsAfterAFailedRecordLock) {
    Peer holder([&](Peer &self) {
        if (!open(kShared) || KV_RLOCK(11) != -1) return 1;
        self.signal();
        ::usleep(300 * 1000);  // the append has counted and waits for byte 11
        const size_t headerLength = 32 * 2 + 33, recordLength = 10;
        std::string raw = " 88    11";
        raw.resize(recordLength, ' ');
        raw.push_back(0x1A);
        int fd = ::open(path().c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, raw.data(), raw.size(), headerLength + 10 * recordLength) != ssize_t(raw.size()))
            return 2;
        ::close(fd);
        self.wait();  // keeps byte 11 until the append is done
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    ASSERT_NE(open(kShared), 0);
    ui.answer = KVP_IDCANCEL;
    KV_APPENDBLANK();
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(KV_RECNO(), 12u);
    int32_t who = 6;
    KV_REPLACE("WHO", KV_VT_INT32, &who);
    KV_COMMIT();
    holder.signal();
    EXPECT_EQ(holder.join(), 0);
    KV_CLOSE();
    ASSERT_NE(open(kExclusive), 0);
    EXPECT_EQ(KV_RECCOUNT(), 12);
    KV_GO(11);
    EXPECT_EQ(KV_GETINTEGER("WHO"), 88);
    KV_GO(12);
    EXPECT_EQ(KV_GETINTEGER("WHO"), 6);
}

TEST_F(LockTest, LockListHoldsExplicitLocks) {
    ASSERT_NE(open(kShared), 0);
    EXPECT_EQ(KV_RLOCK(7), -1);
    EXPECT_EQ(KV_RLOCK(9), -1);
    EXPECT_EQ(KV_RLOCK(7), -1);  // already held: counted once
    EXPECT_EQ(KV_LOCKED(7), -1);
    EXPECT_EQ(KV_LOCKED(9), -1);
    EXPECT_EQ(KV_LOCKED(8), 0);
    EXPECT_EQ(KV_LOCKCOUNT(), 2);
    uint32_t list[4] = {};
    KV_DBRLOCKLIST(list);
    EXPECT_EQ(list[0], 7u);
    EXPECT_EQ(list[1], 9u);
    KV_UNLOCK(7);
    EXPECT_EQ(KV_LOCKCOUNT(), 1);
    EXPECT_EQ(KV_LOCKED(7), 0);
    KV_RLOCK(0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_RECNO);
    KV_UNLOCK(0);
    EXPECT_EQ(KV_LOCKCOUNT(), 0);
    EXPECT_EQ(area()->lockListHead, nullptr);
}

TEST_F(LockTest, LockListStopsAtTheEndOfWritableMemory) {
    ASSERT_NE(open(kShared), 0);
    for (uint32_t record : {2u, 4u, 6u}) ASSERT_EQ(KV_RLOCK(record), -1);
    // Room for two entries, then a page that cannot be written.
    const long page = sysconf(_SC_PAGESIZE);
    void *pages = mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char *>(pages) + page, size_t(page), PROT_READ), 0);
    auto *list = reinterpret_cast<uint32_t *>(static_cast<char *>(pages) + page) - 2;
    KV_DBRLOCKLIST(list);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    KV_DBRLOCKLIST(nullptr);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    munmap(pages, size_t(2 * page));
    EXPECT_EQ(KV_LOCKCOUNT(), 3) << "the locks are kept";
}

TEST_F(LockTest, ExclusiveTablesLockAtOnce) {
    ASSERT_NE(open(kExclusive), 0);
    EXPECT_EQ(KV_FLOCK(), -1);
    EXPECT_EQ(KV_RLOCK(3), -1);
    EXPECT_EQ(KV_LOCKCOUNT(), 0);
    EXPECT_EQ(area()->lockListHead, nullptr);
}

TEST_F(LockTest, CommitWaitingForALockAsksAndGivesUpOnCancel) {
    Peer holder([&](Peer &self) {
        if (!open(kShared) || KV_RLOCK(4) != -1) return 1;
        self.signal();
        self.wait();
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    ASSERT_NE(open(kShared), 0);
    KV_GO(4);
    KV_REPLACE("WHO", KV_VT_CHAR, "77");
    ui.answer = KVP_IDCANCEL;
    KV_GO(1);  // leaving the record commits it
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Data Driver Lock Violation");
    EXPECT_EQ(ui.boxes[0].text, "Error: 6240\nWaiting for lock. Press ENTER to retry.");
    EXPECT_EQ(KV_ERRORTEST(), KVE_LOCK);

    // Without boxes nobody can answer: the commit gives up at once.
    KV_GO(4);
    KV_REPLACE("WHO", KV_VT_CHAR, "78");
    KV_ERRORLEVEL(0);
    KV_GO(1);
    KV_ERRORLEVEL(2);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(KV_ERRORTEST(), KVE_LOCK);
    holder.signal();
    EXPECT_EQ(holder.join(), 0);

    KV_GO(4);
    EXPECT_STREQ(KV_GETTRIMSTRING("WHO"), "") << "a refused commit wrote the record";
}

TEST_F(LockTest, CommitRetriesWhenAskedAndWritesOnceFree) {
    Peer holder([&](Peer &self) {
        if (!open(kShared) || KV_RLOCK(4) != -1) return 1;
        self.signal();
        self.wait();  // until the first prompt was answered
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    ASSERT_NE(open(kShared), 0);
    KV_GO(4);
    int32_t who = 9;
    KV_REPLACE("WHO", KV_VT_INT32, &who);
    // The handler answers OK and lets the holder go at the first prompt.
    struct Context {
        Peer *holder;
        int prompts = 0;
    } context{&holder};
    KVP_UI_HANDLER handler{
        [](void *c, KVP_HWND, const char *, const char *, uint16_t) {
            auto *ctx = static_cast<Context *>(c);
            if (ctx->prompts++ == 0) {
                ctx->holder->signal();
                ctx->holder->join();
            }
            return int(KVP_IDOK);
        },
        [](void *, uint16_t) {}, &context};
    kvp_set_ui_handler(&handler);
    KV_COMMIT();
    kvp_set_ui_handler(nullptr);
    EXPECT_EQ(context.prompts, 1);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSE();
    ASSERT_NE(open(kExclusive), 0);
    KV_GO(4);
    EXPECT_EQ(KV_GETINTEGER("WHO"), 9);
}

}  // namespace
