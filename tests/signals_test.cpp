// A terminating signal at any call of a rewrite, or while the tool waits:
// every case file is whole, and the run ends by the signal.
#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using harness::call;
using harness::calls_of;
using harness::calls_of_file;
using harness::files;
using harness::injected;
using harness::no_leak_check;
using harness::old_long;
using harness::old_short;
using harness::row_name;
using harness::run_options;

namespace {

struct signal_row {
    const char *name;
    int sig; // cppcheck-suppress unusedStructMember ; read through GetParam()
};

void PrintTo(const signal_row &s, std::ostream *os)
{
    *os << s.name;
}

class PosixSignals : public testing::TestWithParam<signal_row> {};

// The signal comes at each call of .1.in's shrinking rewrite: the file is
// completed, then the run ends by the signal, .1.out untouched.
TEST_P(PosixSignals, HeldUntilTheFileIsWhole)
{
    NEEDS_STRACE();
    const auto [label, sig] = GetParam();
    harness::scratch probe;
    const auto window = calls_of_file(calls_of(probe.path(), old_long, "1 7"), ".1.in");
    ASSERT_GE(window.size(), 5U) << "too few calls seen for .1.in";
    for (const call &c : window) {
        SCOPED_TRACE(c.line);
        run_options o = injected(c, std::string("signal=") + label);
        o.input = "1 7";
        harness::scratch dir;
        harness::plant(dir.path(), old_long);
        const auto res = harness::run(dir.path(), o);
        EXPECT_EQ(res.status, 128 + sig);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "99999\n"}}));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terminating, PosixSignals, testing::Values(
    signal_row{"SIGHUP", SIGHUP}, signal_row{"SIGINT", SIGINT}, signal_row{"SIGQUIT", SIGQUIT},
    signal_row{"SIGTERM", SIGTERM}, signal_row{"SIGALRM", SIGALRM}, signal_row{"SIGUSR1", SIGUSR1},
    signal_row{"SIGUSR2", SIGUSR2}, signal_row{"SIGXCPU", SIGXCPU}, signal_row{"SIGVTALRM", SIGVTALRM},
    signal_row{"SIGPROF", SIGPROF}),
    row_name);
// clang-format on

// A caught signal interrupts a call of .1.in's window, which fails with
// EINTR, as on a FUSE store that honours interrupts (SA_RESTART does not undo
// that): the call is made again, the file completed, and the run ends by
// the signal.
struct interrupted_call {
    const char *name;
    const char *call; // the strace name of the call
    bool ext4; // one of ext4's way to the storage
    bool grows; // over old_short, input "1 7000"; else over old_long, "1 7"
    files written;
};

void PrintTo(const interrupted_call &c, std::ostream *os)
{
    *os << c.name;
}

class PosixInterrupted : public testing::TestWithParam<interrupted_call> {};

TEST_P(PosixInterrupted, CallMadeAgain)
{
    NEEDS_STRACE();
    const interrupted_call &c = GetParam();
    std::string base;
    if (c.ext4) {
        base = harness::ext4_base();
        NEEDS_EXT4(base);
    }
    const files before = c.grows ? old_short : old_long;
    const std::string input = c.grows ? "1 7000" : "1 7";
    harness::scratch probe(base.empty() ? nullptr : base.c_str());
    const auto all = calls_of(probe.path(), before, input);
    const auto at =
        std::find_if(all.begin(), all.end(), [&](const call &k) { return k.name == c.call; });
    ASSERT_NE(at, all.end()) << "no such call: " << c.call;
    run_options o = injected(*at, "error=EINTR:signal=SIGTERM");
    o.scratch_base = base;
    harness::check({c.name, input, before, c.written, "", 128 + SIGTERM}, o);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Eintr, PosixInterrupted, testing::Values(
    interrupted_call{"Write", "write", false, false, {{".1.in", "7\n"}, {".1.out", "99999\n"}}},
    interrupted_call{"Cut", "ftruncate", false, false, {{".1.in", "7\n"}, {".1.out", "99999\n"}}},
    interrupted_call{"Extension", "ftruncate", false, true, {{".1.in", "7000\n"}, {".1.out", "1\n"}}},
    // The grown files' commit and lines come at the end, once both files wait.
    interrupted_call{"Commit", "fsync", true, true, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}},
    interrupted_call{"GrownLine", "pwrite64", true, true, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}}
), row_name);
// clang-format on

// Two signals within one file's window: the file is still whole, and the
// first ends the run.
TEST(PosixSignalsTwice, SecondDoesNotCutTheFileShort)
{
    NEEDS_STRACE();
    harness::scratch dir;
    harness::plant(dir.path(), old_long);
    run_options o;
    o.input = "1 7";
    o.command = {"strace", "-qqq",
                 "-o",     "/dev/null",
                 "-e",     "trace=write,ftruncate",
                 "-e",     "inject=write:signal=SIGTERM:when=1",
                 "-e",     "inject=ftruncate:signal=SIGINT:when=1"};
    o.env.push_back(no_leak_check);
    o.command.insert(o.command.end(), harness::tool().command.begin(),
                     harness::tool().command.end());
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.status, 128 + SIGTERM);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "99999\n"}}));
}

// A signal ignored from the start (nohup) stays ignored: the run goes on.
TEST(PosixSignalsIgnored, StayIgnored)
{
    NEEDS_STRACE();
    harness::scratch dir;
    harness::plant(dir.path(), old_long);
    run_options o;
    o.input = "1 7";
    o.command = {"sh", "-c",
                 "trap '' INT; exec strace -qqq -o /dev/null -e trace=write "
                 "-e inject=write:signal=SIGINT:when=1 \"$0\"",
                 harness::tool().command.back()};
    o.env.push_back(no_leak_check);
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "4\n"}}));
}

// How a run that got SIGINT while it waited ended.
struct interrupted {
    bool ended; // within 5 s of the signal; killed otherwise
    std::chrono::steady_clock::duration took;
    int wstatus;
};

// Runs the tool in `dir` on a pipe that gets `typed` and stays open, and
// sends SIGINT once `waits` says it is waiting (polled with the tool's pid).
interrupted interrupt_while(const fs::path &dir, const std::string &typed,
                            const std::function<bool(pid_t)> &waits)
{
    interrupted r{false, {}, 0};
    int feed[2];
    if (pipe(feed) != 0)
        return r;
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(feed[0], 0) != 0)
            _exit(126);
        close(feed[0]);
        close(feed[1]);
        const std::string tool = harness::tool().command.back();
        execl(tool.c_str(), tool.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    EXPECT_EQ(write(feed[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waits(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // now in the wait itself
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    pid_t done = 0;
    while ((done = waitpid(pid, &r.wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.took = std::chrono::steady_clock::now() - sent;
    r.ended = done == pid;
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &r.wstatus, 0);
    }
    close(feed[1]);
    return r;
}

void expect_ended_by_sigint(const interrupted &r)
{
    EXPECT_TRUE(r.ended) << "still waiting 5 s after SIGINT";
    EXPECT_LT(r.took, std::chrono::seconds(1));
    ASSERT_TRUE(WIFSIGNALED(r.wstatus));
    EXPECT_EQ(128 + WTERMSIG(r.wstatus), 130);
}

// Ctrl-C while the tool waits on a pipe for the next value: it ends at once,
// by the signal, with the files of case 1 whole and nothing of case 2.
TEST(PosixSignalsWaiting, InterruptEndsAnInputWaitAtOnce)
{
    POSIX_ONLY("signals");
    harness::scratch dir;
    const auto r = interrupt_while(
        dir.path(), "2 5\n", [&](pid_t) { return harness::snapshot(dir.path()).size() >= 2; });
    expect_ended_by_sigint(r);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "5\n"}, {".1.out", "3\n"}}));
}

// Ctrl-C while the tool waits for the third value, over old files that grow:
// the first two cases' files hold their new lines, although on ext4 those
// were still waiting for the commit of their new sizes; the third case's
// files are untouched.
TEST(PosixSignalsWaiting, InterruptCompletesGrownFiles)
{
    POSIX_ONLY("signals");
    // On ext4 where there is one: the grown files' lines wait there.
    const std::string base = harness::ext4_base();
    harness::scratch dir(base.empty() ? nullptr : base.c_str());
    const files old = {{".1.in", "1\n"},  {".1.out", "1\n"}, {".2.in", "1\n"},
                       {".2.out", "1\n"}, {".3.in", "1\n"},  {".3.out", "1\n"}};
    harness::plant(dir.path(), old);
    const auto in_read = [](pid_t pid) {
        std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
        long nr = -1;
        return calls >> nr && nr == SYS_read;
    };
    const auto r = interrupt_while(dir.path(), "3 7000 -8000\n", in_read);
    expect_ended_by_sigint(r);
    EXPECT_EQ(harness::snapshot(dir.path()),
              (files{{".1.in", "7000\n"},
                     {".1.out", "3500\n"},
                     {".2.in", "-8000\n"},
                     {".2.out", "-3999\n"},
                     {".3.in", "1\n"},
                     {".3.out", "1\n"}}));
}

// Ctrl-C while the open of an old case file waits (a FIFO that nobody
// reads): nothing of the file has changed yet, so the run ends at once too,
// rather than hold the signal for a file that may never open.
TEST(PosixSignalsWaiting, InterruptEndsAWaitingOpenAtOnce)
{
    POSIX_ONLY("FIFOs");
    harness::scratch dir;
    const auto fifo = dir.path() / ".1.in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In the open: its system call, as /proc tells it.
    const auto in_open = [](pid_t pid) {
        std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
        long nr = -1;
        return calls >> nr && nr == SYS_openat;
    };
    const auto r = interrupt_while(dir.path(), "1 5\n", in_open);
    expect_ended_by_sigint(r);
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);
    EXPECT_EQ(harness::snapshot(dir.path()), files{});
}

} // namespace
