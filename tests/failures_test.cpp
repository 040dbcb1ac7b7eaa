// A call that fails on a new or a rewritten file, a file-size limit, few
// descriptors: a reported file is its old content or empty, and every other
// one whole.
#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <string>

using harness::files;
using harness::injection;
using harness::old_long;
using harness::old_short;
using harness::row;
using harness::row_name;
using harness::run_options;

namespace {

// A call that fails, at .1.in, on a new, a rewritten (shrinking, input
// "1 7") and a growing (old_short, input "1 7000") file: the message, the
// status and every file's bytes. A reported file is its old content or
// empty; a failure of the durability after the files were complete is told
// as `case files`, the files whole.
class PosixFailures : public testing::TestWithParam<row> {};

TEST_P(PosixFailures, ReportedFileIsOldOrEmpty)
{
    harness::check_injected(GetParam());
}

const std::string eio_in = "casegen: .1.in: Input/output error\n";
const std::string eio_files = "casegen: case files: Input/output error\n";

// The `nth` call named `call` of .1.in's window fails with `error`.
injection in_window(const char *call, int nth, const char *error = "EIO")
{
    return {std::string("error=") + error, call, nth, false};
}

// The `nth` call named `call` of the run fails with `error`.
injection in_run(const char *call, int nth, const char *error = "EIO")
{
    return {std::string("error=") + error, call, nth, true};
}

// `i`, after which the call `then` on the file must succeed: the way around
// it, when the failure is not the file's.
injection then(injection i, const char *call)
{
    i.then = call;
    return i;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Injected, PosixFailures, testing::Values(
    row{"NewOpen", "1 7", {}, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("openat", 1)),
    row{"NewWrite", "1 7", {}, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1}.with(in_window("write", 1)),
    row{"NewClose", "1 7", {}, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1}.with(in_window("close", 1)),
    row{"RewriteSecondOpen", "1 7", old_long, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("openat", 2)),
    row{"RewriteFstat", "1 7", old_long, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("newfstatat", 1)),
    // Read and found to differ, the file is opened again for writing.
    row{"RewriteReopen", "1 7", old_long, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("openat", 3)),
    row{"RewriteReopenedFstat", "1 7", old_long, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("newfstatat", 2)),
    // Nothing reached the file: its old content stays.
    row{"RewriteWrite", "1 7", old_long, {{".1.out", "4\n"}}, eio_in, 1}.with(in_window("write", 1)),
    // The new line over the old tail: cut to empty.
    row{"RewriteFtruncate", "1 7", old_long, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1}.with(in_window("ftruncate", 1)),
    // No descriptor to keep: the file is synced on its own instead.
    row{"RewriteKeepDescriptor", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0}
        .with(then(in_window("fcntl", 1), "fdatasync")),
    // The close of the descriptor written (the first is that of the one read).
    row{"RewriteClose", "1 7", old_long, {{".1.in", ""}, {".1.out", "4\n"}}, eio_in, 1}.with(in_window("close", 2)),
    // The durability, started a batch at a time and waited for at the end:
    // the file whose write-out failed named, the run failed.
    row{"RewriteWriteOutStart", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_in, 1}
        .with(in_run("sync_file_range", 1)),
    row{"RewriteWriteOutWait", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_in, 1}
        .with(in_run("sync_file_range", 3)),
    row{"RewriteWriteOutSecondFile", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}},
        "casegen: .1.out: Input/output error\n", 1}.with(in_run("sync_file_range", 2)),
    row{"RewriteFinalTimes", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1}
        .with(in_run("utimensat", 1)),
    row{"RewriteFinalFsync", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, eio_files, 1}
        .with(in_run("fsync", 1)),
    // The deferred failure told in its own words.
    row{"RewriteFinalFsyncNoSpace", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}},
        "casegen: case files: No space left on device\n", 1}.with(in_run("fsync", 1, "ENOSPC")),
    // The file system not known: each file synced on its own, the sure way.
    row{"RewriteFileSystemUnknown", "1 7", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0}
        .with(then(in_run("fstatfs", 1), "fdatasync")),
    // Growing: extended first, the line written once a commit holds the size.
    // The extension fails: nothing changed.
    row{"GrowExtend", "1 7000", old_short, {{".1.in", "1\n"}, {".1.out", "3500\n"}}, eio_in, 1}
        .with(in_window("ftruncate", 1)),
    // No descriptor to keep it waiting: its size committed at once instead.
    row{"GrowKeepDescriptor", "1 7000", old_short, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, "", 0}
        .with(then(in_window("fcntl", 1), "fsync")),
    // The commit of the sizes fails: both cut back to their old lines, and
    // named.
    row{"GrowCommit", "1 7000", old_short, old_short,
        "casegen: .1.in: Input/output error\ncasegen: .1.out: Input/output error\n", 1}.with(in_run("fsync", 1)),
    // The first line fails: that file cut back and named, the other one new.
    row{"GrowLine", "1 7000", old_short, {{".1.in", "1\n"}, {".1.out", "3500\n"}}, eio_in, 1}
        .with(in_run("pwrite64", 1)),
    row{"GrowFinalFsync", "1 7000", old_short, {{".1.in", "7000\n"}, {".1.out", "3500\n"}}, eio_files, 1}
        .with(in_run("fsync", 2))
), row_name);
// clang-format on

// Every cut fails (a file that may not shrink): the files are reported, the
// failed cut to empty told as well, and what is left is the new line over
// the old tail, as the manual warns.
class PosixFailedCut : public testing::TestWithParam<row> {};

TEST_P(PosixFailedCut, Told)
{
    NEEDS_STRACE();
    harness::check(GetParam());
}

const std::string eio_both =
    "casegen: .1.in: Input/output error\ncasegen: .1.out: Input/output error\n";
const files cut_failed = {{".1.in", "7\n345\n"}, {".1.out", "4\n999\n"}};

run_options every_cut_fails()
{
    run_options o;
    o.strace = harness::strace_options{};
    o.strace->calls = "ftruncate";
    o.strace->injections = {"ftruncate:error=EIO"};
    return o;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Injected, PosixFailedCut, testing::Values(
    row{"FailedCut", "1 7", old_long, cut_failed, eio_both + eio_files, 1}.with(every_cut_fails()),
    // The run ends early, at a bad value: the failed cut is still told.
    row{"FailedCutThenBadValue", "2 7 x", old_long, cut_failed,
        eio_both + "casegen: case 2: not an integer: x\n" + eio_files, 1}.with(every_cut_fails())
), row_name);
// clang-format on

// Under a low limit on open descriptors the batch of kept ones is waited for
// sooner: still no sync of its own for any file on ext4, one fsync at the end.
TEST(PosixDescriptors, LowLimitStillOneFlush)
{
    NEEDS_STRACE();
    const std::string ext4 = harness::ext4_base();
    NEEDS_EXT4(ext4);
    harness::scratch log_dir;
    run_options o;
    o.scratch_base = ext4;
    o.strace = harness::strace_options{};
    o.strace->log = (log_dir.path() / "trace").string();
    o.strace->calls = "fdatasync,fsync";
    o.strace->between = {"prlimit", "--nofile=6"};
    files want;
    for (int i = 1; i <= 10; ++i) {
        want["." + std::to_string(i) + ".in"] = std::to_string(10 + i) + "\n";
        want["." + std::to_string(i) + ".out"] = std::to_string((11 + i) / 2) + "\n";
    }
    harness::check(
        row{"LowLimit", "10 11 12 13 14 15 16 17 18 19 20", harness::counting(10), want, "", 0}
            .with(o));
    const std::string calls = harness::file_text(o.strace->log);
    EXPECT_EQ(calls.find("fdatasync"), std::string::npos) << calls;
    EXPECT_EQ(calls.rfind("fsync(", 0), 0U) << calls;
}

// A write refused part-way by a file-size limit in bytes: the part written
// is cut, so no file holds a plausible wrong value (the new digits over the
// old ones), neither a rewritten nor a new file. An old file that would grow
// past the limit is refused before a byte of it changes.
class PosixPartialWrite : public testing::TestWithParam<row> {};

TEST_P(PosixPartialWrite, CutToEmpty)
{
    POSIX_ONLY("a file-size limit in bytes");
    harness::check(GetParam());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FileSize, PosixPartialWrite, testing::Values(
    row{"OneByteOverALongerValue", "1 12", {{".1.in", "999\n"}}, {{".1.in", ""}, {".1.out", ""}},
        "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n", 1}.with(harness::file_size_limit(1)),
    row{"ThreeBytesOfSeven", "1 1234567", {{".1.in", "98765\n"}}, {{".1.in", "98765\n"}, {".1.out", ""}},
        "casegen: .1.in: File too large\ncasegen: .1.out: File too large\n", 1}.with(harness::file_size_limit(3))
), row_name);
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
        row{"StandardErrorClosed", "2 7 x", old_long, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 1}
            .with(o));
}

} // namespace
