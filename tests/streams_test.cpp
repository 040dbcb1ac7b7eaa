// Standard input from a pipe, a regular file and a terminal; a write that
// fails on a full device.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

using harness::files;
using harness::row;
using harness::source;

const files three = {{".1.in", "10\n"},  {".1.out", "5\n"}, {".2.in", "20\n"},
                     {".2.out", "10\n"}, {".3.in", "30\n"}, {".3.out", "15\n"}};

class Input : public testing::TestWithParam<row> {};

TEST_P(Input, SameFilesFromAnySource)
{
    harness::check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Stdin, Input,
                         testing::Values(row{"Pipe", "3\n10\n20 30\nnot read", {}, three, "", 0},
                                         row{"File", "3\n10\n20 30\nnot read", {}, three, "", 0}
                                             .with(harness::from_file())),
                         harness::row_name);

// From a file the tool takes only what it reads, so a script can go on
// reading after it: the offset stays right behind the last value's digits.
TEST(PosixInputFile, RestIsLeftForTheNextReader)
{
    POSIX_ONLY("a C library that gives unread input back at exit");
    harness::scratch dir;
    harness::run_options options;
    options.in = source::file;
    options.input = "1 5\nrest of the file\n";
    const auto res = harness::run(dir.path(), options);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.input_offset, 3);
}

// Typed at a console in several chunks: the tool ends by itself after the last
// value, without waiting for an end of input, and prints nothing there.
TEST(PosixTerminal, EndsAfterTheLastValueTyped)
{
    POSIX_ONLY("a pseudo-terminal");
    harness::scratch dir;
    const auto res = harness::run_on_terminal(dir.path(), {"3\n", "10\n", "20 ", "30\n"}, 150);
    EXPECT_FALSE(res.timed_out) << "the tool waited for more input";
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "") << "the tool wrote to the terminal";
    EXPECT_EQ(harness::snapshot(dir.path()), three);
}

// A buffered write fails only when flushed: the failure must be caught and
// reported by the file's name, and the later files still written.
TEST(PosixFullDevice, WriteFailureReportedByName)
{
    POSIX_ONLY("/dev/full");
    harness::check(row{"SymlinkToDevFull",
                       "3 8 9 10",
                       {{".2.in", harness::link_to("/dev/full")}},
                       files{{".1.in", "8\n"},
                             {".1.out", "4\n"},
                             {".2.out", "5\n"},
                             {".3.in", "10\n"},
                             {".3.out", "5\n"}},
                       "casegen: .2.in: No space left on device\n",
                       1});
    // The last file fails like any other, with no later file to move on to.
    harness::check(row{"LastFileOnDevFull",
                       "1 8",
                       {{".1.out", harness::link_to("/dev/full")}},
                       files{{".1.in", "8\n"}},
                       "casegen: .1.out: No space left on device\n",
                       1});
}

} // namespace
