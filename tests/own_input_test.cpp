// Standard input that is one of the case files (casegen < .1.in): that file
// is refused, not truncated under the reader, and the rest of the run goes on
// from the intact input. A case-named input that the run never opens, or one
// in another directory, is no fault.
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using harness::files;
using harness::row;

struct own {
    row expect;
    // The file of the run's directory that is standard input.
    std::string input; // cppcheck-suppress unusedStructMember ; read through GetParam()
};

void PrintTo(const own &o, std::ostream *os)
{
    *os << o.expect.name;
}

std::string name_of(const testing::TestParamInfo<own> &p)
{
    return p.param.expect.name;
}

class OwnInput : public testing::TestWithParam<own> {};

TEST_P(OwnInput, RefusedNotTruncated)
{
    POSIX_ONLY("file identities (msvcrt has none; the Windows build reports the truncation)");
    harness::run_options options;
    options.in = harness::source::named;
    options.input_path = GetParam().input;
    harness::check(GetParam().expect, options);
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
        out[name] = "-> cases.txt";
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
INSTANTIATE_TEST_SUITE_P(CaseFile, OwnInput, testing::Values(
    // All of it fits in the first read.
    own{{"FirstInputFile", "", {{".1.in", "2\n5\n6\n"}},
         {{".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
         "casegen: .1.in" + refused, 1}, ".1.in"},
    // Many reads: truncated, it would end the run early (or silently, with
    // what the first read had).
    own{{"LongInput", "", {{".1.in", harness::counting_input(2000, 2000) + "\n"}}, counting_but(2000, ".1.in"),
         "casegen: .1.in" + refused, 1}, ".1.in"},
    own{{"AnswerFile", "", {{".2.out", "2 7 8"}},
         {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}},
         "casegen: .2.out" + refused, 1}, ".2.out"},
    // A case file that is a link to the input: writing through it would
    // truncate the input just the same.
    own{{"LinkToInput", "", {{"cases.txt", "2 7 8"}, {".1.out", "-> cases.txt"}},
         {{".1.in", "7\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
         "casegen: .1.out" + refused, 1}, "cases.txt"},
    // More links than the tool keeps a list of: the rest are checked one by one.
    own{{"NineLinksToInput", "", nine_links(), {{".5.out", "3\n"}}, nine_refused(), 1}, "cases.txt"},
    // Refused only when the run comes to it.
    own{{"NotReached", "", {{".3.in", "2 7 8"}},
         {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}}, "", 0}, ".3.in"}
), name_of);
// clang-format on

// msvcrt gives no file identity to compare, so the Windows build truncates
// its input like any case file, and then tells: at the end of the run when it
// had read all of it, or where the input ran out.
TEST(OwnInput, WindowsReportsTheTruncation)
{
    if (!harness::tool().windows)
        GTEST_SKIP() << "the Windows build's behaviour";
    harness::run_options options;
    options.in = harness::source::named;
    options.input_path = ".1.in";
    harness::check({"FitsInOneRead",
                    "",
                    {{".1.in", "2\n5\n6\n"}},
                    {{".1.in", "5\n"}, {".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
                    harness::truncated_input,
                    1},
                   options);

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

// An input named like a case file, in another directory: not one of the
// run's files, so nothing is refused.
TEST(OwnInput, SameNameElsewhere)
{
    harness::scratch elsewhere;
    const auto path = elsewhere.path() / ".1.in";
    std::ofstream(path, std::ios::binary) << "2 7 8";
    harness::run_options options;
    options.in = harness::source::file;
    options.input_path = path.string();
    harness::check({"SameNameElsewhere",
                    "",
                    {},
                    {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.in", "8\n"}, {".2.out", "4\n"}},
                    "",
                    0},
                   options);
}

} // namespace
