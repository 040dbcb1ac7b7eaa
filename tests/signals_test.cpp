// A terminating signal at any call of a rewrite, or while the tool waits:
// every case file is whole, and the run ends by the signal.
#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/syscall.h>

namespace fs = std::filesystem;
using harness::files;
using harness::injection;
using harness::old_long;
using harness::old_short;
using harness::row;
using harness::row_name;
using harness::run_options;

namespace {

// The signal comes at each call of .1.in's shrinking rewrite: the file is
// completed, then the run ends by the signal, .1.out untouched.
class PosixSignals : public testing::TestWithParam<row> {};

TEST_P(PosixSignals, HeldUntilTheFileIsWhole)
{
    harness::check_injected(GetParam());
}

// The signal `name`, numbered `sig`, at each call of .1.in's window.
row terminated_by(const char *name, int sig)
{
    return row{name, "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "99999\n"}}, "", 128 + sig}
        .with(injection{std::string("signal=") + name});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terminating, PosixSignals, testing::Values(
    terminated_by("SIGHUP", SIGHUP), terminated_by("SIGINT", SIGINT), terminated_by("SIGQUIT", SIGQUIT),
    terminated_by("SIGTERM", SIGTERM), terminated_by("SIGALRM", SIGALRM), terminated_by("SIGUSR1", SIGUSR1),
    terminated_by("SIGUSR2", SIGUSR2), terminated_by("SIGXCPU", SIGXCPU), terminated_by("SIGVTALRM", SIGVTALRM),
    terminated_by("SIGPROF", SIGPROF)),
    row_name);
// clang-format on

// A caught signal interrupts a call of .1.in's window, which fails with
// EINTR, as on a FUSE store that honours interrupts (SA_RESTART does not undo
// that): the call is made again, the file completed, and the run ends by
// the signal.
class PosixInterrupted : public testing::TestWithParam<row> {};

TEST_P(PosixInterrupted, CallMadeAgain)
{
    harness::check_injected(GetParam());
}

// The first call named `call` of the run fails with EINTR as SIGTERM comes.
injection interrupting(const char *call)
{
    return {"error=EINTR:signal=SIGTERM", call, 1, true};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Eintr, PosixInterrupted, testing::Values(
    row{"Write", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "99999\n"}}, "", 128 + SIGTERM}.with(interrupting("write")),
    row{"Cut", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "99999\n"}}, "", 128 + SIGTERM}.with(interrupting("ftruncate")),
    row{"Extension", "1 7000", old_short, {{".1.in", "7000\n"}, {".1.out", "1\n"}}, "", 128 + SIGTERM}
        .with(interrupting("ftruncate")),
    // The grown files' commit and lines come at the end, once both files wait.
    row{"Commit", "1 7000", old_short, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, "", 128 + SIGTERM}
        .with(interrupting("fsync")),
    row{"GrownLine", "1 7000", old_short, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, "", 128 + SIGTERM}
        .with(interrupting("pwrite64"))
), row_name);
// clang-format on

// Two signals within one file's window: the file is still whole, and the
// first ends the run.
TEST(PosixSignalsTwice, SecondDoesNotCutTheFileShort)
{
    NEEDS_STRACE();
    run_options o;
    o.strace = harness::strace_options{};
    o.strace->calls = "write,ftruncate";
    o.strace->injections = {"write:signal=SIGTERM:when=1", "ftruncate:signal=SIGINT:when=1"};
    harness::check(row{
        "TwoSignals", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "99999\n"}}, "", 128 + SIGTERM}
                       .with(o));
}

// A signal ignored from the start (nohup) stays ignored: the run goes on.
TEST(PosixSignalsIgnored, StayIgnored)
{
    NEEDS_STRACE();
    run_options o = harness::shell("trap '' INT; exec \"$@\"");
    o.strace = harness::strace_options{};
    o.strace->calls = "write";
    o.strace->injections = {"write:signal=SIGINT:when=1"};
    harness::check(
        row{"Ignored", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0}.with(o));
}

// SIGINT once `waits` says the tool waits; the tool may go 5 s without
// progress, so that one that goes on waiting after the signal is taken for
// hung.
run_options interrupted_when(std::function<bool(int, const fs::path &)> waits)
{
    run_options o;
    o.interrupt_when = std::move(waits);
    o.timeout_ms = 5000;
    return o;
}

// The run ended by SIGINT, at once.
void expect_ended_by_sigint(const harness::result &res)
{
    EXPECT_TRUE(res.interrupted) << "no SIGINT sent";
    EXPECT_LT(res.after_interrupt, std::chrono::seconds(1));
    EXPECT_EQ(res.signal, SIGINT);
}

// Ctrl-C while the tool waits on a pipe for the next value: it ends at once,
// by the signal, with the files of case 1 whole and nothing of case 2.
TEST(PosixSignalsWaiting, InterruptEndsAnInputWaitAtOnce)
{
    POSIX_ONLY("signals");
    const auto res = harness::check(
        row{"InputWait", "2 5\n", {}, {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 128 + SIGINT}.with(
            interrupted_when(
                [](int, const fs::path &dir) { return harness::snapshot(dir).size() >= 2; })));
    expect_ended_by_sigint(res);
}

// Ctrl-C while the tool waits for the third value, over old files that grow:
// the first two cases' files hold their new lines, although on ext4 those
// were still waiting for the commit of their new sizes; the third case's
// files are untouched.
TEST(PosixSignalsWaiting, InterruptCompletesGrownFiles)
{
    POSIX_ONLY("signals");
    run_options o =
        interrupted_when([](int pid, const fs::path &) { return harness::in_call(pid, SYS_read); });
    // On ext4 where there is one: the grown files' lines wait there.
    o.scratch_base = harness::ext4_base();
    const files old = {{".1.in", "1\n"},  {".1.out", "1\n"}, {".2.in", "1\n"},
                       {".2.out", "1\n"}, {".3.in", "1\n"},  {".3.out", "1\n"}};
    const auto res = harness::check(row{
        "GrownFiles",
        "3 7000 -8000\n",
        old,
        {{".1.in", "7000\n"}, {".1.out", "3500\n"}, {".2.in", "-8000\n"}, {".2.out", "-3999\n"}},
        "",
        128 + SIGINT}
                                        .with(o));
    expect_ended_by_sigint(res);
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
    run_options o = interrupted_when(
        [](int pid, const fs::path &) { return harness::in_call(pid, SYS_openat); });
    o.input = "1 5\n";
    const auto res = harness::run(dir.path(), o);
    expect_ended_by_sigint(res);
    EXPECT_FALSE(res.timed_out) << "still waiting 5 s after SIGINT";
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);
    EXPECT_EQ(harness::snapshot(dir.path()), files{});
}

} // namespace
