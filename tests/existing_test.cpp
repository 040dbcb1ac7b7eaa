// Old case files of every kind: in a directory that may not be read, of
// another user, links, FIFOs, leases, and files that hold their new line
// already.
#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using harness::files;
using harness::old_long;
using harness::row;
using harness::run_options;

namespace {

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

// Old files that may be read but not written: those that hold their new
// line already are left alone, with nothing to report, even after a file
// that was rewritten (whose kind is then opened for writing at once); those
// that differ are refused.
TEST(PosixDirectory, ReadOnlyOldFiles)
{
    POSIX_ONLY("POSIX modes");
    const harness::public_copy copy;
    harness::scratch dir;
    const files before{{".1.in", "6\n"},  {".1.out", "2\n"}, {".2.in", "7\n"},
                       {".2.out", "4\n"}, {".3.in", "1\n"},  {".3.out", "1\n"}};
    harness::plant(dir.path(), before);
    for (const char *name : {".1.in", ".1.out"})
        fs::permissions(dir.path() / name, fs::perms(0666));
    for (const char *name : {".2.in", ".2.out", ".3.in", ".3.out"})
        fs::permissions(dir.path() / name, fs::perms(0444));
    const auto res = run_in_mode(dir.path(), fs::perms(0777), "3 5 7 9", copy);
    EXPECT_EQ(res.err, "casegen: .3.in: Permission denied\ncasegen: .3.out: Permission denied\n");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(harness::snapshot(dir.path()),
              (files{{".1.in", "5\n"},
                     {".1.out", "3\n"},
                     {".2.in", "7\n"},
                     {".2.out", "4\n"},
                     {".3.in", "1\n"},
                     {".3.out", "1\n"}}));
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
    EXPECT_EQ(harness::file_text(dir.path() / ".1.out"), "4\n");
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
    EXPECT_EQ(harness::file_text(dir.path() / "target"), "7\n");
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

// Makes the FIFO `fifo` and opens it for reading without waiting: the
// descriptor of a reader that is there before the tool's open.
int fifo_with_a_reader(const fs::path &fifo)
{
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
        return -1;
    }
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0) << std::strerror(errno);
    return reader;
}

// A FIFO of a case name, with a reader, on the directory's own file system:
// it gets the line, and no sync or cut, which it has not.
TEST(PosixExistingNames, FifoWithAReader)
{
    POSIX_ONLY("FIFOs");
    harness::scratch dir;
    const auto fifo = dir.path() / ".1.in";
    const int reader = fifo_with_a_reader(fifo);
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

// A FIFO of a case name whose reader already waits in its open: the reader
// must get the line, not the end of its input and the tool waiting for ever
// for the next reader. The FIFO `.N.in` of `r.input`'s last case is opened
// first for reading only (the old files before it, if any, held their
// lines), or, after a rewritten `.N-1.in`, for reading and writing, which
// wakes the reader as a writer would. strace holds the tool back at the
// FIFO's open for writing, its `nth` open, long enough for a reader woken
// too early to see its end and go.
void check_waiting_reader(const row &r, const std::string &fifo_name, int nth)
{
    POSIX_ONLY("FIFOs");
    if (!harness::have_program("strace"))
        GTEST_SKIP() << "needs strace";
    harness::scratch dir;
    harness::plant(dir.path(), r.before);
    const auto fifo = dir.path() / fifo_name;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int back[2];
    ASSERT_EQ(pipe(back), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(back[0]);
        const int in = open(fifo.c_str(), O_RDONLY); // waits for a writer
        char buf[64];
        ssize_t n = 0;
        while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0)
            if (write(back[1], buf, static_cast<std::size_t>(n)) != n)
                _exit(1);
        _exit(0);
    }
    close(back[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!harness::in_call(reader, SYS_openat) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run_options o;
    o.input = r.input;
    o.timeout_ms = 5000;
    o.strace = harness::strace_options{};
    o.strace->paths = {fifo_name};
    o.strace->calls = "openat";
    o.strace->injections = {"openat:delay_enter=300000:when=" + std::to_string(nth)};
    const auto res = harness::run(dir.path(), o);
    std::string got;
    char buf[64];
    for (ssize_t n = 0; (n = read(back[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(back[0]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_FALSE(res.timed_out) << "the tool waited for another reader";
    EXPECT_EQ(res.status, r.status) << res.err; // strace's own words share standard error
    EXPECT_EQ(got, r.written.at(fifo_name).text);
    fs::remove(fifo);
    files expected = r.written;
    expected.erase(fifo_name);
    EXPECT_EQ(harness::snapshot(dir.path()), expected);
}

// The first case's FIFO, opened for reading first: its third open (after
// the exclusive create and the open for reading) is the one for writing.
TEST(PosixExistingNames, FifoWithAWaitingReader)
{
    check_waiting_reader(
        {"FifoWithAWaitingReader", "1 5", {}, {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 0},
        ".1.in", 3);
}

// The second case's FIFO, after the first case's files were rewritten:
// opened for reading and writing, then again for writing only (its second
// open), which must come before the first one lets go.
TEST(PosixExistingNames, FifoWithAWaitingReaderAfterARewrite)
{
    check_waiting_reader(
        {"FifoWithAWaitingReaderAfterARewrite",
         "2 7 5",
         {{".1.in", "6\n"}, {".1.out", "2\n"}},
         {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "5\n"}, {".2.out", "3\n"}},
         "",
         0},
        ".2.in", 2);
}

// A FIFO whose reader is slow, its pipe full when the tool writes: the write
// waits for the reader, as a shell's redirection would, and does not fail.
TEST(PosixExistingNames, FullFifoWaitedFor)
{
    POSIX_ONLY("FIFOs");
    harness::scratch dir;
    const auto fifo = dir.path() / ".1.in";
    const int reader = fifo_with_a_reader(fifo);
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
    harness::check(row{"InputBeside",
                       "",
                       {{"cases.txt", "2 7 8\n"}, {".1.in", "12345\n"}, {".2.out", "0\n"}},
                       {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
                       "",
                       0}
                       .with(harness::input_from("cases.txt")));
}

// A file that holds its new line already is left alone: not written, so
// nothing of it to make durable, its time stamps stay, and it is not even
// opened for writing, which a program that watches the directory would take
// for a change. One that differs in a byte or in its length is rewritten.
class PosixUnchanged : public testing::TestWithParam<row> {};

TEST_P(PosixUnchanged, LeftAloneOnlyWhenWhole)
{
    POSIX_ONLY("POSIX modification times");
    harness::check(GetParam());
}

// `r`, whose files `untouched` keep their modification time.
row keeping(row r, std::vector<std::string> untouched)
{
    r.untouched = std::move(untouched);
    return r;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rerun, PosixUnchanged, testing::Values(
    keeping({"SameValues", "2 5 -9223372036854775808",
             {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "-9223372036854775808\n"}, {".2.out", "-4611686018427387903\n"}},
             {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "-9223372036854775808\n"}, {".2.out", "-4611686018427387903\n"}}, "", 0},
            {".1.in", ".1.out", ".2.in", ".2.out"}),
    // Same length, one byte apart: only the answer is the same.
    keeping({"SameLengthOtherValue", "1 6", {{".1.in", "5\n"}, {".1.out", "3\n"}},
             {{".1.in", "6\n"}, {".1.out", "3\n"}}, "", 0},
            {".1.out"}),
    // The new line with more after it, and the new line without its end.
    keeping({"LongerOrShorter", "1 5", {{".1.in", "5\n7\n"}, {".1.out", "3"}},
             {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 0},
            {}),
    // Leading zeros and a plus are not the normalised line.
    keeping({"NotNormalised", "1 +07", {{".1.in", "+07\n"}, {".1.out", "04\n"}},
             {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0},
            {}),
    // The same length, the digits matching but no line end where the line
    // has one; and 0, whose line is one digit.
    keeping({"LineEndCompared", "1 5", {{".1.in", "56"}, {".1.out", "3\n"}},
             {{".1.in", "5\n"}, {".1.out", "3\n"}}, "", 0},
            {".1.out"}),
    keeping({"Zero", "2 0 -1", {{".1.in", "0\n"}, {".1.out", "0\n"}, {".2.in", "-1\n"}, {".2.out", "1\n"}},
             {{".1.in", "0\n"}, {".1.out", "0\n"}, {".2.in", "-1\n"}, {".2.out", "0\n"}}, "", 0},
            {".1.in", ".1.out", ".2.in"})
), harness::row_name);
// clang-format on

} // namespace
