// However a run ends, every case file is whole: a signal at any call of a
// rewrite, a call that fails on a new or a rewritten file, a directory that
// may not be read, a file system whose daemon only a file's own sync reaches.
// Faults and signals are made with strace's injection, at the very call of
// the case file that a first, traced run of the same case showed.
#include "harness.h"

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
using harness::files;
using harness::row;
using harness::run_options;

namespace {

// LeakSanitizer cannot run under ptrace: a sanitizer build's leak check is
// off for the runs under strace.
const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";

#define NEEDS_STRACE()                                                                             \
    do {                                                                                           \
        POSIX_ONLY("strace");                                                                      \
        if (!harness::have_program("strace"))                                                      \
            GTEST_SKIP() << "needs strace";                                                        \
    } while (false)

// A call the tool made: its name as strace gives it, its number among the
// calls of that name (from 1), and the line strace wrote.
struct call {
    std::string name;
    int nth;
    std::string line;
};

// The calls of a run, as strace saw them.
std::vector<call> calls_of(const fs::path &dir, const files &before, const std::string &input,
                           const std::vector<std::string> &strace_args = {})
{
    harness::scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    harness::plant(dir, before);
    run_options o;
    o.input = input;
    o.command = {"strace", "-qqq", "-o", log};
    o.env.push_back(no_leak_check);
    o.command.insert(o.command.end(), strace_args.begin(), strace_args.end());
    o.command.insert(o.command.end(), harness::tool().command.begin(),
                     harness::tool().command.end());
    const auto res = harness::run(dir, o);
    EXPECT_EQ(res.status, 0) << res.err;
    std::ifstream in(log);
    std::vector<call> got;
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        const auto paren = line.find('(');
        if (paren == std::string::npos || line.compare(0, 3, "+++") == 0)
            continue;
        const std::string name = line.substr(0, paren);
        got.push_back({name, ++seen[name], line});
    }
    return got;
}

// The calls from the exclusive create of `file` to its close.
std::vector<call> calls_of_file(const std::vector<call> &all, const std::string &file)
{
    std::vector<call> window;
    bool open = false;
    for (const call &c : all) {
        if (!open && c.name == "openat" && c.line.find("\"" + file + "\"") != std::string::npos)
            open = true;
        if (!open || c.line.find("(0,") != std::string::npos)
            continue; // standard input's own calls
        window.push_back(c);
        if (c.line.compare(0, 8, "close(1)") == 0)
            break;
    }
    return window;
}

// Runs the tool with strace's `inject` at the call `c`; the calls named in
// `traced` (with `c`'s) go to `log`.
run_options injected(const call &c, const std::string &what, const std::string &log = "/dev/null",
                     const std::string &traced = "")
{
    run_options o;
    const std::string trace = traced.empty() ? c.name : c.name + "," + traced;
    o.command = {"strace", "-qqq",
                 "-o",     log,
                 "-e",     "trace=" + trace,
                 "-e",     "inject=" + c.name + ":" + what + ":when=" + std::to_string(c.nth)};
    o.env.push_back(no_leak_check);
    o.command.insert(o.command.end(), harness::tool().command.begin(),
                     harness::tool().command.end());
    return o;
}

const files old_long = {{".1.in", "12345\n"}, {".1.out", "99999\n"}};
const files old_short = {{".1.in", "1\n"}, {".1.out", "1\n"}};

// The name of a table's case whose row has a member `name`.
inline constexpr auto row_name = [](const auto &row) { return std::string(row.param.name); };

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

// A call that fails, at .1.in, on a new, a rewritten (shrinking) and a
// growing file: the message, the status and every file's bytes. A reported
// file is its old content or empty; a failure of the durability after the
// files were complete is told as `case files`, the files whole.
struct failing_call {
    const char *name; // the row
    const char *call; // the strace name of the call
    int nth; // which of its calls (from 1): within .1.in's window, or the run's
    bool whole_run;
    bool rewrite;
    files written;
    std::string err;
    int status;
    // A call on the file (descriptor 1) that must succeed after the failed
    // one: the way around it, when the failure is not the file's.
    const char *then = nullptr;
    // Old files that grow (old_short, input "1 7000") rather than shrink.
    bool grows = false;
    // The errno value the call fails with.
    const char *error = "EIO";
};

void PrintTo(const failing_call &f, std::ostream *os)
{
    *os << f.name;
}

class PosixFailures : public testing::TestWithParam<failing_call> {};

// The calls of ext4's way to the storage: a rewrite makes them only there.
bool ext4_call(const std::string &call)
{
    return call == "fcntl" || call == "sync_file_range" || call == "utimensat" || call == "fsync" ||
        call == "pwrite64" || call == "fstatfs";
}

TEST_P(PosixFailures, ReportedFileIsOldOrEmpty)
{
    NEEDS_STRACE();
    const failing_call &f = GetParam();
    std::string base;
    if (ext4_call(f.call)) {
        base = harness::ext4_base();
        NEEDS_EXT4(base);
    }
    const files before = f.grows ? old_short : f.rewrite ? old_long : files{};
    const std::string input = f.grows ? "1 7000" : "1 7";
    harness::scratch probe(base.empty() ? nullptr : base.c_str());
    const auto all = calls_of(probe.path(), before, input);
    std::vector<call> matching;
    for (const call &c : f.whole_run ? all : calls_of_file(all, ".1.in"))
        if (c.name == f.call)
            matching.push_back(c);
    ASSERT_GE(static_cast<int>(matching.size()), f.nth) << "no such call: " << f.call;
    harness::scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    run_options o =
        injected(matching[static_cast<std::size_t>(f.nth - 1)], std::string("error=") + f.error,
                 f.then != nullptr ? log : "/dev/null", f.then != nullptr ? f.then : "");
    o.scratch_base = base;
    harness::check({f.name, input, before, f.written, f.err, f.status}, o);
    if (f.then == nullptr)
        return;
    const std::string failing = std::string(f.call) + "(";
    const std::string after = std::string(f.then) + "(1"; // then ")" or ","
    std::ifstream in(log);
    bool failed = false;
    bool followed = false;
    for (std::string line; std::getline(in, line) && !followed;) {
        if (line.compare(0, failing.size(), failing) == 0 &&
            line.find("(INJECTED)") != std::string::npos)
            failed = true;
        else if (failed && line.compare(0, after.size(), after) == 0 &&
                 (line[after.size()] == ')' || line[after.size()] == ','))
            followed = line.size() > 3 && line.compare(line.size() - 4, 4, " = 0") == 0;
    }
    EXPECT_TRUE(failed) << "no failed " << f.call;
    EXPECT_TRUE(followed) << "no " << f.then << "(1) = 0 after the failed " << f.call;
}

const std::string eio_in = "casegen: .1.in: Input/output error\n";
const std::string eio_files = "casegen: case files: Input/output error\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Injected, PosixFailures, testing::Values(
    failing_call{"NewOpen", "openat", 1, false, false, {{".1.out", "4\n"}}, eio_in, 1},
    failing_call{"NewWrite", "write", 1, false, false, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    failing_call{"NewClose", "close", 1, false, false, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    failing_call{"RewriteSecondOpen", "openat", 2, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    failing_call{"RewriteFstat", "newfstatat", 1, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    // Nothing reached the file: its old content stays.
    failing_call{"RewriteWrite", "write", 1, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    // The new line over the old tail: cut to empty.
    failing_call{"RewriteFtruncate", "ftruncate", 1, false, true, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    // No descriptor to keep: the file is synced on its own instead.
    failing_call{"RewriteKeepDescriptor", "fcntl", 1, false, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0, "fdatasync"},
    failing_call{"RewriteClose", "close", 1, false, true, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    // The durability, started a batch at a time and waited for at the end:
    // every file whole, the run failed.
    failing_call{"RewriteWriteOutStart", "sync_file_range", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1},
    failing_call{"RewriteWriteOutWait", "sync_file_range", 3, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1},
    failing_call{"RewriteFinalTimes", "utimensat", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1},
    failing_call{"RewriteFinalFsync", "fsync", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1},
    // The deferred failure told in its own words.
    failing_call{"RewriteFinalFsyncNoSpace", "fsync", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}},
                 "casegen: case files: No space left on device\n", 1, nullptr, false, "ENOSPC"},
    // The file system not known: each file synced on its own, the sure way.
    failing_call{"RewriteFileSystemUnknown", "fstatfs", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0, "fdatasync"},
    // Growing: extended first, the line written once a commit holds the size.
    // The extension fails: nothing changed.
    failing_call{"GrowExtend", "ftruncate", 1, false, true, {{".1.in", "1\n"}, {".1.out", "3500\n"}}, eio_in, 1, nullptr, true},
    // No descriptor to keep it waiting: its size committed at once instead.
    failing_call{"GrowKeepDescriptor", "fcntl", 1, false, true, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, "", 0, "fsync", true},
    // The commit of the sizes fails: both cut back to their old lines.
    failing_call{"GrowCommit", "fsync", 1, true, true, old_short, eio_files, 1, nullptr, true},
    // The first line fails: that file cut back, the other one new.
    failing_call{"GrowLine", "pwrite64", 1, true, true, {{".1.in", "1\n"}, {".1.out", "3500\n"}}, eio_files, 1, nullptr, true},
    failing_call{"GrowFinalFsync", "fsync", 2, true, true, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, eio_files, 1, nullptr, true}
), row_name);
// clang-format on

// Every cut fails (a file that may not shrink): the files are reported, the
// failed cut to empty told as well, and what is left is the new line over
// the old tail, as the README warns.
class PosixFailedCut : public testing::TestWithParam<row> {};

TEST_P(PosixFailedCut, Told)
{
    NEEDS_STRACE();
    run_options o;
    o.command = {"strace",
                 "-qqq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "trace=ftruncate",
                 "-e",
                 "inject=ftruncate:error=EIO",
                 harness::tool().command.back()};
    o.env.push_back(no_leak_check);
    harness::check(GetParam(), o);
}

const std::string eio_both =
    "casegen: .1.in: Input/output error\ncasegen: .1.out: Input/output error\n";
const files cut_failed = {{".1.in", "7\n345\n"}, {".1.out", "4\n999\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Injected, PosixFailedCut, testing::Values(
    row{"FailedCut", "1 7", old_long, cut_failed, eio_both + eio_files, 1},
    // The run ends early, at a bad value: the failed cut is still told.
    row{"FailedCutThenBadValue", "2 7 x", old_long, cut_failed,
        eio_both + "casegen: case 2: not an integer: x\n" + eio_files, 1}
), row_name);
// clang-format on

// Under a low limit on open descriptors the batch of kept ones is waited for
// sooner: still no sync of its own for any file on ext4, one fsync at the end.
TEST(PosixDescriptors, LowLimitStillOneFlush)
{
    NEEDS_STRACE();
    const std::string ext4 = harness::ext4_base();
    NEEDS_EXT4(ext4);
    harness::scratch dir(ext4.c_str());
    harness::plant(dir.path(), harness::counting(10));
    harness::scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    run_options o;
    o.input = "10 11 12 13 14 15 16 17 18 19 20";
    o.command = {"strace",  "-qqq",       "-o",
                 log,       "-e",         "trace=fdatasync,fsync",
                 "prlimit", "--nofile=6", harness::tool().command.back()};
    o.env.push_back(no_leak_check);
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    std::ifstream trace(log);
    std::stringstream calls;
    calls << trace.rdbuf();
    EXPECT_EQ(calls.str().find("fdatasync"), std::string::npos) << calls.str();
    EXPECT_EQ(calls.str().rfind("fsync(", 0), 0U) << calls.str();
    files want;
    for (int i = 1; i <= 10; ++i) {
        want["." + std::to_string(i) + ".in"] = std::to_string(10 + i) + "\n";
        want["." + std::to_string(i) + ".out"] = std::to_string((11 + i) / 2) + "\n";
    }
    EXPECT_EQ(harness::snapshot(dir.path()), want);
}

// A write refused part-way by a file-size limit in bytes: the part written
// is cut, so no file holds a plausible wrong value (the new digits over the
// old ones), neither a rewritten nor a new file. An old file that would grow
// past the limit is refused before a byte of it changes.
// clang-format off
class PosixPartialWrite : public testing::TestWithParam<std::pair<row, long long>> {};

TEST_P(PosixPartialWrite, CutToEmpty)
{
    POSIX_ONLY("a file-size limit in bytes");
    run_options o;
    o.file_size_limit = GetParam().second;
    harness::check(GetParam().first, o);
}

INSTANTIATE_TEST_SUITE_P(FileSize, PosixPartialWrite, testing::Values(
    std::pair{row{"OneByteOverALongerValue", "1 12", {{".1.in", "999\n"}}, {{".1.in", ""}, {".1.out", ""}},
                  "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n", 1}, 1LL},
    std::pair{row{"ThreeBytesOfSeven", "1 1234567", {{".1.in", "98765\n"}}, {{".1.in", "98765\n"}, {".1.out", ""}},
                  "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n", 1}, 3LL}),
    [](const auto &p) { return p.param.first.name; });
// clang-format on

// Runs the tool as another user (nobody) when the tests run as root, in
// `dir`, whose mode is then `mode`; gives the directory back its mode 0700
// and returns the run.
harness::result run_in_mode(const fs::path &dir, fs::perms mode, const std::string &input,
                            const harness::public_copy &copy)
{
    run_options o;
    o.input = input;
    if (geteuid() == 0) {
        o.command = copy.command();
        o.unprivileged = true;
    }
    fs::permissions(dir, mode);
    auto res = harness::run(dir, o);
    fs::permissions(dir, fs::perms::owner_all);
    return res;
}

// Files of another user's: nobody's when the tests run as root.
void hand_over(const fs::path &file)
{
    if (geteuid() != 0)
        return;
    passwd entry{};
    passwd *pw = nullptr;
    std::vector<char> buf(16384);
    ASSERT_EQ(getpwnam_r("nobody", &entry, buf.data(), buf.size(), &pw), 0);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(file.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

// A directory that may be written and searched but not read: the run needs
// no listing, nor the directory opened, to rewrite files durably.
TEST(PosixDirectory, WritableButNotReadable)
{
    POSIX_ONLY("POSIX modes");
    const harness::public_copy copy;
    harness::scratch dir;
    harness::plant(dir.path(), old_long);
    for (const char *name : {".1.in", ".1.out"})
        fs::permissions(dir.path() / name, fs::perms(0666));
    const auto res = run_in_mode(dir.path(), fs::perms(0333), "1 7", copy);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "4\n"}}));
}

// An old file that its user may write but not read (mode 0200) is rewritten.
TEST(PosixDirectory, WriteOnlyOldFileRewritten)
{
    POSIX_ONLY("POSIX modes");
    const harness::public_copy copy;
    harness::scratch dir;
    harness::plant(dir.path(), old_long);
    for (const char *name : {".1.in", ".1.out"}) {
        hand_over(dir.path() / name);
        fs::permissions(dir.path() / name, fs::perms(0200));
    }
    const auto res = run_in_mode(dir.path(), fs::perms(0777), "1 7", copy);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    for (const char *name : {".1.in", ".1.out"})
        fs::permissions(dir.path() / name, fs::perms(0600));
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "4\n"}}));
}

// Standard error closed, over old files on ext4, whose descriptors are
// kept for their write-out: none of them may take descriptor 2, where the
// report of the bad value would then go into a case file.
TEST(PosixDescriptors, KeptNeverOnStandardError)
{
    POSIX_ONLY("descriptors");
    const std::string base = harness::ext4_base();
    NEEDS_EXT4(base);
    run_options o;
    o.stderr_closed = true;
    o.scratch_base = base;
    harness::check(
        {"StandardErrorClosed", "2 7 x", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 1},
        o);
}

// A dangling link whose target may not be created, in a directory that may
// not be written: the open's own reason is told, not that of the check that
// follows it (the target is missing).
TEST(PosixDirectory, DanglingLinkIntoAReadOnlyDirectory)
{
    POSIX_ONLY("POSIX modes");
    const harness::public_copy copy;
    harness::scratch dir;
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms(0555));
    fs::create_symlink("locked/target", dir.path() / ".1.in");
    const auto res = run_in_mode(dir.path(), fs::perms(0777), "1 7", copy);
    fs::permissions(dir.path() / "locked", fs::perms(0700));
    EXPECT_EQ(res.err, "casegen: .1.in: Permission denied\n");
    EXPECT_EQ(res.status, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "locked" / "target"));
    std::ifstream out(dir.path() / ".1.out");
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_EQ(text.str(), "4\n");
}

// What an existing name can be besides a regular file of its own.
TEST(PosixExistingNames, DanglingLinkWrittenThrough)
{
    POSIX_ONLY("symbolic links");
    harness::scratch dir;
    fs::create_symlink("target", dir.path() / ".1.in");
    run_options o;
    o.input = "1 7";
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".1.in"));
    std::ifstream target(dir.path() / "target");
    std::stringstream text;
    text << target.rdbuf();
    EXPECT_EQ(text.str(), "7\n");
}

// Two case names of one file that grows (hard links): the later line is the
// one it holds, as after two shell redirections, although on ext4 the first
// one's line waits for a commit of its new size.
TEST(PosixExistingNames, HardLinkedGrowingFiles)
{
    POSIX_ONLY("hard links");
    // On ext4 where there is one: the grown files' lines wait there.
    const std::string base = harness::ext4_base();
    harness::scratch dir(base.empty() ? nullptr : base.c_str());
    harness::plant(dir.path(), {{".1.in", "1\n"}});
    fs::create_hard_link(dir.path() / ".1.in", dir.path() / ".1.out");
    run_options o;
    o.input = "1 7000";
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(fs::hard_link_count(dir.path() / ".1.in"), 2U);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "3500\n"}, {".1.out", "3500\n"}}));
}

// A FIFO of a case name, with a reader, on the directory's own file system:
// it gets the line, and no sync or cut, which it has not.
TEST(PosixExistingNames, FifoWithAReader)
{
    POSIX_ONLY("FIFOs");
    harness::scratch dir;
    const auto fifo = dir.path() / ".1.in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    run_options o;
    o.input = "1 7";
    const auto res = harness::run(dir.path(), o);
    char got[16] = {};
    const ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "7\n");
    fs::remove(fifo);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.out", "4\n"}}));
}

// A FIFO whose reader is slow, its pipe full when the tool writes: the write
// waits for the reader, as a shell's redirection would, and does not fail.
TEST(PosixExistingNames, FullFifoWaitedFor)
{
    POSIX_ONLY("FIFOs");
    harness::scratch dir;
    const auto fifo = dir.path() / ".1.in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n = 0; (n = write(filler, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    close(filler);
    std::string got;
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int blocking = fcntl(reader, F_SETFL, 0);
        char buf[4096];
        for (ssize_t n = 0; blocking == 0 && (n = read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    run_options o;
    o.input = "1 7";
    const auto res = harness::run(dir.path(), o);
    drain.join();
    close(reader);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(got.size(), filled + 2);
    EXPECT_EQ(got.substr(got.size() < 2 ? 0 : got.size() - 2), "7\n");
    fs::remove(fifo);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.out", "4\n"}}));
}

// An old case file on which another program holds a read lease: the open
// for writing waits until the lease is given up (the holder is told), and
// does not fail.
TEST(PosixExistingNames, LeaseWaitedFor)
{
    POSIX_ONLY("leases");
    harness::scratch dir;
    harness::plant(dir.path(), old_long);
    const auto name = dir.path() / ".1.in";
    const int holder = open(name.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    const auto sigio = std::signal(SIGIO, SIG_IGN); // the lease's break notice
    if (fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        close(holder);
        (void)std::signal(SIGIO, sigio);
        GTEST_SKIP() << "no lease: " << std::strerror(errno);
    }
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)fcntl(holder, F_SETLEASE, F_UNLCK);
    });
    run_options o;
    o.input = "1 7";
    const auto res = harness::run(dir.path(), o);
    release.join();
    close(holder);
    (void)std::signal(SIGIO, sigio);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "7\n"}, {".1.out", "4\n"}}));
}

// The everyday run: the input file lies beside old case files. It is not one
// of them (same device, another inode), so every one is rewritten.
TEST(PosixExistingNames, InputBesideOldCaseFiles)
{
    POSIX_ONLY("file identities");
    run_options o;
    o.in = harness::source::named;
    o.input_path = "cases.txt";
    harness::check({"InputBeside",
                    "",
                    {{"cases.txt", "2 7 8\n"}, {".1.in", "12345\n"}, {".2.out", "0\n"}},
                    {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
                    "",
                    0},
                   o);
}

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
        std::vector<std::string> args;
        if (store_fails)
            args = {"strace",
                    "-f",
                    "-qqq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "trace=fsync,fdatasync",
                    "-e",
                    "inject=fsync,fdatasync:error=EIO"};
        args.insert(args.end(), {"disorderfs", "-f", "-q", back_.string(), mnt_.string()});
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
    const auto all = calls_of(dir.path(), {}, "3 7 8 9", {"-e", "trace=fdatasync,fsync,openat"});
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
    std::ifstream a(fuse.back() / "a");
    std::stringstream text;
    text << a.rdbuf();
    EXPECT_EQ(text.str(), "7\n");
}

// The daemon's store fails to sync: the tool hears of it from its own
// fdatasync, reports the file and cuts it.
TEST(PosixFuse, FailingStoreReported)
{
    NEEDS_STRACE();
    harness::scratch base;
    const fuse_mount fuse(base.path(), true);
    NEEDS_FUSE(fuse);
    harness::scratch dir;
    harness::plant(fuse.back(), {{"a", "12345\n"}});
    fs::create_symlink(fuse.mnt() / "a", dir.path() / ".1.in");
    run_options o;
    o.input = "1 7";
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.err, "casegen: .1.in: Input/output error\n");
    EXPECT_EQ(res.status, 1);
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
    harness::scratch dir;
    harness::plant(fuse.back(), {{"a", "12345\n"}, {"b", "99\n"}});
    fs::create_symlink(fuse.mnt() / "a", dir.path() / ".1.in");
    fs::create_symlink(fuse.mnt() / "b", dir.path() / ".1.out");
    harness::scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    run_options o;
    o.input = "1 7";
    // The limit is the tool's alone (prlimit), not strace's, which writes its log.
    o.command = {"strace",
                 "-qqq",
                 "-o",
                 log,
                 "-e",
                 "trace=fdatasync,fsync,sync_file_range",
                 "-e",
                 "signal=none",
                 "prlimit",
                 "--fsize=0",
                 harness::tool().command.back()};
    o.env.push_back(no_leak_check);
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.err, "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n");
    EXPECT_EQ(res.status, 1);
    std::ifstream trace(log);
    std::stringstream calls;
    calls << trace.rdbuf();
    EXPECT_EQ(calls.str(), "") << "a file whose write failed was synced";
    EXPECT_EQ(fs::file_size(fuse.back() / "a"), 6U);
    EXPECT_EQ(fs::file_size(fuse.back() / "b"), 3U);
}

} // namespace

// A file that holds its new line already is left alone: not written, so
// nothing of it to make durable, and its time stamps stay. One that differs
// in a byte or in its length is rewritten.
struct unchanged_row {
    row expect;
    std::vector<std::string> untouched; // the names whose modification time stays
};

void PrintTo(const unchanged_row &r, std::ostream *os)
{
    *os << r.expect.name;
}

class PosixUnchanged : public testing::TestWithParam<unchanged_row> {};

TEST_P(PosixUnchanged, LeftAloneOnlyWhenWhole)
{
    POSIX_ONLY("POSIX modification times");
    const unchanged_row &r = GetParam();
    harness::scratch dir;
    harness::plant(dir.path(), r.expect.before);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const auto &f : r.expect.before)
        fs::last_write_time(dir.path() / f.first, long_ago);
    run_options o;
    o.input = r.expect.input;
    const auto res = harness::run(dir.path(), o);
    EXPECT_EQ(res.err, r.expect.err);
    EXPECT_EQ(res.status, r.expect.status);
    EXPECT_EQ(harness::snapshot(dir.path()), r.expect.written);
    for (const auto &f : r.expect.before) {
        const bool kept = fs::last_write_time(dir.path() / f.first) == long_ago;
        const bool untouched =
            std::find(r.untouched.begin(), r.untouched.end(), f.first) != r.untouched.end();
        EXPECT_EQ(kept, untouched) << f.first;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rerun, PosixUnchanged, testing::Values(
    unchanged_row{{"SameValues", "2 5 -9223372036854775808",
                   {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "-9223372036854775808\n"}, {".2.out", "-4611686018427387903\n"}},
                   {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "-9223372036854775808\n"}, {".2.out", "-4611686018427387903\n"}}, "", 0},
                  {".1.in", ".1.out", ".2.in", ".2.out"}},
    // Same length, one byte apart: only the answer is the same.
    unchanged_row{{"SameLengthOtherValue", "1 6", {{".1.in", "5\n"}, {".1.out", "3\n"}},
                   {{".1.in", "6\n"}, {".1.out", "3\n"}}, "", 0},
                  {".1.out"}},
    // The new line with more after it, and the new line without its end.
    unchanged_row{{"LongerOrShorter", "1 5", {{".1.in", "5\n7\n"}, {".1.out", "3"}},
                   {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 0},
                  {}},
    // Leading zeros and a plus are not the normalised line.
    unchanged_row{{"NotNormalised", "1 +07", {{".1.in", "+07\n"}, {".1.out", "04\n"}},
                   {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0},
                  {}},
    // The same length, the digits matching but no line end where the line
    // has one; and 0, whose line is one digit.
    unchanged_row{{"LineEndCompared", "1 5", {{".1.in", "56"}, {".1.out", "3\n"}},
                   {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 0},
                  {".1.out"}},
    unchanged_row{{"Zero", "2 0 -1", {{".1.in", "0\n"}, {".1.out", "0\n"}, {".2.in", "-1\n"}, {".2.out", "1\n"}},
                   {{".1.in", "0\n"}, {".1.out", "0\n"}, {".2.in", "-1\n"}, {".2.out", "0\n"}}, "", 0},
                  {".1.in", ".1.out", ".2.in"}}
), harness::expect_name);
// clang-format on
