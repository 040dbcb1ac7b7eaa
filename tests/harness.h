// End-to-end harness: runs the built tool in a scratch directory with chosen
// standard streams and reads back everything it left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// How the tool under test is started; set from the test binary's arguments
// (--tool=PATH, and --via=WINE for the Windows build).
struct tool_config {
    std::vector<std::string> command;
    bool windows = false;
};
tool_config &tool();

// The line end the tool writes on this platform.
std::string eol();
// `text` with every "\n" turned into the platform line end.
std::string lines(const std::string &text);
std::string lines(const char *text);

// Whether `program` is an executable file in one of PATH's directories.
bool have_program(const char *program);

// A directory on ext4 to make scratch directories in, for a row that counts
// what the tool does for files on ext4 (on tmpfs it syncs nothing, elsewhere
// it syncs each file on its own): $TMPDIR when it is on ext4, otherwise
// /var/tmp or /tmp when one of them is; empty when none is.
std::string ext4_base();

// Skips the current test when `base` (from ext4_base()) is empty.
#define NEEDS_EXT4(base)                                                                           \
    do {                                                                                           \
        if ((base).empty())                                                                        \
            GTEST_SKIP() << "needs a directory on ext4: none of $TMPDIR, /var/tmp and /tmp is";    \
    } while (false)

// Skips the current test on Windows, where `what` does not exist.
#define POSIX_ONLY(what)                                                                           \
    do {                                                                                           \
        if (harness::tool().windows)                                                               \
            GTEST_SKIP() << "needs " what;                                                         \
    } while (false)

// Skips the current test but on the Windows build.
#define WINDOWS_ONLY()                                                                             \
    do {                                                                                           \
        if (!harness::tool().windows)                                                              \
            GTEST_SKIP() << "the Windows build's behaviour";                                       \
    } while (false)

// A run under strace (strace.h builds its command line): where strace's log
// goes, the calls it traces and the faults it injects. A relative path is
// the run directory's file, named both as the tool names it and in full.
struct strace_options {
    std::string log = "/dev/null";
    // Follows the tool's children too (-f).
    bool follow = false;
    // Only the calls on these files (-P).
    std::vector<std::string> paths = {};
    // The calls to trace, as for -e trace= (all when empty).
    std::string calls = {};
    // Each given as -e inject=.
    std::vector<std::string> injections = {};
    // Other arguments of strace's own.
    std::vector<std::string> more = {};
    // What strace starts, with the tool's command line after it.
    std::vector<std::string> between = {};
};

// named: the file `input_path` of the run's directory, opened there;
// zero: /dev/zero, an input that never ends.
enum class source { pipe, file, closed, directory, named, zero };
// unread: a pipe whose reader has gone.
enum class sink { pipe, closed, null, full, unread };

struct run_options {
    std::string input;
    // With source::file, an existing file to read instead of `input`.
    std::string input_path;
    source in = source::pipe;
    // With source::file, where the input starts when not negative.
    long long input_seek = -1;
    // With source::file: written over the input from byte `input_change_at`
    // by another program once the run's directory holds its first case file,
    // .1.in (at once, when the row plants one); nothing when empty.
    std::string input_change = {};
    long long input_change_at = 0;
    sink out = sink::pipe;
    bool stderr_closed = false;
    // Standard error is a pipe whose reader has gone: a write there fails
    // with EPIPE (or kills the tool with SIGPIPE).
    bool stderr_unread = false;
    // The tool's umask when not negative.
    int umask = -1;
    // Runs as nobody when the tests run as root; otherwise makes `dir`
    // read-only. Either way the tool may not create files there.
    bool unprivileged = false;
    // Replaces the tool's command line for this run when not empty.
    std::vector<std::string> command = {};
    // What starts the tool (or strace), with its command line after it.
    std::vector<std::string> launcher = {};
    // NAME=VALUE entries added to the tool's environment.
    std::vector<std::string> env = {};
    // The tool's file-size limit in bytes (RLIMIT_FSIZE) when not negative.
    // Wine cannot ignore SIGXFSZ for a Windows program, so for one the
    // harness starts it with the signal ignored.
    long long file_size_limit = -1;
    // How long the tool may go without progress (output or CPU time) before
    // it is taken for hung and killed.
    int timeout_ms = 60000;
    // Where check() makes the run's directory, when not empty ($TMPDIR or
    // /tmp otherwise).
    std::string scratch_base = {};
    // Runs the command line under strace when set.
    std::optional<strace_options> strace = {};
    // When set, polled with the tool's pid and the run's directory until it
    // says the tool waits; 50 ms later the tool gets SIGINT. Standard input,
    // a pipe, stays open until the tool has ended.
    std::function<bool(int, const std::filesystem::path &)> interrupt_when = {};
};

// Standard input is a regular file (that nobody else reads), holding the input.
run_options from_file();
// Standard input is the file `name` of the run's directory, opened there.
run_options input_from(const std::string &name);
// The tool's file-size limit is `bytes`.
run_options file_size_limit(long long bytes);
// The command line is a shell's that runs `script` in the run's directory,
// with the tool's command line as "$@".
run_options shell(const std::string &script);

// Whether the process `pid` is in the system call `nr` (as /proc tells it).
bool in_call(int pid, long nr);

// "casegen: NAME: WHY", a line for each of `names`.
std::string reports(std::initializer_list<const char *> names, const std::string &why);

struct result {
    int status = -1; // exit status, or 128 + signal number
    bool timed_out = false;
    std::string out; // what reached the original standard output
    std::string err;
    long max_rss_kib = 0;
    long long input_offset = -1; // where a file on standard input was left
    int signal = 0; // the signal that ended the tool, 0 when it exited
    // With interrupt_when: whether SIGINT was sent, and how long the tool
    // took to end after it.
    bool interrupted = false;
    std::chrono::steady_clock::duration after_interrupt{};
};

result run(const std::filesystem::path &dir, const run_options &options);

// Runs the tool on a pseudo-terminal and types `chunks` into it one after
// another, `pause_ms` apart; the tool must end by itself after the last one.
// `out` of the result is everything that appeared on the terminal.
result run_on_terminal(const std::filesystem::path &dir, const std::vector<std::string> &chunks,
                       int pause_ms);

// Runs the tool on a pseudo-terminal in raw mode, types `typed`, waits until
// the tool has read it and blocks for more, then hangs the terminal up, so
// that the tool's next read fails with EIO.
result run_on_hung_up_terminal(const std::filesystem::path &dir, const std::string &typed);

// What a directory holds under one name: a regular file and its bytes (a
// string makes one), a directory, or a symbolic link and its target. The
// kind is kept apart from the bytes, so that no file's content passes for a
// directory or a link.
struct entry {
    enum class kind { file, directory, link };
    kind type = kind::file;
    std::string text; // a file's bytes, a link's target

    entry() = default;
    // Implicit, so that a table's string is a file's bytes.
    // cppcheck-suppress noExplicitConstructor
    entry(std::string bytes) : text(std::move(bytes)) {}
    // cppcheck-suppress noExplicitConstructor
    entry(const char *bytes) : text(bytes) {}
    entry(kind t, std::string s) : type(t), text(std::move(s)) {}
    bool operator==(const entry &other) const
    {
        return type == other.type && text == other.text;
    }
    bool operator!=(const entry &other) const
    {
        return !(*this == other);
    }
};
inline const entry directory{entry::kind::directory, ""};
inline entry link_to(std::string target)
{
    return {entry::kind::link, std::move(target)};
}
// gtest shows a file as its quoted bytes, the others by their kind.
void PrintTo(const entry &e, std::ostream *os);
// A file with every "\n" turned into the platform line end; a directory or
// link as it is.
entry lines(const entry &e);

// The whole content of the file `path` ("" when it cannot be read).
std::string file_text(const std::filesystem::path &path);

// Directory contents by name.
using files = std::map<std::string, entry>;
files snapshot(const std::filesystem::path &dir);
void plant(const std::filesystem::path &dir, const files &contents);

// A fresh empty directory in `base` ($TMPDIR or /tmp when null), removed
// with everything in it afterwards.
class scratch {
public:
    explicit scratch(const char *base = nullptr);
    ~scratch();
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    const std::filesystem::path &path() const
    {
        return dir_;
    }

private:
    std::filesystem::path dir_;
};

// A copy of the tool in a directory open to all, so that another user (the
// harness's unprivileged runs) can start it wherever the build tree lies;
// removed afterwards. The directory is in /tmp, which any user can reach,
// whatever $TMPDIR says.
class public_copy {
public:
    public_copy();
    // The tool's command line, pointing at the copy.
    std::vector<std::string> command() const
    {
        return {tool_.string()};
    }

private:
    scratch dir_{"/tmp"};
    std::filesystem::path tool_;
};

// A file `name` holding `text`, for standard input, in a directory of its
// own in `base` ($TMPDIR or /tmp when null): none of a run's files, opened by
// the suite. Removed with its directory afterwards.
class input_file {
public:
    explicit input_file(const std::string &text, const std::string &name = "cases.txt",
                        const char *base = nullptr);
    const std::filesystem::path &path() const
    {
        return path_;
    }
    // Standard input is the file, read from byte `seek` on when not negative.
    run_options options(long long seek = -1) const;

private:
    scratch dir_;
    std::filesystem::path path_;
};

// The files of cases 1 to n with the values 1 to n ("\n" line ends).
files counting(int n);
// "n 1 2 ... k": a count and the first k values, on one line.
std::string counting_input(int n, int k);
// `text` `times` times over.
std::string repeat(const std::string &text, int times);

// What the tool says when its input file was cut short under it.
extern const std::string truncated_input;

// A fault or signal that strace makes at one call of a row's run, found by
// a first, traced run of the same row (check_injected in strace.h).
struct injection {
    // What strace does at the call ("error=EIO", "signal=SIGTERM"); no
    // injection when empty.
    std::string what;
    // The call by strace's name, and its number among the calls of that name
    // (from 1), counted within .1.in's window (from its exclusive create to
    // its close) or over the whole run. Without a name: each call of .1.in's
    // window, in a run of its own.
    std::string call = {};
    int nth = 1;
    bool whole_run = false;
    // A call on the file that must succeed after the failed one: the way
    // around a failure that is not the file's.
    std::string then = {};
};

// One end-to-end case: the input, the files present before the run, the
// files the tool writes ("\n" stands for the platform line end), standard
// error and the exit status, and the surroundings of the run. `err_windows`,
// when set, replaces `err` there (the system's error text differs).
struct row {
    std::string name;
    std::string input;
    files before;
    files written;
    std::string err;
    int status = 0;
    std::optional<std::string> err_windows = {};
    // The standard streams, limits, environment or command line of the run.
    run_options options = {};
    // Arguments after the tool's command line.
    std::vector<std::string> args = {};
    // What standard output must hold ("\n": the platform line end), unless
    // `out_like` is set and judges it instead.
    std::string out = {};
    std::function<bool(const std::string &)> out_like = {};
    // When set, replace `out` and `status` on Windows.
    std::optional<std::string> out_windows = {};
    std::optional<int> status_windows = {};
    // Where a file on standard input must be left, when not negative.
    long long input_left_at = -1;
    // When set, every file of `before` is dated a year back, and afterwards
    // exactly these names must still have that modification time, and be
    // the ones a program watching the directory (inotify) saw no change to.
    std::optional<std::vector<std::string>> untouched = {};
    // A shell command that must succeed for the row to run here (where the
    // table says so, run as root).
    std::string needs = {};
    // A fault or signal strace injects (check_injected in strace.h).
    injection fault = {};

    row with(run_options o) const
    {
        row r = *this;
        r.options = std::move(o);
        return r;
    }
    row with(injection i) const
    {
        row r = *this;
        r.fault = std::move(i);
        return r;
    }
    row with_args(std::vector<std::string> a) const
    {
        row r = *this;
        r.args = std::move(a);
        return r;
    }
};

// gtest shows a row by its name.
void PrintTo(const row &r, std::ostream *os);

// The name of a table's row, for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto row_name = [](const auto &info) { return info.param.name; };

// The tool's command line for `r`'s run: the row's own or the tool's, and
// the row's arguments after it.
std::vector<std::string> command_of(const row &r);

// Runs `r` in a fresh directory and checks every file, standard output,
// standard error and the exit status; returns the run for further checks.
result check(const row &r);

} // namespace harness
