// A call that fails on a new or a rewritten file, a file-size limit, few
// descriptors: a reported file is its old content or empty, and every other
// one whole.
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

using harness::call;
using harness::calls_of;
using harness::calls_of_file;
using harness::files;
using harness::injected;
using harness::no_leak_check;
using harness::old_long;
using harness::old_short;
using harness::row;
using harness::row_name;
using harness::run_options;

namespace {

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
    // Read and found to differ, the file is opened again for writing.
    failing_call{"RewriteReopen", "openat", 3, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    failing_call{"RewriteReopenedFstat", "newfstatat", 2, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    // Nothing reached the file: its old content stays.
    failing_call{"RewriteWrite", "write", 1, false, true, {{".1.out", "4\n"}}, eio_in, 1},
    // The new line over the old tail: cut to empty.
    failing_call{"RewriteFtruncate", "ftruncate", 1, false, true, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    // No descriptor to keep: the file is synced on its own instead.
    failing_call{"RewriteKeepDescriptor", "fcntl", 1, false, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0, "fdatasync"},
    // The close of the descriptor written (the first is that of the one read).
    failing_call{"RewriteClose", "close", 2, false, true, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1},
    // The durability, started a batch at a time and waited for at the end:
    // the file whose write-out failed named, the run failed.
    failing_call{"RewriteWriteOutStart", "sync_file_range", 1, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_in, 1},
    failing_call{"RewriteWriteOutWait", "sync_file_range", 3, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_in, 1},
    failing_call{"RewriteWriteOutSecondFile", "sync_file_range", 2, true, true, {{".1.in", "7\n"}, {".1.out", "4\n"}},
                 "casegen: .1.out: Input/output error\n", 1},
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
    // The commit of the sizes fails: both cut back to their old lines, and
    // named.
    failing_call{"GrowCommit", "fsync", 1, true, true, old_short,
                 "casegen: .1.in: Input/output error\ncasegen: .1.out: Input/output error\n", 1, nullptr, true},
    // The first line fails: that file cut back and named, the other one new.
    failing_call{"GrowLine", "pwrite64", 1, true, true, {{".1.in", "1\n"}, {".1.out", "3500\n"}}, eio_in, 1, nullptr, true},
    failing_call{"GrowFinalFsync", "fsync", 2, true, true, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, eio_files, 1, nullptr, true}
), row_name);
// clang-format on

// Every cut fails (a file that may not shrink): the files are reported, the
// failed cut to empty told as well, and what is left is the new line over
// the old tail, as the manual warns.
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
    const std::string calls = harness::file_text(log);
    EXPECT_EQ(calls.find("fdatasync"), std::string::npos) << calls;
    EXPECT_EQ(calls.rfind("fsync(", 0), 0U) << calls;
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

} // namespace
