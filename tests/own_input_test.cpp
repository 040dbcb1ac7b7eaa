// Standard input that is one of the case files (casegen < .1.in): that file
// is refused, not truncated under the reader, and the rest of the run goes on
// from the intact input. A case-named input that the run never opens, or one
// in another directory, is no fault.
#include "harness.h"
#include "wine_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::files;
using harness::row;

using harness::input_from;

class OwnInput : public testing::TestWithParam<row> {};

TEST_P(OwnInput, RefusedNotTruncated)
{
    POSIX_ONLY(
        "the input's file identity (Wine gives none for an input that a Unix process opened)");
    harness::check(GetParam());
}

// Cases 1 to n with the values 1 to n, but for the file `left`.
files counting_but(int n, const std::string &left)
{
    files out = harness::counting(n);
    out.erase(left);
    return out;
}

const std::string refused = ": is standard input: not overwritten\n";

const char *const linked[] = {".1.in",  ".1.out", ".2.in",  ".2.out", ".3.in",
                              ".3.out", ".4.in",  ".4.out", ".5.in"};

files nine_links()
{
    files out = {{"cases.txt", "5 1 2 3 4 5"}};
    for (const char *name : linked)
        out[name] = harness::link_to("cases.txt");
    return out;
}

std::string nine_refused()
{
    std::string err;
    for (const char *name : linked)
        err += "casegen: " + std::string(name) + refused;
    return err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(PosixCaseFile, OwnInput, testing::Values(
    // All of it fits in the first read.
    row{"FirstInputFile", "", {{".1.in", "2\n5\n6\n"}},
        {{".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
        "casegen: .1.in" + refused, 1}.with(input_from(".1.in")),
    // Many reads: truncated, it would end the run early (or silently, with
    // what the first read had).
    row{"LongInput", "", {{".1.in", harness::counting_input(2000, 2000) + "\n"}}, counting_but(2000, ".1.in"),
        "casegen: .1.in" + refused, 1}.with(input_from(".1.in")),
    row{"AnswerFile", "", {{".2.out", "2 7 8"}},
        {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}},
        "casegen: .2.out" + refused, 1}.with(input_from(".2.out")),
    // A case file that is a link to the input: writing through it would
    // truncate the input just the same.
    row{"LinkToInput", "", {{"cases.txt", "2 7 8"}, {".1.out", harness::link_to("cases.txt")}},
        {{".1.in", "7\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
        "casegen: .1.out" + refused, 1}.with(input_from("cases.txt")),
    // Every case file a link to the input: each one is refused as the run
    // comes to it (checked once opened), and the run goes on from the input.
    row{"NineLinksToInput", "", nine_links(), {{".5.out", "3\n"}}, nine_refused(), 1}.with(input_from("cases.txt")),
    // The fuzz target's find when the check was broken by hand
    // (fuzz/corpus/run/found-own-input-slip).
    row{"FoundByFuzzing", "", {{".1.in", "1 6"}}, {{".1.out", "3\n"}}, "casegen: .1.in" + refused, 1}.with(input_from(".1.in")),
    // Refused only when the run comes to it.
    row{"NotReached", "", {{".3.in", "2 7 8"}},
        {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}}, "", 0}.with(input_from(".3.in"))
), harness::row_name);
// clang-format on

// A read-only input file (one its user may not write) is still refused as
// standard input, not reported as a file that may not be written; another
// read-only case file is.
TEST(PosixReadOnlyInput, RefusedAsInput)
{
    POSIX_ONLY("POSIX modes");
    const harness::public_copy copy;
    harness::scratch dir;
    harness::plant(dir.path(), {{".1.in", "2 5 6"}, {".2.in", "old\n"}});
    for (const char *name : {".1.in", ".2.in"})
        std::filesystem::permissions(dir.path() / name, std::filesystem::perms(0444));
    harness::run_options o = input_from(".1.in");
    if (geteuid() == 0) { // root may write any file: the run is nobody's
        o.command = copy.command();
        o.unprivileged = true;
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    }
    const auto res = harness::run(dir.path(), o);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(res.err, "casegen: .1.in" + refused + "casegen: .2.in: Permission denied\n");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(
        harness::snapshot(dir.path()),
        (files{{".1.in", "2 5 6"}, {".1.out", "3\n"}, {".2.in", "old\n"}, {".2.out", "3\n"}}));
}

// Surroundings only a shell can make (harness::shell): the script runs in
// the run's directory with the tool's command line as "$@", and feeds it
// standard input itself. A row whose `needs` fails here is skipped.
class OwnInputScripted : public testing::TestWithParam<row> {};

TEST_P(OwnInputScripted, RefusedNotTruncated)
{
    POSIX_ONLY("file identities of POSIX surroundings");
    const std::string &needs = GetParam().needs;
    const std::string probe = "(" + needs + ") >/dev/null 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): the row's own probe of the machine
    if (!needs.empty() && (geteuid() != 0 || std::system(probe.c_str()) != 0))
        GTEST_SKIP() << "needs root and: " << needs;
    harness::check(GetParam());
}

// `r` in the surroundings `script` makes, when `needs` succeeds as root.
row scripted(row r, const std::string &script, std::string needs = "")
{
    r.options = harness::shell(script);
    r.needs = std::move(needs);
    return r;
}

const files seven_eight = {
    {".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}};

// seven_eight without `left`, plus `more`.
files seven_eight_but(const std::string &left, const files &more = {})
{
    files out = seven_eight;
    out.erase(left);
    out.insert(more.begin(), more.end());
    return out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(PosixSurroundings, OwnInputScripted, testing::Values(
    scripted({"HardLink", "", {{"cases.txt", "2 7 8"}}, seven_eight_but(".1.out", {{".1.out", "2 7 8"}}),
             "casegen: .1.out" + refused, 1},
             "ln cases.txt .1.out && exec \"$@\" < cases.txt"),
    // A FIFO named like a case file, read as `casegen < .1.in`: no regular
    // file, but still the input; written, the tool would read its own output.
    scripted({"Fifo", "", {}, seven_eight_but(".1.in"), "casegen: .1.in" + refused, 1},
             "mkfifo .1.in && { printf '2 7 8' > .1.in & } && \"$@\" < .1.in; s=$?; rm .1.in; exit $s"),
    // A case file that is a link to the tool's own standard input, a pipe.
    scripted({"LinkToStdinPipe", "", {{".1.in", harness::link_to("/dev/stdin")}}, seven_eight_but(".1.in"),
             "casegen: .1.in" + refused, 1},
             "printf '2 7 8' | \"$@\""),
    // A file mounted onto a case name: a listing of the directory sees the
    // mount point's own inode, the opened file is the input's.
    scripted({"BindMount", "", {{"cases.txt", "2 7 8"}, {".1.in", "old\n"}}, seven_eight_but(".1.in"),
             "casegen: .1.in" + refused, 1},
             "exec unshare -m sh -c 'mount --bind cases.txt .1.in && exec \"$@\" < cases.txt' sh \"$@\"",
             "unshare -m true"),
    // A block device as standard input, a case file linking to it.
    scripted({"BlockDevice", "", {}, seven_eight_but(".1.out"), "casegen: .1.out" + refused, 1},
             "head -c 4096 /dev/zero > img && printf '2 7 8\\n' | dd of=img conv=notrunc 2>/dev/null && "
             "dev=$(losetup -f --show img) && ln -s \"$dev\" .1.out && \"$@\" < \"$dev\"; s=$?; "
             "rm -f .1.out img; losetup -d \"$dev\"; exit $s", "losetup -f"),
    // A FUSE file system (disorderfs, which shuffles listings): the opened
    // file is checked, whatever a listing would say.
    scripted({"Fuse", "", {}, seven_eight_but(".1.in", {{".1.in", "2 7 8"}}), "casegen: .1.in" + refused, 1},
             "mkdir a m && printf '2 7 8' > a/.1.in && disorderfs --quiet a m && "
             "(cd m && \"$@\" < .1.in); s=$?; { fusermount -u m || fusermount3 -u m; } && mv a/.[0-9]* . && rmdir a m; exit $s",
             "command -v disorderfs && { command -v fusermount || command -v fusermount3; } && test -c /dev/fuse")
), harness::row_name);
// clang-format on

// A directory the tool may write and search but not list (mode 0333): the
// input there is still refused.
TEST(PosixOwnInput, UnlistableDirectory)
{
    POSIX_ONLY("directory modes");
    harness::scratch dir;
    harness::plant(dir.path(), {{".1.in", "2 7 8"}});
    // Writable by whoever runs the tool, as the user's own file would be.
    ASSERT_EQ(chmod((dir.path() / ".1.in").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0333), 0);
    harness::run_options options = input_from(".1.in");
    // As root, run as nobody, for whom the mode holds.
    const harness::public_copy copy;
    options.unprivileged = geteuid() == 0;
    if (options.unprivileged)
        options.command = copy.command();
    const auto res = harness::run(dir.path(), options);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "casegen: .1.in" + refused);
    EXPECT_EQ(harness::snapshot(dir.path()), seven_eight_but(".1.in", {{".1.in", "2 7 8"}}));
}

// Wine gives no identity for a standard input that a Unix process opened
// (cmd.exe's input has one: see RefusesTheInputCmdOpened), so there the
// Windows build writes over its input like any case file, and then tells
// of the truncation: at the end of the run when it had read all of it, or
// where the input ran out.
TEST(WindowsOwnInput, ReportsTheTruncation)
{
    WINDOWS_ONLY();
    const harness::run_options options = input_from(".1.in");
    harness::check(row{"FitsInOneRead",
                       "",
                       {{".1.in", "2\n5\n6\n"}},
                       {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
                       harness::truncated_input,
                       1}
                       .with(options));

    harness::scratch dir;
    harness::plant(dir.path(), {{".1.in", harness::counting_input(3000, 3000) + "\n"}});
    const auto res = harness::run(dir.path(), options);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, harness::lines(harness::truncated_input));
    const files got = harness::snapshot(dir.path());
    const int written = static_cast<int>(got.size() / 2);
    EXPECT_GT(written, 1);
    EXPECT_LT(written, 3000);
    files want = harness::counting(written);
    for (auto &entry : want)
        entry.second = harness::lines(entry.second);
    EXPECT_EQ(got, want);
}

// Wine gives no identity for a standard input that a Unix shell opened, so
// there a rewrite of the input in place is only seen afterwards, by its first
// bytes: one of the same length (a file without a final line end, as Notepad
// saves it) is no silent success.
TEST(WindowsOwnInput, ReportsARewriteOfTheSameLength)
{
    WINDOWS_ONLY();
    harness::check(row{
        "SameLength",
        "",
        {{".1.in", "1 5"}},
        {{".1.in", "5\n"}, {".1.out", "3\n"}},
        "casegen: standard input: overwritten while being read (is it one of the case files?)\n",
        1}
                       .with(input_from(".1.in")));
}

// cmd.exe opens a redirected input without write sharing and gives its
// identity: the case file that is the input is refused, untouched.
TEST(WindowsOwnInput, RefusesTheInputCmdOpened)
{
    WINDOWS_ONLY();
    harness::run_options options;
    options.command = {harness::tool().command.front(), "cmd", "/c",
                       wine::on_drive_z(harness::tool().command.back()) + " < .1.in"};
    harness::check(row{"Cmd",
                       "",
                       {{".1.in", "2 5 6"}},
                       {{".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
                       "casegen: .1.in" + refused,
                       1}
                       .with(options));
}

// The first-bytes check reads the input's handle at an offset and puts the
// system's file pointer back, under the C runtime's reading: values come
// out right from an input longer than the runtime's 4096-byte buffer, and
// from one that starts mid-file, as `{ read -r l; casegen; } < f` leaves it
// (whose first bytes are those from there on).
TEST(WindowsOwnInput, FirstBytesCheckLeavesTheReadingAlone)
{
    WINDOWS_ONLY();
    {
        const harness::input_file in(harness::counting_input(1500, 1500));
        harness::check(
            row{"LongerThanTheBuffer", "", {}, harness::counting(1500), "", 0}.with(in.options()));
    }
    const std::string skipped = "a first line, read by another\n";
    const harness::input_file in(skipped + "3 1 2 3");
    harness::check(row{"StartsMidFile", "", {}, harness::counting(3), "", 0}.with(
        in.options(static_cast<long long>(skipped.size()))));
}

// An input that another program appends to while the tool reads it has not
// changed under the reader: no alarm, shorter than the bytes the check keeps
// (32) or longer. Wine offers no hook into the tool's file system calls, so
// the test appends once it sees the first case file, which the tool opens
// only after it has kept the first bytes; 9 cases (18 files) leave it time.
TEST(WindowsOwnInput, GrowingInputIsNoAlarm)
{
    WINDOWS_ONLY();
    for (const std::string &text : {std::string("9 1 2 3 4 5 6 7 8 9\n"),
                                    harness::counting_input(9, 9) + std::string(100, ' ') + "\n"}) {
        SCOPED_TRACE(text.size());
        const harness::input_file in(text);
        harness::scratch dir;
        std::thread appender([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!std::filesystem::exists(dir.path() / ".1.in") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::ofstream(in.path(), std::ios::binary | std::ios::app) << "appended later\n";
        });
        const auto res = harness::run(dir.path(), in.options());
        appender.join();
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        files want = harness::counting(9);
        for (auto &entry : want)
            entry.second = harness::lines(entry.second);
        EXPECT_EQ(harness::snapshot(dir.path()), want);
    }
}

// Wine's drive `letter` maps `dir` while it lives.
class drive {
public:
    drive(const std::filesystem::path &prefix, char letter, const std::filesystem::path &dir) :
        link_(prefix / "dosdevices" / (std::string(1, letter) + ":"))
    {
        std::filesystem::remove(link_); // left by a run that was killed
        std::filesystem::create_directory_symlink(dir, link_);
    }
    ~drive()
    {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
    drive(const drive &) = delete;
    drive &operator=(const drive &) = delete;

private:
    std::filesystem::path link_;
};

// Where Windows gives standard input's identity, it can still be wrong: a
// case file that is a hard link to the input, in a directory reached
// through a second drive letter (which Wine gives a volume serial of its
// own), has another identity than the input opened through Z:. Opened with
// write sharing, it is rewritten; the first bytes still tell, even of a
// rewrite of the same length. That second identity is Wine's on a disk's
// file system (ext4); on tmpfs the two agree, and the identity check alone
// finds the link.
TEST(WindowsOwnInput, RewriteThroughASecondDriveIsReported)
{
    WINDOWS_ONLY();
    const std::string ext4 = harness::ext4_base();
    NEEDS_EXT4(ext4);
    const std::filesystem::path prefix = wine::prefix();
    ASSERT_FALSE(prefix.empty()) << "no WINEPREFIX in " << harness::tool().command.front();
    const harness::scratch helper;
    const std::string share_open = wine::build_share_open(helper.path());
    ASSERT_FALSE(share_open.empty()) << "x86_64-w64-mingw32-gcc failed on share_open.c";

    const harness::input_file in("1 5", "cases.txt", ext4.c_str());
    harness::scratch dir(ext4.c_str());
    std::filesystem::create_hard_link(in.path(), dir.path() / ".1.in");
    const drive y(prefix, 'y', dir.path());
    harness::run_options options;
    options.command = {harness::tool().command.front(), share_open, wine::on_drive_z(in.path()),
                       wine::on_drive_z(harness::tool().command.back())};
    const auto res = harness::run(dir.path(), options);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err,
              harness::lines("casegen: standard input: overwritten while being read (is it "
                             "one of the case files?)\n"));
    EXPECT_EQ(harness::snapshot(dir.path()), (files{{".1.in", "5\r\n"}, {".1.out", "3\r\n"}}));
}

// An input named like a case file, in another directory: not one of the
// run's files, so nothing is refused.
TEST(OwnInput, SameNameElsewhere)
{
    const harness::input_file in("2 7 8", ".1.in");
    harness::check(row{"SameNameElsewhere",
                       "",
                       {},
                       {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
                       "",
                       0}
                       .with(in.options()));
}

} // namespace
