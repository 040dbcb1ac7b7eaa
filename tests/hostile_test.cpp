// The tool in hostile surroundings: odd standard streams, a directory it may
// not write to, and huge or strange input. Each run must end with the failure
// reported and status 1, or with the normal result: never a crash, a hang or a
// wrong file.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::file_size_limit;
using harness::files;
using harness::from_file;
using harness::reports;
using harness::row;
using harness::run_options;
using harness::sink;
using harness::source;

const files two = {{".1.in", "1\n"}, {".1.out", "1\n"}, {".2.in", "2\n"}, {".2.out", "1\n"}};

class Streams : public testing::TestWithParam<row> {};

TEST_P(Streams, FailureReportedOrNormalResult)
{
    POSIX_ONLY("POSIX file descriptors");
    harness::check(GetParam());
}

run_options in(source s)
{
    run_options o;
    o.in = s;
    return o;
}

run_options out(sink s)
{
    run_options o;
    o.out = s;
    return o;
}

run_options no_stderr()
{
    run_options o;
    o.stderr_closed = true;
    return o;
}

// A fault of the preloaded shim (tests/faults.cpp) at the k-th close of a
// case file: "FAIL_CLOSE", "TRUNCATE_INPUT" or "GROW_INPUT".
run_options shim(const char *fault, int k, run_options o = {})
{
    o.env = {"LD_PRELOAD=" CASEGEN_FAULTS_SHIM,
             std::string("CASEGEN_") + fault + "=" + std::to_string(k),
             // A sanitizer build's runtime need not come first for this.
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    return o;
}

// The k-th case file to be closed fails to close with EIO.
run_options close_fails(int k, run_options o = {})
{
    return shim("FAIL_CLOSE", k, std::move(o));
}

run_options stderr_unread()
{
    run_options o;
    o.stderr_unread = true;
    return o;
}

const files three = {{".1.in", "1\n"},  {".1.out", "1\n"}, {".2.in", "2\n"},
                     {".2.out", "1\n"}, {".3.in", "3\n"},  {".3.out", "2\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(PosixHostile, Streams, testing::Values(
    row{"StdinClosed", "", {}, {}, "casegen: standard input: Bad file descriptor\n", 1}.with(in(source::closed)),
    row{"StdinDirectory", "", {}, {}, "casegen: standard input: Is a directory\n", 1}.with(in(source::directory)),
    // The tool never writes to its original standard output, so whatever that
    // is does not matter; a closed one must not receive a case file's number.
    row{"StdoutClosed", "2 1 2", {}, two, "", 0}.with(out(sink::closed)),
    row{"StdoutDevNull", "2 1 2", {}, two, "", 0}.with(out(sink::null)),
    row{"StdoutDevFull", "2 1 2", {}, two, "", 0}.with(out(sink::full)),
    // Nowhere to report: the status still tells, and the message must not end
    // up in a case file that took descriptor 2.
    row{"StderrClosed", "2 1 x", {}, {{".1.in", "1\n"}, {".1.out", "1\n"}}, "", 1}.with(no_stderr()),
    // A bad count, told to a standard error that nobody reads: exit 1, not SIGPIPE.
    row{"StderrReaderGoneBadCount", "x", {}, {}, "", 1}.with(stderr_unread()),
    // The reader of standard error has gone: the report is lost, but the run
    // goes on (no death by SIGPIPE) and the status tells.
    row{"StderrReaderGone", "3 1 2 3", {{".1.in", harness::directory}},
        {{".1.out", "1\n"}, {".2.in", "2\n"}, {".2.out", "1\n"}, {".3.in", "3\n"},
         {".3.out", "2\n"}}, "", 1}.with(stderr_unread())
), harness::row_name);

// A failed close is a late write error: reported once, by the file's name,
// and cut to empty, since what reached the file is not known; every other
// file is written as usual.
files three_but(const char *name)
{
    files f = three;
    f[name] = "";
    return f;
}

INSTANTIATE_TEST_SUITE_P(PosixFaults, Streams, testing::Values(
    row{"FirstCloseFails", "3 1 2 3", {}, three_but(".1.in"), "casegen: .1.in: Input/output error\n", 1}.with(close_fails(1)),
    row{"MiddleCloseFails", "3 1 2 3", {}, three_but(".2.out"), "casegen: .2.out: Input/output error\n", 1}.with(close_fails(4)),
    row{"LastCloseFails", "3 1 2 3", {}, three_but(".3.out"), "casegen: .3.out: Input/output error\n", 1}.with(close_fails(6)),
    // Two bytes fit, three do not: the file that got part of its line is
    // cut to empty.
    row{"FileSizeLimitTwo", "2 5 60", {},
        {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", ""}, {".2.out", ""}},
        reports({".2.in", ".2.out"}, "File too large"), 1}.with(file_size_limit(2)),
    // The write fails and then the close too: one report, with the write's reason.
    row{"WriteAndCloseFail", "1 5", {}, {{".1.in", ""}, {".1.out", ""}},
        reports({".1.in", ".1.out"}, "File too large"), 1}.with(close_fails(1, file_size_limit(0))),
    // Someone truncates the input file after the tool has read it all: the
    // files are right, but the run must not pass for a success.
    row{"InputTruncatedAfterItWasRead", "3 1 2 3\n", {}, three, harness::truncated_input, 1}.with(shim("TRUNCATE_INPUT", 1, from_file())),
    // Truncated where the tool is between values, past any buffer: it runs
    // out of input at the start of case 2's value, and must not call that
    // the input's own end.
    row{"InputTruncatedBetweenValues", "2 5" + std::string(100000, ' ') + "6\n", {},
        {{".1.in", "5\n"}, {".1.out", "3\n"}}, harness::truncated_input, 1}.with(shim("TRUNCATE_INPUT", 1, from_file())),
    // Another failure in the same run does not hide the truncation.
    row{"InputTruncatedAndACloseFails", "3 1 2 3\n", {}, three_but(".1.in"),
        "casegen: .1.in: Input/output error\n" + harness::truncated_input, 1}.with([] {
           run_options o = shim("TRUNCATE_INPUT", 3, from_file());
           o.env.emplace_back("CASEGEN_FAIL_CLOSE=1");
           return o;
    }()),
    // Standard input with the inode number of .1.in, on another device: not
    // that file, so .1.in is written.
    row{"SameInodeOtherDevice", "1 7", {{".1.in", "old\n"}}, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0}.with([] {
           run_options o = shim("INPUT_AS", 0);
           o.env[1] = "CASEGEN_INPUT_AS=.1.in";
           return o;
    }()),
    // An input file that grows while it is read is no fault.
    row{"InputGrows", "3 1 2 3\n", {}, three, "", 0}.with(shim("GROW_INPUT", 1, from_file()))
), harness::row_name);

// Files that cannot be written for want of room, on both platforms. Wine
// turns the file-size limit's EFBIG into "Invalid argument"; a real Windows
// has no such limit, so these rows stand for a disk that fills up. Wine
// cannot make a close fail on its own (after writes that went through), so
// the Windows build's check of each file's close is not shown here.
class Limits : public testing::TestWithParam<row> {};

TEST_P(Limits, EveryFileReported)
{
    harness::check(GetParam());
}

const char *const efbig_windows = "Invalid argument";

INSTANTIATE_TEST_SUITE_P(FileSize, Limits, testing::Values(
    // Past the file-size limit a write fails (EFBIG) instead of killing the
    // tool: every file is reported, none is skipped.
    row{"LimitZero", "2 5 6", {},
        {{".1.in", ""}, {".1.out", ""}, {".2.in", ""}, {".2.out", ""}},
        reports({".1.in", ".1.out", ".2.in", ".2.out"}, "File too large"), 1,
        reports({".1.in", ".1.out", ".2.in", ".2.out"}, efbig_windows)}.with(file_size_limit(0)),
    // An old file whose rewrite fails keeps its old content: it is not
    // truncated before the write.
    row{"FailedRewriteKeepsOldContent", "1 5", {{".1.in", "old in\n"}, {".1.out", "old out\n"}}, {},
        reports({".1.in", ".1.out"}, "File too large"), 1,
        reports({".1.in", ".1.out"}, efbig_windows)}.with(file_size_limit(0)),
    // The last file written fails, then a bad value ends the run: both told.
    row{"LimitZeroThenBadValue", "2 5 x", {}, {{".1.in", ""}, {".1.out", ""}},
        reports({".1.in", ".1.out"}, "File too large") + "casegen: case 2: not an integer: x\n", 1,
        reports({".1.in", ".1.out"}, efbig_windows) + "casegen: case 2: not an integer: x\n"}.with(file_size_limit(0))
), harness::row_name);
// clang-format on

// The terminal hangs up while the tool waits for more of a token, so the read
// fails: the run ends with the error, and no file of the case is written.
TEST(PosixHungUpTerminal, ReadErrorEndsTheRun)
{
    POSIX_ONLY("a pseudo-terminal");
    // In the middle of a junk token, and right after a value's digits.
    for (const row &r :
         {row{"InJunk", "1 ab", {}, {}, "casegen: standard input: Input/output error\n", 1},
          row{"AfterDigits", "1 5", {}, {}, "casegen: standard input: Input/output error\n", 1}}) {
        SCOPED_TRACE(r.name);
        harness::scratch dir;
        const auto res = harness::run_on_hung_up_terminal(dir.path(), r.input);
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(harness::snapshot(dir.path()), r.written);
    }
}

// A directory the user may not write to: every file fails and each is
// reported by name; the tool does not stop at the first.
TEST(PosixUnwritable, EveryFileReported)
{
    POSIX_ONLY("an unprivileged user");
    run_options options;
    const harness::public_copy copy;
    options.command = copy.command();
    options.unprivileged = true;
    harness::check(row{"Unwritable",
                       "2 5 6",
                       {},
                       {},
                       reports({".1.in", ".1.out", ".2.in", ".2.out"}, "Permission denied"),
                       1}
                       .with(options));
}

// 20 MB of digits: rejected (or, as leading zeros, read) quickly and in
// constant memory. The input is streamed from a file so that the test's own
// memory, which a forked child starts out sharing, stays small.
TEST(HugeInput, RunOfDigits)
{
    // The inputs lie in files of their own, made before the rows: in a row's
    // input they would sit in the suite's memory, which the tool, forked
    // from it, starts out sharing.
    harness::scratch input_dir;
    int made = 0;
    // Standard input is a file of `head`, 20 MB of `fill` and `tail`.
    const auto huge = [&](const std::string &head, char fill, const std::string &tail) {
        const auto path = input_dir.path() / ("input" + std::to_string(++made));
        std::ofstream file(path, std::ios::binary);
        file << head;
        const std::string chunk(1 << 20, fill);
        for (int i = 0; i < 20; ++i)
            file << chunk;
        file << tail;
        run_options options = from_file();
        options.input_path = path.string();
        return options;
    };
    // Where reading stopped: a rejected token is not read to its end.
    const auto left_at = [](row r, long long offset) {
        if (!harness::tool().windows) // msvcrt keeps what it read ahead
            r.input_left_at = offset;
        return r;
    };
    const std::string seven24(24, '7');
    const row rows[] = {
        left_at(
            row{"Count", "", {}, {}, "casegen: case count: out of range: " + seven24 + "...\n", 1}
                .with(huge("", '7', "")),
            25),
        left_at(row{"Value",
                    "",
                    {},
                    {},
                    "casegen: case 1: out of range: -" + seven24.substr(1) + "...\n",
                    1}
                    .with(huge("1 -", '7', "")),
                27),
        // Junk is read only as far as its quote needs.
        left_at(row{"Junk",
                    "",
                    {},
                    {},
                    "casegen: case count: not an integer: " + std::string(24, 'x') + "...\n",
                    1}
                    .with(huge("", 'x', "")),
                26),
        left_at(row{"LeadingZeros", "", {}, {{".1.in", "42\n"}, {".1.out", "21\n"}}, "", 0}.with(
                    huge("1 ", '0', "42")),
                2 + (20 << 20) + 2),
    };
    harness::scratch small_dir;
    run_options small;
    small.input = "1 42";
    const long baseline_kib = harness::run(small_dir.path(), small).max_rss_kib;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto start = std::chrono::steady_clock::now();
        const auto res = harness::check(r);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20));
        // Far below the input's 20 MB; the slack is for a sanitizer's shadow memory.
        EXPECT_LT(res.max_rss_kib - baseline_kib, 8192) << "peak memory grew with the input";
    }
}

// An input that never ends: the first token is junk, quoted and given up at once.
TEST(EndlessInput, NulBytesEndTheRunAtOnce)
{
    run_options options = in(source::zero);
    options.timeout_ms = 10000;
    harness::check(
        row{"DevZero",
            "",
            {},
            {},
            "casegen: case count: not an integer: " + harness::repeat("\\x00", 24) + "...\n",
            1}
            .with(options));
}

// Files are created as a shell redirection creates them: mode 0666 less the
// umask (0000 tells 0666 from 0644 or 0664, 0027 from 0600).
TEST(PosixUmask, FilesAreCreated0666LessTheUmask)
{
    POSIX_ONLY("POSIX file modes");
    for (const auto &[mask, mode] : {std::pair{0000, 0666}, std::pair{0027, 0640}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        harness::scratch dir;
        run_options options;
        options.input = "1 5";
        options.umask = mask;
        const auto res = harness::run(dir.path(), options);
        EXPECT_EQ(res.status, 0) << res.err;
        for (const char *name : {".1.in", ".1.out"}) {
            struct stat st {};
            ASSERT_EQ(stat((dir.path() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
        }
    }
}

// The input file is truncated while the tool is still reading it, with a
// number cut at the edge of what was read: the run ends with the truncation
// reported, and every file written holds a whole value, none the cut one.
TEST(PosixInputTruncated, WhileBeingRead)
{
    POSIX_ONLY("a preloaded shim");
    harness::scratch dir;
    run_options options = shim("TRUNCATE_INPUT", 1, from_file());
    options.input = harness::counting_input(3000, 3000);
    const auto res = harness::run(dir.path(), options);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, harness::truncated_input);
    const files got = harness::snapshot(dir.path());
    const int written = static_cast<int>(got.size() / 2);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 3000);
    EXPECT_EQ(got, harness::counting(written));
}

// A file whose size the system gives as 0 while it has bytes (as /proc's
// files do) cannot be said to shrink: its input is read as it is.
TEST(PosixInputSize, ZeroSizedFileIsNoTruncation)
{
    POSIX_ONLY("/proc");
    const char *path = "/proc/sys/vm/overcommit_memory";
    std::ifstream probe(path);
    long long count = 0;
    if (!(probe >> count))
        GTEST_SKIP() << "no " << path;
    run_options options = from_file();
    options.input_path = path;
    const std::string ended =
        "casegen: case 1: input ended (the count is " + std::to_string(count) + ")\n";
    harness::check(
        row{"ZeroSized", "", {}, {}, count > 0 ? ended : "", count > 0 ? 1 : 0}.with(options));
}

// An input file positioned past its end has simply ended.
TEST(PosixInputSize, StartPastTheEndIsTheEnd)
{
    POSIX_ONLY("a file descriptor's offset");
    run_options options = from_file();
    options.input_seek = 100;
    harness::check(
        row{"PastTheEnd", "2 7 8\n", {}, {}, "casegen: case count: input ended\n", 1}.with(
            options));
}

} // namespace
