// The Windows build's own behaviour: a Ctrl-Z ends a text-mode input
// wherever it falls, a case file that failed is its old content whole or
// empty, and a Ctrl-C lets the file being written be completed.
#include "harness.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using harness::file_size_limit;
using harness::files;
// A file on standard input, as `casegen < in.txt` gives it: the C runtime
// reads it 4096 bytes at a time.
using harness::from_file;
using harness::row;
using harness::run_options;
using harness::shell;

class WindowsBuild : public testing::TestWithParam<row> {};

TEST_P(WindowsBuild, WritesExactlyTheseFiles)
{
    WINDOWS_ONLY();
    harness::check(GetParam());
}

// `head`, then spaces up to byte `at`, then `tail`.
std::string at_byte(const std::string &head, std::size_t at, const std::string &tail)
{
    return head + std::string(at - head.size(), ' ') + tail;
}

const std::string spaces(4100, ' ');

// Wine turns the file-size limit's EFBIG into EINVAL.
std::string efbig(std::initializer_list<const char *> names)
{
    std::string err;
    for (const char *name : names)
        err += "casegen: " + std::string(name) + ": Invalid argument\n";
    return err;
}

const files five = {{".1.in", "5\n"}, {".1.out", "3\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(CtrlZ, WindowsBuild, testing::Values(
    // The end stays the end: the bytes after a Ctrl-Z, however many, are
    // never read, also where they reach past the runtime's first buffer.
    row{"FollowedByMoreThan4096Bytes", "2 5\x1A" + spaces + "6", {}, five,
        "casegen: case 2: input ended (the count is 2)\n", 1}.with(from_file()),
    row{"CountAlone", "1\x1A" + std::string(4094, '\n') + "5", {}, {},
        "casegen: case 1: input ended (the count is 1)\n", 1}.with(from_file()),
    // In a number: the number ends there; nothing after the Ctrl-Z is
    // spliced onto it.
    row{"InANumber", "2\r\n7\x1A" + std::string(4091, '\n') + "5\n", {},
        {{".1.in", "7\n"}, {".1.out", "4\n"}}, "casegen: case 2: input ended (the count is 2)\n", 1}.with(from_file()),
    row{"AfterCrLf", "2 5\r\n\x1A" + spaces + "6\r\n", {}, five,
        "casegen: case 2: input ended (the count is 2)\n", 1}.with(from_file()),
    // At the edge of the runtime's first 4096-byte read, right after a
    // number, which the end completes: its last byte, the first of the next
    // read, and a number across the edge.
    row{"LastByteOfTheFirstBuffer", at_byte("2", 4094, "5\x1A 6" + spaces + "7"), {}, five,
        "casegen: case 2: input ended (the count is 2)\n", 1}.with(from_file()),
    row{"FirstByteOfTheSecondBuffer", at_byte("2", 4095, "5\x1A 6" + spaces + "7"), {}, five,
        "casegen: case 2: input ended (the count is 2)\n", 1}.with(from_file()),
    row{"NumberAcrossTheBuffers", at_byte("3 5", 4094, "1234\x1A" + spaces + "791"), {},
        {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "1234\n"}, {".2.out", "617\n"}},
        "casegen: case 3: input ended (the count is 3)\n", 1}.with(from_file())
), harness::row_name);

// A write refused part-way (a file-size limit of a few bytes stands for a
// disk that fills up): the file is cut to nothing, never left as the new
// bytes over an old tail ("12" over "999" would read 129) or a new value's
// first digits. A file nothing reached keeps its old content whole.
INSTANTIATE_TEST_SUITE_P(FailedWrite, WindowsBuild, testing::Values(
    row{"PartOfARewrite", "1 12", {{".1.in", "999\n"}}, {{".1.in", ""}, {".1.out", ""}},
        efbig({".1.in", ".1.out"}), 1}.with(file_size_limit(1)),
    row{"PartOfALongerRewrite", "1 1234567", {{".1.in", "98765\n"}, {".1.out", "old\n"}},
        {{".1.in", ""}, {".1.out", ""}}, efbig({".1.in", ".1.out"}), 1}.with(file_size_limit(3)),
    // The limit cuts the line end: still the system's reason, not the open's
    // leftover "File exists".
    row{"PartOfTheLineEnd", "1 12", {{".1.in", "99999\n"}}, {{".1.in", ""}, {".1.out", "6\n"}},
        efbig({".1.in"}), 1}.with(file_size_limit(3)),
    row{"NothingReachedIt", "2 5 6", {{".1.in", "old\n"}, {".2.out", "older\n"}},
        {{".1.out", ""}, {".2.in", ""}}, efbig({".1.in", ".1.out", ".2.in", ".2.out"}), 1}.with(file_size_limit(0))
), harness::row_name);
// clang-format on

// A Ctrl-C reaches a Windows program under Wine as SIGINT, which Wine turns
// into a console control event on a new thread, as Windows does. A
// Ctrl-Break cannot be made here: the suite's Wine has no console, and both
// GenerateConsoleCtrlEvent and AllocConsole fail there; the tool handles it
// as a Ctrl-C. The tool ends the process with STATUS_CONTROL_C_EXIT, as
// Windows' default handler does (Wine's own would exit with 0); a Unix
// parent sees its low byte.
constexpr int ctrl_c_exit = 0xC000013A & 0xFF;

// The tool and Wine's processes under strace, which traces the calls on
// `paths` (of the run's directory) and makes `faults`: strace's own words go
// elsewhere, the tool's standard error stays the row's.
run_options traced(std::vector<std::string> paths, const std::string &calls,
                   std::vector<std::string> faults)
{
    run_options o = shell("exec 3>&2; exec \"$@\" 2>/dev/null");
    o.strace = harness::strace_options{};
    o.strace->follow = true;
    o.strace->paths = std::move(paths);
    o.strace->calls = calls;
    o.strace->injections = std::move(faults);
    o.strace->between = {"sh", "-c", "exec \"$@\" 2>&3 3>&-", "sh"};
    return o;
}

// The signal comes while `.1.in` is written over a longer old value, and
// that write is held back long enough for the Ctrl-C's thread to end the
// process before the cut: the file must still be whole (not "5" over the old
// tail), and no later file touched. strace makes the moment.
TEST(WindowsCtrlC, FileBeingWrittenIsCompleted)
{
    WINDOWS_ONLY();
    if (!harness::have_program("strace"))
        GTEST_SKIP() << "needs strace";
    // The signal comes as the write returns; Wine's console thread for it
    // is given time to start before the file is complete (each seek of the
    // file waits), as it would be on a busy machine.
    const run_options o =
        traced({".1.in"}, "write,lseek", {"write:signal=SIGINT", "lseek:delay_enter=300000"});
    harness::check(row{"CtrlCWhileWriting",
                       "2 5 6",
                       {{".1.in", "123456789\n"}, {".1.out", "old\n"}},
                       {{".1.in", "5\n"}},
                       "",
                       ctrl_c_exit}
                       .with(o));
}

// A Ctrl-C while the last file is written, whose write then fails: the run
// ends as the Ctrl-C's thread ends it once the file is complete, as after
// any other file, and goes no further (no report, no status of its own).
TEST(WindowsCtrlC, RunEndsAfterTheLastFile)
{
    WINDOWS_ONLY();
    if (!harness::have_program("strace"))
        GTEST_SKIP() << "needs strace";
    // The signal comes as the write returns; Wine's console thread for it
    // is given time to start before the file is complete (each seek of the
    // file waits), as it would be on a busy machine.
    const run_options o = traced({".1.out"}, "write,lseek",
                                 {"write:error=EFBIG:signal=SIGINT", "lseek:delay_enter=300000"});
    harness::check(
        row{"CtrlCAtTheLastFile", "1 5", {}, {{".1.in", "5\n"}, {".1.out", ""}}, "", ctrl_c_exit}
            .with(o));
}

// A Ctrl-C while the last file is flushed (an old file rewritten: the run's
// only fsync), whose thread is slow to start: its first system call waits a
// second, long after the run has done its work. The run must still end as
// that thread ends it, never with its own 0 as if no Ctrl-C had come; the
// files are whole.
TEST(WindowsCtrlC, ThreadThatStartsLateStillEndsTheRun)
{
    WINDOWS_ONLY();
    if (!harness::have_program("strace"))
        GTEST_SKIP() << "needs strace";
    // Each thread's first set_robust_list waits: the tool's own at its start
    // (the shell's) and the Ctrl-C's thread's.
    const run_options o =
        traced({}, "fsync,set_robust_list",
               {"fsync:signal=SIGINT", "set_robust_list:delay_enter=1000000:when=1"});
    harness::check(row{"CtrlCBeforeALateThread",
                       "1 5",
                       {{".1.out", "12345\n"}},
                       {{".1.in", "5\n"}, {".1.out", "3\n"}},
                       "",
                       ctrl_c_exit}
                       .with(o));
}

// Blocked on its input between files, the run ends at once: the files of
// the cases before are whole. Should the Ctrl-C be ignored, the input's end
// after 5 s ends the run instead, reported.
TEST(WindowsCtrlC, WaitForInputEndsAtOnce)
{
    WINDOWS_ONLY();
    const std::string script =
        "mkfifo in && { \"$@\" < in & pid=$!; } && exec 3>in && printf '2 5 ' >&3 && rm in && "
        "i=0; while [ ! -e .1.out ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
        "sleep 0.5; kill -INT $pid; "
        "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; "
        "exec 3>&-; wait $pid";
    harness::check(row{"CtrlCWhileWaiting", "", {}, five, "", ctrl_c_exit}.with(shell(script)));
}

// A file rewritten in place is flushed to the disk before it is closed
// (_commit): Wine's flush is an fsync of the tool's own, so strace can fail
// it (Wine words its EIO as EINVAL). The failure is reported and the file
// cut to nothing, since what of it is on the disk is not known; a new file
// needs no flush.
TEST(WindowsFlush, RewrittenFileIsFlushed)
{
    WINDOWS_ONLY();
    if (!harness::have_program("strace"))
        GTEST_SKIP() << "needs strace";
    const run_options o =
        traced({".1.in", ".1.out"}, "fsync,fdatasync", {"fsync,fdatasync:error=EIO"});
    harness::check(row{"FlushFails",
                       "1 5",
                       {{".1.in", "123456789\n"}},
                       {{".1.in", ""}, {".1.out", "3\n"}},
                       "casegen: .1.in: Invalid argument\n",
                       1}
                       .with(o));
}

} // namespace
