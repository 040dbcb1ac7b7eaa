// The tool's behaviour as a table: input, files before, files written,
// standard error and exit status. Runs on Linux and, unchanged, on Windows.
#include "harness.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using harness::files;
using harness::row;

// The files of cases 1, 2, ...: each pair is the input file's line and the
// answer file's line.
files cases(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    files out;
    int n = 0;
    for (const auto &[value, answer] : pairs) {
        ++n;
        out["." + std::to_string(n) + ".in"] = std::string(value) + "\n";
        out["." + std::to_string(n) + ".out"] = std::string(answer) + "\n";
    }
    return out;
}

using harness::counting;
using harness::counting_input;
using harness::repeat;

class Cases : public testing::TestWithParam<row> {};

TEST_P(Cases, WritesExactlyTheseFiles)
{
    harness::check(GetParam());
}

// The tables read best one row to a line, as written.
// clang-format off
const std::string twenty_nines = "99999999999999999999";

INSTANTIATE_TEST_SUITE_P(Count, Cases, testing::Values(
    row{"Zero", "0\n5\n", {}, {}, "", 0},
    row{"Negative", "-3 1 2 3", {}, {}, "", 0},
    row{"Smallest", "-9223372036854775808 1", {}, {}, "", 0},
    row{"NotANumber", "abc 1", {}, {}, "casegen: case count: not an integer: abc\n", 1},
    row{"SignAlone", "+ 1 5", {}, {}, "casegen: case count: not an integer: +\n", 1},
    row{"Empty", "", {}, {}, "casegen: case count: input ended\n", 1},
    row{"Blank", " \t\n\r\n ", {}, {}, "casegen: case count: input ended\n", 1},
    row{"TooLarge", "9223372036854775808 1", {}, {},
        "casegen: case count: out of range: 9223372036854775808\n", 1},
    // The fuzz target's find when the range check was broken by hand
    // (fuzz/corpus/reader/found-range-slip): leading zeros, then 2^63.
    row{"ZerosThenTwoToThe63", "  " + std::string(37, '0') + "9223372036854775808", {}, {},
        "casegen: case count: out of range: " + std::string(24, '0') + "...\n", 1},
    // Made the whole-run fuzz target's own clean-up fail (fuzz/corpus/run/found-dir-marker).
    row{"AngleBrackets", "<dir>", {}, {}, "casegen: case count: not an integer: <dir>\n", 1},
    row{"TooSmall", "-9223372036854775809", {}, {},
        "casegen: case count: out of range: -9223372036854775809\n", 1},
    // A long token is shortened in the message.
    row{"LongToken", "1234567890123456789012345678901234567890 1", {}, {},
        "casegen: case count: out of range: 123456789012345678901234...\n", 1},
    // The count is the integer at the start; the rest is the first value's
    // problem, and that case is not written.
    row{"Fraction", "3.5 1 2 3", {}, {}, "casegen: case 1: not an integer: .5\n", 1},
    row{"ByteOrderMark", "\xEF\xBB\xBF" "1 5", {}, {},
        "casegen: case count: not an integer: \\xEF\\xBB\\xBF1\n", 1},
    // One sign at most.
    row{"TwoSigns", "--5 1", {}, {}, "casegen: case count: not an integer: --5\n", 1},
    // Two-digit case numbers, in names and in messages (reversed digits: .21.in).
    row{"TwelveCases", counting_input(12, 12), {}, counting(12), "", 0},
    row{"BadValueAtCase13", counting_input(13, 12) + " x", {}, counting(12),
        "casegen: case 13: not an integer: x\n", 1},
    row{"InputEndedAtCase21", counting_input(25, 20), {}, counting(20),
        "casegen: case 21: input ended (the count is 25)\n", 1},
    // Three and four digits, in names and in messages.
    row{"ThreeHundredCases", counting_input(300, 300), {}, counting(300), "", 0},
    row{"BadValueAtCase123", counting_input(300, 122) + " x", {}, counting(122),
        "casegen: case 123: not an integer: x\n", 1},
    row{"InputEndedAtCase1001", counting_input(1005, 1000), {}, counting(1000),
        "casegen: case 1001: input ended (the count is 1005)\n", 1}
), harness::row_name);

INSTANTIATE_TEST_SUITE_P(Answer, Cases, testing::Values(
    row{"OnePerLine", "3\n10\n20\n30\n", {}, cases({{"10", "5"}, {"20", "10"}, {"30", "15"}}), "", 0},
    row{"OneLine", "3 10 20 30", {}, cases({{"10", "5"}, {"20", "10"}, {"30", "15"}}), "", 0},
    row{"Small", "5 0 1 2 3 7", {},
        cases({{"0", "0"}, {"1", "1"}, {"2", "1"}, {"3", "2"}, {"7", "4"}}), "", 0},
    // Truncated toward zero, not floored: -3 gives -1, not -2.
    row{"Negative", "4 -1 -2 -3 -4", {},
        cases({{"-1", "0"}, {"-2", "0"}, {"-3", "-1"}, {"-4", "-1"}}), "", 0},
    // value + 1 must not overflow at the top.
    row{"Bounds", "2 9223372036854775807 -9223372036854775808", {},
        cases({{"9223372036854775807", "4611686018427387904"},
               {"-9223372036854775808", "-4611686018427387903"}}), "", 0},
    row{"Normalised", "2 +007 -0", {}, cases({{"7", "4"}, {"0", "0"}}), "", 0},
    row{"LeadingZeros", "2 00000000000000000000042 -000000000000009223372036854775808", {},
        cases({{"42", "21"}, {"-9223372036854775808", "-4611686018427387903"}}), "", 0},
    row{"AllWhiteSpace", "2\t\n\v\f\r 7 \r\n8", {}, cases({{"7", "4"}, {"8", "4"}}), "", 0},
    row{"CrLfInput", "2\r\n7\r\n8\r\n", {}, cases({{"7", "4"}, {"8", "4"}}), "", 0},
    // Whatever follows the counted values is never read, not even junk.
    row{"ExtraValuesIgnored", "1 5 6 7", {}, cases({{"5", "3"}}), "", 0},
    row{"ExtraJunkIgnored", "1 5x 6", {}, cases({{"5", "3"}}), "", 0}
), harness::row_name);

INSTANTIATE_TEST_SUITE_P(BadValue, Cases, testing::Values(
    // A failed read ends the run at that case: nothing is repeated or made up.
    row{"NotANumber", "2 8 x9", {}, cases({{"8", "4"}}), "casegen: case 2: not an integer: x9\n", 1},
    row{"StraySign", "3 1 - 5", {}, cases({{"1", "1"}}), "casegen: case 2: not an integer: -\n", 1},
    row{"LoneSignAtEnd", "2 5 -", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: -\n", 1},
    row{"GluedJunk", "2 8x 9", {}, cases({{"8", "4"}}), "casegen: case 2: not an integer: x\n", 1},
    // Base 10 always: 0x1A is 0 followed by junk.
    row{"Hex", "2 0x1A", {}, cases({{"0", "0"}}), "casegen: case 2: not an integer: x1A\n", 1},
    row{"TwentyNines", "1 " + twenty_nines, {}, {},
        "casegen: case 1: out of range: " + twenty_nines + "\n", 1},
    row{"BelowSmallest", "2 1 -9223372036854775809", {}, cases({{"1", "1"}}),
        "casegen: case 2: out of range: -9223372036854775809\n", 1},
    // Bytes that are not printable are shown escaped, never sent raw to a terminal.
    row{"NulByte", std::string("1 \0 5", 5), {}, {}, "casegen: case 1: not an integer: \\x00\n", 1},
    row{"HighBytes", "1 \x80\xFF\x1B[2J", {}, {},
        "casegen: case 1: not an integer: \\x80\\xFF\\x1B[2J\n", 1},
    // Windows text-mode input ends at a Ctrl-Z byte; elsewhere it is junk.
    row{"CtrlZ", "2 5\x1A 6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x1A\n", 1,
        "casegen: case 2: input ended (the count is 2)\n"},
    row{"LongJunk", "1 abcdefghijklmnopqrstuvwxyz", {}, {},
        "casegen: case 1: not an integer: abcdefghijklmnopqrstuvwx...\n", 1},
    // Quoted in full up to 24 bytes; "..." only from the 25th on.
    row{"Junk24", "1 abcdefghijklmnopqrstuvwx", {}, {},
        "casegen: case 1: not an integer: abcdefghijklmnopqrstuvwx\n", 1},
    row{"Junk25", "1 abcdefghijklmnopqrstuvwxy", {}, {},
        "casegen: case 1: not an integer: abcdefghijklmnopqrstuvwx...\n", 1},
    row{"Digits24", "1 123456789012345678901234", {}, {},
        "casegen: case 1: out of range: 123456789012345678901234\n", 1},
    row{"Digits25", "1 1234567890123456789012345", {}, {},
        "casegen: case 1: out of range: 123456789012345678901234...\n", 1},
    // Every byte of the quote escaped, the whole of it kept: 24 times four
    // characters and the "...".
    row{"LongRunOfControlBytes", "1 " + std::string(40, '\x01'), {}, {},
        "casegen: case 1: not an integer: " + repeat("\\x01", 24) + "...\n", 1},
    row{"BackslashAndDel", "1 a\\b\x7F", {}, {}, "casegen: case 1: not an integer: a\\\\b\\x7F\n", 1},
    // 20 digits whose first 19 fit: the whole is 2^64 + 4, which an overflow
    // check that wraps at 2^64 takes for 4.
    row{"PastTwoToThe64", "1 18446744073709551620", {}, {},
        "casegen: case 1: out of range: 18446744073709551620\n", 1},
    row{"BelowMinusTwoToThe64", "1 -18446744073709551620", {}, {},
        "casegen: case 1: out of range: -18446744073709551620\n", 1},
    row{"SignThenSign", "2 1 +-5", {}, cases({{"1", "1"}}), "casegen: case 2: not an integer: +-5\n", 1},
    row{"MinusMinus", "2 1 --5", {}, cases({{"1", "1"}}), "casegen: case 2: not an integer: --5\n", 1}
), harness::row_name);

// An input that ends before a case's value: the cases before it are
// written, and the message gives the count that asked for more.
INSTANTIATE_TEST_SUITE_P(InputEnded, Cases, testing::Values(
    row{"AtTheLastCase", "3 1 2", {}, cases({{"1", "1"}, {"2", "1"}}),
        "casegen: case 3: input ended (the count is 3)\n", 1},
    row{"NoValueAtAll", "2", {}, {}, "casegen: case 1: input ended (the count is 2)\n", 1},
    row{"CountLargerThanValues", "5 1 2 3", {}, cases({{"1", "1"}, {"2", "1"}, {"3", "2"}}),
        "casegen: case 4: input ended (the count is 5)\n", 1},
    // Values typed without a count: the first is taken for it.
    row{"ValuesWithoutACount", "7 8 9", {}, cases({{"8", "4"}, {"9", "5"}}),
        "casegen: case 3: input ended (the count is 7)\n", 1},
    // The largest count, in full.
    row{"LargestCount", "9223372036854775807 5", {}, cases({{"5", "3"}}),
        "casegen: case 2: input ended (the count is 9223372036854775807)\n", 1},
    // Trailing white space is no value.
    row{"BlankAfterTheLastValue", "2 4 \r\n\t ", {}, cases({{"4", "2"}}),
        "casegen: case 2: input ended (the count is 2)\n", 1}
), harness::row_name);

// Bytes just outside the digits ('/' and ':') and just outside the white space
// (0x08, 0x0E, 0x1F, '!', 0x85 and DEL), right next to a number: none of them
// is part of it or separates it from the next.
INSTANTIATE_TEST_SUITE_P(Neighbours, Cases, testing::Values(
    row{"SlashAfter", "2 5/ 6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: /\n", 1},
    row{"ColonAfter", "2 5: 6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: :\n", 1},
    row{"SlashBefore", "1 /5", {}, {}, "casegen: case 1: not an integer: /5\n", 1},
    row{"ColonBefore", "1 :5", {}, {}, "casegen: case 1: not an integer: :5\n", 1},
    row{"BackspaceBetween", "2 5\b6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x086\n", 1},
    row{"ShiftOutBetween", "2 5\x0E" "6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x0E6\n", 1},
    row{"UnitSeparatorBetween", "2 5\x1F" "6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x1F6\n", 1},
    row{"BangBetween", "2 5!6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: !6\n", 1},
    row{"NextLineBetween", "2 5\x85" "6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x856\n", 1},
    row{"DelBetween", "2 5\x7F" "6", {}, cases({{"5", "3"}}), "casegen: case 2: not an integer: \\x7F6\n", 1},
    row{"DelBeforeCount", "\x7F" "1 5", {}, {}, "casegen: case count: not an integer: \\x7F1\n", 1}
), harness::row_name);

INSTANTIATE_TEST_SUITE_P(Existing, Cases, testing::Values(
    // Overwritten, not appended to; higher-numbered files are left alone.
    row{"Overwritten", "1 4",
        {{".1.in", "a much longer old line\n"}, {".1.out", "old\n"}, {".2.in", "keep\n"},
         {".3.out", "keep\n"}},
        cases({{"4", "2"}}), "", 0},
    // Written in place: a longer value, and one of the same length, leave
    // nothing of the old bytes.
    row{"RewrittenLonger", "1 1234567", {{".1.in", "1\n"}, {".1.out", "1\n"}},
        cases({{"1234567", "617284"}}), "", 0},
    row{"RewrittenSameLength", "1 7", {{".1.in", "9\n"}, {".1.out", "5\n"}},
        cases({{"7", "4"}}), "", 0},
    // A case file that links elsewhere is written through the link, as a
    // shell's redirection writes, and the link is kept.
    row{"ThroughSymbolicLink", "1 7", {{"target", "a much longer old line\n"}, {".1.in", harness::link_to("target")}},
        files{{"target", "7\n"}, {".1.in", harness::link_to("target")}, {".1.out", "4\n"}}, "", 0},
    // The value is read before .2.in is opened, so a failed read truncates nothing.
    row{"FailedReadTouchesNothing", "2 8 x", {{".2.in", "old\n"}, {".2.out", "old\n"}},
        cases({{"8", "4"}}), "casegen: case 2: not an integer: x\n", 1},
    // A directory where .2.out must go: reported by name, the rest still written.
    row{"DirectoryInTheWay", "3 8 9 10", {{".2.out", harness::directory}},
        files{{".1.in", "8\n"}, {".1.out", "4\n"}, {".2.in", "9\n"}, {".3.in", "10\n"},
              {".3.out", "5\n"}},
        "casegen: .2.out: Is a directory\n", 1, "casegen: .2.out: Permission denied\n"},
    // The last file fails after the others succeeded: reported once, not again
    // when the run completes.
    row{"LastFileInTheWay", "2 8 9", {{".2.out", harness::directory}},
        files{{".1.in", "8\n"}, {".1.out", "4\n"}, {".2.in", "9\n"}},
        "casegen: .2.out: Is a directory\n", 1, "casegen: .2.out: Permission denied\n"}
), harness::row_name);

// clang-format on

} // namespace
