// The tool in hostile surroundings: odd standard streams, a directory it may
// not write to, and huge or strange input. Each run must end with the failure
// reported and status 1, or with the normal result: never a crash, a hang or a
// wrong file.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::files;
using harness::row;
using harness::run_options;
using harness::sink;
using harness::source;

const files two = {{".1.in", "1\n"}, {".1.out", "1\n"}, {".2.in", "2\n"}, {".2.out", "1\n"}};

struct surrounding {
    row expect;
    run_options options; // cppcheck-suppress unusedStructMember ; read through GetParam()
};

void PrintTo(const surrounding &s, std::ostream *os)
{
    *os << s.expect.name;
}

class Streams : public testing::TestWithParam<surrounding> {};

TEST_P(Streams, FailureReportedOrNormalResult)
{
    POSIX_ONLY("POSIX file descriptors");
    harness::check(GetParam().expect, GetParam().options);
}

run_options in(source s)
{
    run_options o;
    o.in = s;
    return o;
}

run_options out(sink s)
{
    run_options o;
    o.out = s;
    return o;
}

run_options no_stderr()
{
    run_options o;
    o.stderr_closed = true;
    return o;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Hostile, Streams, testing::Values(
    surrounding{{"StdinClosed", "", {}, {}, "casegen: standard input: Bad file descriptor\n", 1},
                in(source::closed)},
    surrounding{{"StdinDirectory", "", {}, {}, "casegen: standard input: Is a directory\n", 1},
                in(source::directory)},
    // The tool never writes to its original standard output, so whatever that
    // is does not matter; a closed one must not receive a case file's number.
    surrounding{{"StdoutClosed", "2 1 2", {}, two, "", 0}, out(sink::closed)},
    surrounding{{"StdoutDevNull", "2 1 2", {}, two, "", 0}, out(sink::null)},
    surrounding{{"StdoutDevFull", "2 1 2", {}, two, "", 0}, out(sink::full)},
    // Nowhere to report: the status still tells, and the message must not end
    // up in a case file that took descriptor 2.
    surrounding{{"StderrClosed", "2 1 x", {}, {{".1.in", "1\n"}, {".1.out", "1\n"}}, "", 1},
                no_stderr()}
), [](const testing::TestParamInfo<surrounding> &p) { return p.param.expect.name; });
// clang-format on

// A directory the user may not write to: every file fails and each is
// reported by name; the tool does not stop at the first.
TEST(Unwritable, EveryFileReported)
{
    POSIX_ONLY("an unprivileged user");
    run_options options;
    // nobody must reach the binary wherever the build tree lies, so it runs a
    // copy in a directory open to all.
    char bin[] = "/tmp/casegen-bin-XXXXXX";
    ASSERT_NE(mkdtemp(bin), nullptr);
    const std::filesystem::path copy = std::filesystem::path(bin) / "casegen";
    std::filesystem::copy_file(harness::tool().command.back(), copy);
    ASSERT_EQ(chmod(bin, 0755), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    options.command = {copy.string()};
    options.unprivileged = true;
    harness::check({"Unwritable",
                    "2 5 6",
                    {},
                    {},
                    "casegen: .1.in: Permission denied\n"
                    "casegen: .1.out: Permission denied\n"
                    "casegen: .2.in: Permission denied\n"
                    "casegen: .2.out: Permission denied\n",
                    1},
                   options);
    std::filesystem::remove_all(bin);
}

// 20 MB of digits: rejected (or, as leading zeros, read) quickly and in
// constant memory. The input is streamed from a file so that the test's own
// memory, which a forked child starts out sharing, stays small.
TEST(HugeInput, RunOfDigits)
{
    const std::string seven24(24, '7');
    struct huge {
        const char *name;
        std::string head;
        char fill;
        std::string tail;
        files written;
        std::string err;
        int status;
    };
    const huge rows[] = {
        {"Count", "", '7', "", {}, "casegen: case count: out of range: " + seven24 + "...\n", 1},
        {"Value",
         "1 -",
         '7',
         "",
         {},
         "casegen: case 1: out of range: -" + seven24.substr(1) + "...\n",
         1},
        {"LeadingZeros", "1 ", '0', "42", {{".1.in", "42\n"}, {".1.out", "21\n"}}, "", 0},
    };
    harness::scratch small_dir;
    run_options small;
    small.input = "1 42";
    const long baseline_kib = harness::run(small_dir.path(), small).max_rss_kib;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        harness::scratch input_dir;
        const auto path = input_dir.path() / "input";
        {
            std::ofstream file(path, std::ios::binary);
            file << r.head;
            const std::string chunk(1 << 20, r.fill);
            for (int i = 0; i < 20; ++i)
                file << chunk;
            file << r.tail;
        }
        run_options options;
        options.in = source::file;
        options.input_path = path.string();
        const auto start = std::chrono::steady_clock::now();
        const auto res = harness::check({r.name, "", {}, r.written, r.err, r.status}, options);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20));
        // Far below the input's 20 MB; the slack is for a sanitizer's shadow memory.
        EXPECT_LT(res.max_rss_kib - baseline_kib, 8192) << "peak memory grew with the input";
    }
}

} // namespace
