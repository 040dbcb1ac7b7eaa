// The command line: --help and --version answer on standard output; any
// other argument is a usage error that reads no input and touches no file.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using harness::files;
using harness::row;

const std::string usage = "usage: casegen [--help | --version] < input\n";
const std::string help = "<help>";

// The help text, as the tool has it; what matters is where it goes and that
// it names the usage and the manual.
bool looks_like_help(const std::string &out)
{
    const std::string manual = harness::tool().windows ? "casegen.txt" : "man casegen";
    return out.rfind(harness::lines(usage), 0) == 0 && out.find(manual) != std::string::npos &&
        out.find("--version") != std::string::npos;
}

// The tool asked with `args` over an old case file, its input a file, so
// that the offset shows whether anything was read.
row asked(const char *name, std::vector<std::string> args, std::string out, std::string err,
          int status)
{
    harness::run_options options;
    options.in = harness::source::file;
    row r{name, "1 7\n", {{".1.in", "old\n"}}, {}, std::move(err), status, {}, options};
    r.args = std::move(args);
    r.out = std::move(out);
    r.input_left_at = 0;
    return r;
}

// `r` with what Windows answers instead.
row on_windows(row r, std::string out, std::string err, int status)
{
    r.out_windows = std::move(out);
    r.err_windows = std::move(err);
    r.status_windows = status;
    return r;
}

class CommandLine : public testing::TestWithParam<row> {};

// Nothing read, no file touched (the row writes none).
TEST_P(CommandLine, AnswersWithoutReadingOrWriting)
{
    row r = GetParam();
    const bool win = harness::tool().windows && r.out_windows;
    if ((win ? *r.out_windows : r.out) == help)
        r.out_like = looks_like_help;
    harness::check(r);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, testing::Values(
    asked("Help", {"--help"}, help, "", 0),
    asked("Version", {"--version"}, "casegen " CASEGEN_VERSION "\n", "", 0),
    asked("Operand", {"cases.txt"}, "", "casegen: unexpected argument: cases.txt\n" + usage, 2),
    asked("UnknownOption", {"-x"}, "", "casegen: unexpected argument: -x\n" + usage, 2),
    asked("ShortHelp", {"-h"}, "", "casegen: unexpected argument: -h\n" + usage, 2),
    // "--" ends the options: what follows is an operand, even an option's name.
    asked("OperandAfterDoubleDash", {"--", "x"}, "", "casegen: unexpected argument: x\n" + usage, 2),
    asked("HelpAfterDoubleDash", {"--", "--help"}, "",
          "casegen: unexpected argument: --help\n" + usage, 2),
    asked("DoubleDashTwice", {"--", "--"}, "", "casegen: unexpected argument: --\n" + usage, 2),
    asked("HelpThenDoubleDash", {"--help", "--"}, help, "", 0),
    // Near misses are no options.
    asked("HelpMe", {"--helpme"}, "", "casegen: unexpected argument: --helpme\n" + usage, 2),
    asked("Versions", {"--versions"}, "", "casegen: unexpected argument: --versions\n" + usage, 2),
    asked("SlashQuestionX", {"/?x"}, "", "casegen: unexpected argument: /?x\n" + usage, 2),
    asked("EmptyArgument", {""}, "", "casegen: unexpected argument: \"\" (empty)\n" + usage, 2),
    // --help and --version stand alone; the first argument after them is named.
    asked("HelpAndOperand", {"--help", "cases.txt"}, "",
          "casegen: unexpected argument: cases.txt\n" + usage, 2),
    asked("VersionAndHelp", {"--version", "--help"}, "",
          "casegen: unexpected argument: --help\n" + usage, 2),
    asked("OperandAndHelp", {"cases.txt", "--help"}, "",
          "casegen: unexpected argument: cases.txt\n" + usage, 2),
    // An argument is quoted as input tokens are: no raw control bytes.
    asked("ControlBytes", {"a\x1B[2Jb"}, "", "casegen: unexpected argument: a\\x1B[2Jb\n" + usage, 2),
    // Windows users ask with /?; elsewhere it is an operand.
    on_windows(asked("SlashQuestion", {"/?"}, "", "casegen: unexpected argument: /?\n" + usage, 2),
               help, "", 0)
), harness::row_name);
// clang-format on

// "--" alone ends the options before there are any: an ordinary run.
TEST(CommandLine, DoubleDashAloneRuns)
{
    harness::check(
        row{"DoubleDash", "1 7", {}, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0}.with_args(
            {"--"}));
}

// The help names every exit status the tool has.
TEST(CommandLine, HelpNamesTheExitStatuses)
{
    row r = row{"HelpStatuses", "", {}, {}, "", 0}.with_args({"--help"});
    r.out_like = [](const std::string &out) {
        const auto named = [&out](const char *status) {
            return out.find(status) != std::string::npos;
        };
        const char *const statuses[] = {"0 on success", "1 when", "2 for a usage"};
        return std::all_of(std::begin(statuses), std::end(statuses), named);
    };
    harness::check(r);
}

// No reader: a usage error still exits 2 and the help still reports the
// failed write (exit 1); SIGPIPE must not kill the tool first (141).
TEST(PosixCommandLine, ReaderGone)
{
    POSIX_ONLY("SIGPIPE");
    harness::run_options stderr_gone;
    stderr_gone.stderr_unread = true;
    harness::run_options stdout_gone;
    stdout_gone.out = harness::sink::unread;
    for (const row &r :
         {row{"UsageErrorNoStderrReader", "", {}, {}, "", 2}.with(stderr_gone).with_args({"x"}),
          row{"HelpNoStdoutReader", "", {}, {}, "casegen: standard output: Broken pipe\n", 1}
              .with(stdout_gone)
              .with_args({"--help"})}) {
        SCOPED_TRACE(r.name);
        harness::check(r);
    }
}

// Standard output that cannot take the answer: reported, exit status 1.
TEST(PosixCommandLine, AnswerThatCannotBeWritten)
{
    POSIX_ONLY("/dev/full and closed descriptors");
    harness::run_options full;
    full.out = harness::sink::full;
    harness::run_options closed;
    closed.out = harness::sink::closed;
    for (const row &r :
         {row{"DevFull", "", {}, {}, "casegen: standard output: No space left on device\n", 1}.with(
              full),
          row{"Closed", "", {}, {}, "casegen: standard output: Bad file descriptor\n", 1}.with(
              closed)}) {
        for (const char *arg : {"--help", "--version"}) {
            SCOPED_TRACE(r.name + " " + arg);
            harness::check(r.with_args({arg}));
        }
    }
}

} // namespace
