// A file system whose daemon only a file's own sync reaches (FUSE, served
// by disorderfs): each rewritten file synced on its own, and a failing store
// reported.
#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using harness::call;
using harness::calls_of;
using harness::row;
using harness::run_options;

namespace {

constexpr long fuse_magic = 0x65735546;

// A FUSE file system over a directory, served by disorderfs (a daemon that
// passes every call through to the directory), as root: optionally with
// each sync of the daemon's own files made to fail, as a failing backing
// store would.
class fuse_mount {
public:
    fuse_mount(const fs::path &base, bool store_fails) : back_(base / "back"), mnt_(base / "mnt")
    {
        fs::create_directory(back_);
        fs::create_directory(mnt_);
        std::vector<std::string> args = {"disorderfs", "-f", "-q", back_.string(), mnt_.string()};
        if (store_fails) {
            harness::strace_options s;
            s.follow = true;
            s.calls = "fsync,fdatasync";
            s.injections = {"fsync,fdatasync:error=EIO"};
            args = harness::strace_command(s, args);
        }
        daemon_ = fork();
        if (daemon_ == 0) {
            std::vector<char *> argv;
            argv.reserve(args.size() + 1);
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500 && !mounted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~fuse_mount()
    {
        if (mounted())
            (void)umount2(mnt_.c_str(), MNT_DETACH);
        if (daemon_ > 0) {
            int wstatus = 0;
            for (int i = 0; i < 300 && waitpid(daemon_, &wstatus, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(daemon_, &wstatus, WNOHANG) == 0) {
                kill(daemon_, SIGKILL);
                waitpid(daemon_, &wstatus, 0);
            }
        }
    }
    fuse_mount(const fuse_mount &) = delete;
    fuse_mount &operator=(const fuse_mount &) = delete;
    bool mounted() const
    {
        struct statfs s {};
        return statfs(mnt_.c_str(), &s) == 0 && static_cast<long>(s.f_type) == fuse_magic;
    }
    const fs::path &back() const
    {
        return back_;
    }
    const fs::path &mnt() const
    {
        return mnt_;
    }

private:
    fs::path back_;
    fs::path mnt_;
    pid_t daemon_ = -1;
};

#define NEEDS_FUSE(mount)                                                                          \
    do {                                                                                           \
        if (!(mount).mounted())                                                                    \
            GTEST_SKIP() << "needs root, /dev/fuse and disorderfs (and strace)";                   \
    } while (false)

// Rewritten files on FUSE get a sync each, which reaches the daemon; new
// files and files on the directory's own file system (ext4) none.
TEST(PosixFuse, EachRewrittenFileSyncedOnce)
{
    NEEDS_STRACE();
    const std::string ext4 = harness::ext4_base();
    NEEDS_EXT4(ext4);
    harness::scratch base;
    const fuse_mount fuse(base.path(), false);
    NEEDS_FUSE(fuse);
    harness::scratch dir(ext4.c_str());
    harness::plant(fuse.back(), {{"a", "12345\n"}, {"b", "1\n"}});
    fs::create_symlink(fuse.mnt() / "a", dir.path() / ".1.in");
    fs::create_symlink(fuse.mnt() / "b", dir.path() / ".2.out");
    harness::plant(dir.path(), {{".1.out", "old\n"}});
    harness::strace_options trace;
    trace.calls = "fdatasync,fsync,openat";
    const auto all = calls_of(dir.path(), {}, "3 7 8 9", trace);
    std::string synced;
    std::string opened;
    for (const call &c : all) {
        if (c.name == "openat" && c.line.find("\".") != std::string::npos)
            opened = c.line.substr(c.line.find('"'),
                                   c.line.find('"', c.line.find('"') + 1) - c.line.find('"') + 1);
        else if (c.name == "fdatasync")
            synced += opened + " ";
        else if (c.name == "fsync")
            synced += "fsync ";
    }
    // On FUSE, the shrinking .1.in twice (its new line before the cut, then
    // the cut) and .2.out, of the same length, once; .1.out's (on the
    // directory's own file system) the one fsync at the end; the new files
    // none.
    EXPECT_EQ(synced, "\".1.in\" \".1.in\" \".2.out\" fsync ");
    EXPECT_EQ(harness::file_text(fuse.back() / "a"), "7\n");
}

// The daemon's store fails to sync: the tool hears of it from its own
// fdatasync, reports the file and cuts it.
TEST(PosixFuse, FailingStoreReported)
{
    NEEDS_STRACE();
    harness::scratch base;
    const fuse_mount fuse(base.path(), true);
    NEEDS_FUSE(fuse);
    harness::plant(fuse.back(), {{"a", "12345\n"}});
    harness::check(row{"FailingStore",
                       "1 7",
                       {{".1.in", harness::link_to((fuse.mnt() / "a").string())}},
                       {{".1.out", "4\n"}},
                       "casegen: .1.in: Input/output error\n",
                       1});
    EXPECT_EQ(fs::file_size(fuse.back() / "a"), 0U);
}

// Old files on FUSE under a file-size limit of 0: the writes fail, and no
// sync after them may hide that.
TEST(PosixFuse, NoSyncAfterAFailedWrite)
{
    NEEDS_STRACE();
    harness::scratch base;
    const fuse_mount fuse(base.path(), false);
    NEEDS_FUSE(fuse);
    harness::plant(fuse.back(), {{"a", "12345\n"}, {"b", "99\n"}});
    harness::scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    run_options o;
    o.strace = harness::strace_options{};
    o.strace->log = log;
    o.strace->calls = "fdatasync,fsync,sync_file_range";
    o.strace->more = {"-e", "signal=none"};
    // The limit is the tool's alone (prlimit), not strace's, which writes its log.
    o.strace->between = {"prlimit", "--fsize=0"};
    harness::check(row{"NoSyncAfterAFailedWrite",
                       "1 7",
                       {{".1.in", harness::link_to((fuse.mnt() / "a").string())},
                        {".1.out", harness::link_to((fuse.mnt() / "b").string())}},
                       {},
                       "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n",
                       1}
                       .with(o));
    EXPECT_EQ(harness::file_text(log), "") << "a file whose write failed was synced";
    EXPECT_EQ(fs::file_size(fuse.back() / "a"), 6U);
    EXPECT_EQ(fs::file_size(fuse.back() / "b"), 3U);
}

} // namespace
