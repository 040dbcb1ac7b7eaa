// The Windows build where other programs have a hand in its files: standard
// input read from within a file that another program changes meanwhile, an
// input that a Windows program opened allowing writes by others, and case
// files that the system refuses to cut.
#include "harness.h"
#include "wine_programs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using harness::files;
using harness::row;

// The name of a table's case whose row is its member `expect`.
constexpr auto expect_name = [](const auto &param) { return param.param.expect.name; };

const std::string overwritten =
    "casegen: standard input: overwritten while being read (is it one of the case files?)\n";

// Standard input is a file in a directory of its own, opened by the suite
// (so Wine gives it no identity), read from byte `seek` on, as
// `{ read -r l; casegen; } < f` leaves it. Its first bytes from there are the
// ones that tell whether it was rewritten.
struct mid_file {
    row expect;
    std::string text; // cppcheck-suppress unusedStructMember ; read through GetParam()
    long long seek; // cppcheck-suppress unusedStructMember
    // Written over the input from byte `at` by another program once the
    // run's first case file exists; nothing when empty.
    std::string change; // cppcheck-suppress unusedStructMember
    long long at; // cppcheck-suppress unusedStructMember
};

void PrintTo(const mid_file &m, std::ostream *os)
{
    *os << m.expect.name;
}

class WindowsMidFileInput : public testing::TestWithParam<mid_file> {};

// Whether a directory in `base` holds a case file .1.in.
bool first_file_made(const std::filesystem::path &base)
{
    std::error_code ec;
    for (const auto &d : std::filesystem::directory_iterator(base, ec))
        if (std::filesystem::exists(d.path() / ".1.in", ec))
            return true;
    return false;
}

// Writes `bytes` at byte `at` of `path` once a run in `base` has made its
// first case file (the tool has kept the input's first bytes by then, and
// read all of a short input); gives up once told the run is over.
class changer {
public:
    changer(const std::filesystem::path &path, const std::string &bytes, long long at,
            const std::filesystem::path &base) :
        thread_([this, path, bytes, at, base] {
            while (!over_ && !first_file_made(base))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (over_)
                return;
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(at);
            f << bytes;
        })
    {
    }
    ~changer()
    {
        over_ = true;
        thread_.join();
    }
    changer(const changer &) = delete;
    changer &operator=(const changer &) = delete;

private:
    std::atomic<bool> over_{false};
    std::thread thread_;
};

TEST_P(WindowsMidFileInput, OnlyItsOwnBytesCount)
{
    WINDOWS_ONLY();
    const mid_file &m = GetParam();
    const harness::scratch input_dir;
    const std::filesystem::path path = input_dir.path() / "cases.txt";
    std::ofstream(path, std::ios::binary) << m.text;
    const harness::scratch runs; // where check() makes the run's directory
    harness::run_options o;
    o.in = harness::source::file;
    o.input_path = path.string();
    o.input_seek = m.seek;
    o.scratch_base = runs.path().string();
    if (m.change.empty()) {
        harness::check(m.expect.with(o));
        return;
    }
    const changer other(path, m.change, m.at, runs.path());
    harness::check(m.expect.with(o));
}

// The line before the tool's part, read by another program; longer than
// the 32 bytes the check keeps.
const std::string first_line = "a first line, which another program read\n";

// Nine cases, so that the other program's change comes while the run still
// has files to write; the last value is followed by a line end, so that the
// run checks its input only at its end, whenever the change came.
const std::string nine = harness::counting_input(9, 9) + "\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsMidFile, WindowsMidFileInput, testing::Values(
    // The bytes before the tool's part are not its input: changed, they are
    // no alarm.
    mid_file{{"LineBeforeItRewritten", "", {}, harness::counting(9), "", 0},
             first_line + nine, static_cast<long long>(first_line.size()),
             "A FIRST LINE, WHICH ANOTHER PROGRAM READ\n", 0},
    // Its own first bytes rewritten in place, the same length: told at the
    // end of the run, though the first line before them is as it was.
    mid_file{{"ItsFirstBytesRewritten", "", {}, harness::counting(9), overwritten, 1},
             first_line + nine, static_cast<long long>(first_line.size()),
             "9 9 8 7", static_cast<long long>(first_line.size())},
    // A reading that starts past the file's end (the file was cut after
    // another program read up to there) reads nothing: the input ended, the
    // tool cut nothing short.
    mid_file{{"StartsPastItsEnd", "", {}, {}, "casegen: case count: input ended\n", 1},
             "1 5\n", 10, "", 0}
), expect_name);
// clang-format on

// Standard input opened by a Windows program (share_open.exe) allowing
// writes by others, on the drive the run's directory is on: the tool can
// open the input for writing, and only its identity tells the case file
// that is the input, which is refused untouched.
struct shared_input {
    row expect;
    // The file of the run's directory opened as standard input.
    std::string input; // cppcheck-suppress unusedStructMember ; read through GetParam()
};

void PrintTo(const shared_input &s, std::ostream *os)
{
    *os << s.expect.name;
}

class WindowsSharedInput : public testing::TestWithParam<shared_input> {};

TEST_P(WindowsSharedInput, RefusedUntouched)
{
    WINDOWS_ONLY();
    const harness::scratch helper;
    const std::string share_open = wine::build_share_open(helper.path());
    ASSERT_FALSE(share_open.empty()) << "x86_64-w64-mingw32-gcc failed on share_open.c";
    harness::run_options o;
    o.command = {harness::tool().command.front(), share_open, GetParam().input,
                 wine::on_drive_z(harness::tool().command.back())};
    harness::check(GetParam().expect.with(o));
}

const std::string refused = ": is standard input: not overwritten\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsSameDrive, WindowsSharedInput, testing::Values(
    shared_input{{"TheCaseFileItself", "", {{".1.in", "2 5 6"}},
                  {{".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
                  "casegen: .1.in" + refused, 1}, ".1.in"},
    // A case file that is a link to the input, under another name: the same
    // file all the same.
    shared_input{{"LinkToTheInput", "", {{"cases.txt", "2 7 8"}, {".2.in", harness::link_to("cases.txt")}},
                  {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.out", "4\n"}},
                  "casegen: .2.in" + refused, 1}, "cases.txt"}
), expect_name);
// clang-format on

// A case file's cut refused by the system: by a disk that fails, or for a
// file that another program maps. Wine's server does a Windows program's
// SetEndOfFile (_chsize) itself, with ftruncate: strace, attached to the
// suite's server while the run lasts, fails its calls on the run's .1.in as
// `inject` says (strace's inject= for ftruncate; no tracer when empty). The
// server serves every row that runs meanwhile, and takes one tracer at a
// time: these rows wait for one another.
struct refused_cut {
    row expect;
    std::string inject; // cppcheck-suppress unusedStructMember ; read through GetParam()
    // The tool's file-size limit, for a write that fails part-way (when not
    // negative).
    long long file_size_limit; // cppcheck-suppress unusedStructMember
    // A file of the run's directory that another program maps into its
    // memory while the tool runs (none when empty): Windows cuts no file
    // with a view mapped, and Wine's server says so with no ftruncate.
    std::string mapped = {}; // cppcheck-suppress unusedStructMember
    // strace's options for the tool's own calls on .1.in (strace -f of the
    // tool, as one of it fails the flush); none when empty.
    std::string client = {}; // cppcheck-suppress unusedStructMember
};

void PrintTo(const refused_cut &r, std::ostream *os)
{
    *os << r.expect.name;
}

class WindowsRefusedCut : public testing::TestWithParam<refused_cut> {};

// An exclusive lock on the directory `path` while it lives.
class dir_lock {
public:
    explicit dir_lock(const std::filesystem::path &path) :
        fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            (void)close(fd_);
            fd_ = -1;
        }
    }
    ~dir_lock()
    {
        if (fd_ >= 0)
            (void)close(fd_);
    }
    dir_lock(const dir_lock &) = delete;
    dir_lock &operator=(const dir_lock &) = delete;
    bool held() const
    {
        return fd_ >= 0;
    }

private:
    int fd_;
};

// Yama's limit on attaching to another process (0 where there is none):
// from 1 on only root may attach to a process it did not start, at 3 no one.
int ptrace_scope()
{
    int scope = 0;
    std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
    return scope;
}

// Runs "$@" in the run's directory with strace attached to the Wine server
// $1, failing its ftruncate on .1.in as $2 says, and the tool under a strace
// of its own with the options $3 when they are not empty. The tracer is in
// place once the server's status names one; strace's own words go nowhere,
// the tool's standard error stays the row's.
const char *const attach_and_run =
    "server=$1 inject=$2 client=$3; shift 3; exec 3>&2 2>/dev/null; "
    "timeout 300 strace -qq -o /dev/null -p \"$server\" -P \"$PWD/.1.in\" -e trace=ftruncate "
    "-e inject=ftruncate:\"$inject\" & s=$!; i=0; "
    "while [ \"$(sed -n 's/^TracerPid:[[:space:]]*//p' /proc/\"$server\"/status)\" = 0 ] && "
    "[ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
    "if [ $i -eq 1000 ]; then echo 'strace did not attach to the Wine server' >&3; exit 125; fi; "
    "[ -z \"$client\" ] || set -- strace -f -qq -o /dev/null -P \"$PWD/.1.in\" $client \"$@\"; "
    "\"$@\" 2>&3 3>&-; status=$?; kill $s; wait $s; exit $status";

TEST_P(WindowsRefusedCut, FailureTold)
{
    WINDOWS_ONLY();
    const refused_cut &r = GetParam();
    harness::run_options o;
    o.command = harness::tool().command;
    o.file_size_limit = r.file_size_limit;
    const harness::scratch helper;
    if (!r.mapped.empty()) {
        const std::string map_open = wine::build_map_open(helper.path());
        ASSERT_FALSE(map_open.empty()) << "x86_64-w64-mingw32-gcc failed on map_open.c";
        o.command = {harness::tool().command.front(), map_open, r.mapped,
                     wine::on_drive_z(harness::tool().command.back())};
    }
    if (r.inject.empty()) {
        harness::check(r.expect.with(o));
        return;
    }
    if (!harness::have_program("strace") || !harness::have_program("timeout"))
        GTEST_SKIP() << "needs strace and timeout";
    if (const int scope = ptrace_scope(); scope == 3 || (scope > 0 && geteuid() != 0))
        GTEST_SKIP() << "needs to attach to the Wine server: kernel.yama.ptrace_scope is " << scope
                     << (scope == 3 ? "" : " and the suite does not run as root");
    const dir_lock one_tracer(wine::prefix());
    ASSERT_TRUE(one_tracer.held()) << "cannot lock the Wine prefix " << wine::prefix();
    const long server = wine::server_pid();
    ASSERT_NE(server, 0) << "no Wine server runs for " << wine::prefix();
    const std::vector<std::string> tool = o.command;
    o.command = {"sh", "-c", attach_and_run, "sh", std::to_string(server), r.inject, r.client};
    o.command.insert(o.command.end(), tool.begin(), tool.end());
    harness::check(r.expect.with(o));
}

// Wine turns the server's ENOSPC into its own; the C runtime words it as
// the system does.
const std::string no_space = "No space left on device\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsCut, WindowsRefusedCut, testing::Values(
    // The cut to the new, shorter end fails after the new line is written:
    // the file is cut to nothing instead (never "5" over the old tail), and
    // the failure told.
    refused_cut{{"ToTheNewEnd", "1 5", {{".1.in", "123456789"}}, {{".1.in", ""}, {".1.out", "3\n"}},
                 "casegen: .1.in: " + no_space, 1}, "error=ENOSPC:when=1", -1},
    // That cut fails too: the new line over the old tail is left, and the
    // run says so at its end.
    refused_cut{{"ToTheNewEndAndToNothing", "1 5", {{".1.in", "123456789"}},
                 {{".1.in", "5\n456789"}, {".1.out", "3\n"}},
                 "casegen: .1.in: " + no_space + "casegen: case files: " + no_space, 1}, "error=ENOSPC", -1},
    // A write that fails part-way (the file-size limit), then its cut to
    // nothing: the file is told with the write's reason, and the run's end
    // with the cut's; the files after it are written whole.
    refused_cut{{"ToNothingAfterAFailedWrite", "2 123 5", {{".1.in", "98765432"}},
                 {{".1.in", "123\r5432"}, {".1.out", "62\n"}, {".2.in", "5\n"}, {".2.out", "3\n"}},
                 "casegen: .1.in: Invalid argument\ncasegen: case files: " + no_space, 1}, "error=ENOSPC", 4},
    // Another program maps the file: neither cut is made, and both are told
    // (the C runtime has no errno of its own for the mapped file).
    refused_cut{{"WhileAnotherProgramMapsIt", "1 5", {{".1.in", "123456789"}},
                 {{".1.in", "5\n456789"}, {".1.out", "3\n"}},
                 "casegen: .1.in: Invalid argument\ncasegen: case files: Invalid argument\n", 1}, "", -1, ".1.in"},
    // Two files left with new bytes over old ones, for two reasons: the
    // run's end tells the first.
    refused_cut{{"FirstOfTwoTold", "2 5 6", {{".1.in", "123456789"}, {".2.in", "987654321"}},
                 {{".1.in", "5\n456789"}, {".1.out", "3\n"}, {".2.in", "6\n654321"}, {".2.out", "3\n"}},
                 "casegen: .1.in: " + no_space + "casegen: .2.in: Invalid argument\ncasegen: case files: " + no_space, 1},
                "error=ENOSPC", -1, ".2.in"},
    // Cut to its new end, the file's flush fails (Wine words the flush's EIO
    // as EINVAL), then its cut to nothing: the file is told with the flush's
    // reason, the run's end with the cut's.
    refused_cut{{"ToNothingAfterAFailedFlush", "1 5", {{".1.in", "123456789"}}, {{".1.in", "5\n"}, {".1.out", "3\n"}},
                 "casegen: .1.in: Invalid argument\ncasegen: case files: " + no_space, 1},
                "error=ENOSPC:when=2", -1, "", "-e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=EIO"}
), expect_name);
// clang-format on

} // namespace
