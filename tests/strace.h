// Faults and signals made with strace's injection, at the very call of a
// case file that a first, traced run of the same case showed.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// LeakSanitizer cannot run under ptrace: a sanitizer build's leak check is
// off for the runs under strace.
inline const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";

#define NEEDS_STRACE()                                                                             \
    do {                                                                                           \
        POSIX_ONLY("strace");                                                                      \
        if (!harness::have_program("strace"))                                                      \
            GTEST_SKIP() << "needs strace";                                                        \
    } while (false)

// The command line that runs `program` under strace as `s` says, in `dir`
// (what a relative path of `s.paths` is in). run() uses it for a run whose
// options name strace; a program that is not the tool may use it directly.
std::vector<std::string> strace_command(const strace_options &s,
                                        const std::vector<std::string> &program,
                                        const std::filesystem::path &dir = {});

// A call the tool made: its name as strace gives it, its number among the
// calls of that name (from 1), and the line strace wrote.
struct call {
    std::string name;
    int nth;
    std::string line;
};

// The calls of a run in `dir` over the files `before`, as strace saw them.
std::vector<call> calls_of(const std::filesystem::path &dir, const files &before,
                           const std::string &input, const strace_options &trace = {});

// The calls from the exclusive create of `file` to its close.
std::vector<call> calls_of_file(const std::vector<call> &all, const std::string &file);

// Runs the tool with strace's `inject` of `what` at the call `c`; the calls
// named in `traced` (with `c`'s) go to `log`.
run_options injected(const call &c, const std::string &what, const std::string &log = "/dev/null",
                     const std::string &traced = "");

// Checks `r` with its fault injected at the call of a first, traced run of
// the same row that the fault names (or at each call of .1.in's window),
// each in a run of its own; a row about one of ext4's calls runs on ext4.
// When the fault names a call that must follow, checks that it was made on
// a case file and succeeded.
void check_injected(const row &r);

// Old case files that shrink under the input "1 7" (to 7 and 4).
inline const files old_long = {{".1.in", "12345\n"}, {".1.out", "99999\n"}};
// Old case files that grow under the input "1 7000" (to 7000 and 3500).
inline const files old_short = {{".1.in", "1\n"}, {".1.out", "1\n"}};

} // namespace harness
