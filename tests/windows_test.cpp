// The Windows build's own behaviour: a Ctrl-Z ends a text-mode input
// wherever it falls, a case file that failed is its old content whole or
// empty, and a Ctrl-C lets the file being written be completed.
#include "harness.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using harness::files;
using harness::row;
using harness::run_options;

struct windows_case {
    row expect;
    run_options options; // cppcheck-suppress unusedStructMember ; read through GetParam()
};

void PrintTo(const windows_case &w, std::ostream *os)
{
    *os << w.expect.name;
}

class WindowsBuild : public testing::TestWithParam<windows_case> {};

TEST_P(WindowsBuild, WritesExactlyTheseFiles)
{
    WINDOWS_ONLY();
    harness::check(GetParam().expect, GetParam().options);
}

// A file on standard input, as `casegen < in.txt` gives it: the C runtime
// reads it 4096 bytes at a time.
run_options from_file()
{
    run_options o;
    o.in = harness::source::file;
    return o;
}

run_options file_size_limit(long long bytes)
{
    run_options o;
    o.file_size_limit = bytes;
    return o;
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
    windows_case{{"FollowedByMoreThan4096Bytes", "2 5\x1A" + spaces + "6", {}, five,
                  "casegen: case 2: input ended (the count is 2)\n", 1}, from_file()},
    windows_case{{"CountAlone", "1\x1A" + std::string(4094, '\n') + "5", {}, {},
                  "casegen: case 1: input ended (the count is 1)\n", 1}, from_file()},
    // In a number: the number ends there; nothing after the Ctrl-Z is
    // spliced onto it.
    windows_case{{"InANumber", "2\r\n7\x1A" + std::string(4091, '\n') + "5\n", {},
                  {{".1.in", "7\n"}, {".1.out", "4\n"}}, "casegen: case 2: input ended (the count is 2)\n", 1}, from_file()},
    windows_case{{"AfterCrLf", "2 5\r\n\x1A" + spaces + "6\r\n", {}, five,
                  "casegen: case 2: input ended (the count is 2)\n", 1}, from_file()},
    // At the edge of the runtime's first 4096-byte read, right after a
    // number, which the end completes: its last byte, the first of the next
    // read, and a number across the edge.
    windows_case{{"LastByteOfTheFirstBuffer", at_byte("2", 4094, "5\x1A 6" + spaces + "7"), {}, five,
                  "casegen: case 2: input ended (the count is 2)\n", 1}, from_file()},
    windows_case{{"FirstByteOfTheSecondBuffer", at_byte("2", 4095, "5\x1A 6" + spaces + "7"), {}, five,
                  "casegen: case 2: input ended (the count is 2)\n", 1}, from_file()},
    windows_case{{"NumberAcrossTheBuffers", at_byte("3 5", 4094, "1234\x1A" + spaces + "791"), {},
                  {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "1234\n"}, {".2.out", "617\n"}},
                  "casegen: case 3: input ended (the count is 3)\n", 1}, from_file()}
), harness::expect_name);

// A write refused part-way (a file-size limit of a few bytes stands for a
// disk that fills up): the file is cut to nothing, never left as the new
// bytes over an old tail ("12" over "999" would read 129) or a new value's
// first digits. A file nothing reached keeps its old content whole.
INSTANTIATE_TEST_SUITE_P(FailedWrite, WindowsBuild, testing::Values(
    windows_case{{"PartOfARewrite", "1 12", {{".1.in", "999\n"}}, {{".1.in", ""}, {".1.out", ""}},
                  efbig({".1.in", ".1.out"}), 1},
                 file_size_limit(1)},
    windows_case{{"PartOfALongerRewrite", "1 1234567", {{".1.in", "98765\n"}, {".1.out", "old\n"}},
                  {{".1.in", ""}, {".1.out", ""}}, efbig({".1.in", ".1.out"}), 1},
                 file_size_limit(3)},
    // The limit cuts the line end: still the system's reason, not the open's
    // leftover "File exists".
    windows_case{{"PartOfTheLineEnd", "1 12", {{".1.in", "99999\n"}}, {{".1.in", ""}, {".1.out", "6\n"}},
                  efbig({".1.in"}), 1},
                 file_size_limit(3)},
    windows_case{{"NothingReachedIt", "2 5 6", {{".1.in", "old\n"}, {".2.out", "older\n"}},
                  {{".1.out", ""}, {".2.in", ""}}, efbig({".1.in", ".1.out", ".2.in", ".2.out"}), 1},
                 file_size_limit(0)}
), harness::expect_name);
// clang-format on

// A Ctrl-C reaches a Windows program under Wine as SIGINT, which Wine turns
// into a console control event on a new thread, as Windows does. A
// Ctrl-Break cannot be made here: the suite's Wine has no console, and both
// GenerateConsoleCtrlEvent and AllocConsole fail there; the tool handles it
// as a Ctrl-C. The tool ends the process with STATUS_CONTROL_C_EXIT, as
// Windows' default handler does (Wine's own would exit with 0); a Unix
// parent sees its low byte.
constexpr int ctrl_c_exit = 0xC000013A & 0xFF;

run_options shell(const std::string &script)
{
    run_options o;
    o.command = {"sh", "-c", script, "sh"};
    o.command.insert(o.command.end(), harness::tool().command.begin(),
                     harness::tool().command.end());
    return o;
}

// The tool under strace with `args` (the paths, calls and faults to trace):
// strace's own words go elsewhere, the tool's standard error stays the row's.
run_options traced(const std::string &args)
{
    return shell("exec 3>&2; exec strace -f -qq -o /dev/null " + args +
                 " sh -c 'exec \"$@\" 2>&3 3>&-' sh \"$@\" 2>/dev/null");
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
    const run_options o = traced("-P \"$PWD/.1.in\" -e trace=write,lseek "
                                 "-e inject=write:signal=SIGINT "
                                 "-e inject=lseek:delay_enter=300000");
    harness::check({"CtrlCWhileWriting",
                    "2 5 6",
                    {{".1.in", "123456789\n"}, {".1.out", "old\n"}},
                    {{".1.in", "5\n"}},
                    "",
                    ctrl_c_exit},
                   o);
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
    const run_options o = traced("-P \"$PWD/.1.out\" -e trace=write,lseek "
                                 "-e inject=write:error=EFBIG:signal=SIGINT "
                                 "-e inject=lseek:delay_enter=300000");
    harness::check(
        {"CtrlCAtTheLastFile", "1 5", {}, {{".1.in", "5\n"}, {".1.out", ""}}, "", ctrl_c_exit}, o);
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
    const run_options o = traced("-e trace=fsync,set_robust_list "
                                 "-e inject=fsync:signal=SIGINT "
                                 "-e inject=set_robust_list:delay_enter=1000000:when=1");
    harness::check({"CtrlCBeforeALateThread",
                    "1 5",
                    {{".1.out", "12345\n"}},
                    {{".1.in", "5\n"}, {".1.out", "3\n"}},
                    "",
                    ctrl_c_exit},
                   o);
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
    harness::check({"CtrlCWhileWaiting", "", {}, five, "", ctrl_c_exit}, shell(script));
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
    const run_options o = traced("-P \"$PWD/.1.in\" -P \"$PWD/.1.out\" "
                                 "-e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=EIO");
    harness::check({"FlushFails",
                    "1 5",
                    {{".1.in", "123456789\n"}},
                    {{".1.in", ""}, {".1.out", "3\n"}},
                    "casegen: .1.in: Invalid argument\n",
                    1},
                   o);
}

} // namespace
