// The command line: --help and --version answer on standard output; any
// other argument is a usage error that reads no input and touches no file.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::files;

struct invocation {
    std::string name;
    std::vector<std::string> args;
    std::string out; // what standard output must hold ("\n": the platform line end)
    std::string err;
    int status;
    // When set, replaces `out`, `err` and `status` on Windows.
    bool windows_differs = false;
    std::string out_windows = {};
    std::string err_windows = {};
    int status_windows = 0;
};

void PrintTo(const invocation &i, std::ostream *os)
{
    *os << i.name;
}

std::string name_of(const testing::TestParamInfo<invocation> &p)
{
    return p.param.name;
}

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

class CommandLine : public testing::TestWithParam<invocation> {};

TEST_P(CommandLine, AnswersWithoutReadingOrWriting)
{
    const invocation &c = GetParam();
    harness::scratch dir;
    const files before = {{".1.in", "old\n"}};
    harness::plant(dir.path(), before);
    harness::run_options options;
    // A file, so that the offset shows whether anything was read.
    options.in = harness::source::file;
    options.input = "1 7\n";
    options.command = harness::tool().command;
    options.command.insert(options.command.end(), c.args.begin(), c.args.end());
    const auto res = harness::run(dir.path(), options);

    const bool win = harness::tool().windows && c.windows_differs;
    const std::string &out = win ? c.out_windows : c.out;
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.status, win ? c.status_windows : c.status);
    EXPECT_EQ(res.err, harness::lines(win ? c.err_windows : c.err));
    if (out == help)
        EXPECT_TRUE(looks_like_help(res.out)) << res.out;
    else
        EXPECT_EQ(res.out, harness::lines(out));
    EXPECT_EQ(harness::snapshot(dir.path()), before) << "a file was touched";
    EXPECT_EQ(res.input_offset, 0) << "standard input was read";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, testing::Values(
    invocation{"Help", {"--help"}, help, "", 0},
    invocation{"Version", {"--version"}, "casegen " CASEGEN_VERSION "\n", "", 0},
    invocation{"Operand", {"cases.txt"}, "", "casegen: unexpected argument: cases.txt\n" + usage, 2},
    invocation{"UnknownOption", {"-x"}, "", "casegen: unexpected argument: -x\n" + usage, 2},
    invocation{"ShortHelp", {"-h"}, "", "casegen: unexpected argument: -h\n" + usage, 2},
    // "--" ends the options: what follows is an operand, even an option's name.
    invocation{"OperandAfterDoubleDash", {"--", "x"}, "", "casegen: unexpected argument: x\n" + usage, 2},
    invocation{"HelpAfterDoubleDash", {"--", "--help"}, "",
               "casegen: unexpected argument: --help\n" + usage, 2},
    invocation{"DoubleDashTwice", {"--", "--"}, "", "casegen: unexpected argument: --\n" + usage, 2},
    invocation{"HelpThenDoubleDash", {"--help", "--"}, help, "", 0},
    // Near misses are no options.
    invocation{"HelpMe", {"--helpme"}, "", "casegen: unexpected argument: --helpme\n" + usage, 2},
    invocation{"Versions", {"--versions"}, "", "casegen: unexpected argument: --versions\n" + usage, 2},
    invocation{"SlashQuestionX", {"/?x"}, "", "casegen: unexpected argument: /?x\n" + usage, 2},
    invocation{"EmptyArgument", {""}, "", "casegen: unexpected argument: \"\" (empty)\n" + usage, 2},
    // --help and --version stand alone; the first argument after them is named.
    invocation{"HelpAndOperand", {"--help", "cases.txt"}, "",
               "casegen: unexpected argument: cases.txt\n" + usage, 2},
    invocation{"VersionAndHelp", {"--version", "--help"}, "",
               "casegen: unexpected argument: --help\n" + usage, 2},
    invocation{"OperandAndHelp", {"cases.txt", "--help"}, "",
               "casegen: unexpected argument: cases.txt\n" + usage, 2},
    // An argument is quoted as input tokens are: no raw control bytes.
    invocation{"ControlBytes", {"a\x1B[2Jb"}, "", "casegen: unexpected argument: a\\x1B[2Jb\n" + usage, 2},
    // Windows users ask with /?; elsewhere it is an operand.
    invocation{"SlashQuestion", {"/?"}, "", "casegen: unexpected argument: /?\n" + usage, 2,
               true, help, "", 0}
), name_of);
// clang-format on

// "--" alone ends the options before there are any: an ordinary run.
TEST(CommandLine, DoubleDashAloneRuns)
{
    harness::run_options options;
    options.command = harness::tool().command;
    options.command.emplace_back("--");
    harness::check({"DoubleDash", "1 7", {}, {{".1.in", "7\n"}, {".1.out", "4\n"}}, "", 0},
                   options);
}

// The help names every exit status the tool has.
TEST(CommandLine, HelpNamesTheExitStatuses)
{
    harness::scratch dir;
    harness::run_options options;
    options.command = harness::tool().command;
    options.command.emplace_back("--help");
    const auto res = harness::run(dir.path(), options);
    ASSERT_EQ(res.status, 0);
    for (const char *status : {"0 on success", "1 when", "2 for a usage"})
        EXPECT_NE(res.out.find(status), std::string::npos) << status << " in:\n" << res.out;
}

// No reader: a usage error still exits 2 and the help still reports the
// failed write (exit 1); SIGPIPE must not kill the tool first (141).
TEST(PosixCommandLine, ReaderGone)
{
    POSIX_ONLY("SIGPIPE");
    struct gone_row {
        const char *name; // cppcheck-suppress unusedStructMember ; read in the loop
        std::vector<std::string> args; // cppcheck-suppress unusedStructMember
        bool stdout_gone; // cppcheck-suppress unusedStructMember
        int status; // cppcheck-suppress unusedStructMember
        std::string err; // cppcheck-suppress unusedStructMember
    };
    for (const auto &r : {gone_row{"UsageErrorNoStderrReader", {"x"}, false, 2, ""},
                          gone_row{"HelpNoStdoutReader",
                                   {"--help"},
                                   true,
                                   1,
                                   "casegen: standard output: Broken pipe\n"}}) {
        SCOPED_TRACE(r.name);
        harness::scratch dir;
        harness::run_options options;
        options.command = harness::tool().command;
        options.command.insert(options.command.end(), r.args.begin(), r.args.end());
        if (r.stdout_gone)
            options.out = harness::sink::unread;
        else
            options.stderr_unread = true;
        const auto res = harness::run(dir.path(), options);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
    }
}

// Standard output that cannot take the answer: reported, exit status 1.
TEST(PosixCommandLine, AnswerThatCannotBeWritten)
{
    POSIX_ONLY("/dev/full and closed descriptors");
    struct sink_row {
        const char *name; // cppcheck-suppress unusedStructMember ; read in the loop
        harness::sink out; // cppcheck-suppress unusedStructMember
        std::string err; // cppcheck-suppress unusedStructMember
    };
    for (const auto &r : {sink_row{"DevFull", harness::sink::full,
                                   "casegen: standard output: No space left on device\n"},
                          sink_row{"Closed", harness::sink::closed,
                                   "casegen: standard output: Bad file descriptor\n"}}) {
        for (const char *arg : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(r.name) + " " + arg);
            harness::scratch dir;
            harness::run_options options;
            options.out = r.out;
            options.command = harness::tool().command;
            options.command.emplace_back(arg);
            const auto res = harness::run(dir.path(), options);
            EXPECT_EQ(res.status, 1);
            EXPECT_EQ(res.err, r.err);
            EXPECT_EQ(harness::snapshot(dir.path()), files{});
        }
    }
}

} // namespace
