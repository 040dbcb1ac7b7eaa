// The Windows build where other programs have a hand in its files: standard
// input read from within a file that another program changes meanwhile, an
// input that a Windows program opened allowing writes by others, and case
// files that the system refuses to cut.
#include "harness.h"
#include "wine_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

using harness::row;
using harness::run_options;

const std::string overwritten =
    "casegen: standard input: overwritten while being read (is it one of the case files?)\n";

// Standard input is a file that the suite opened (so Wine gives it no
// identity), outside the run's directory, holding the row's input; read from
// byte `seek` on, as `{ read -r l; casegen; } < f` leaves it. Its first bytes
// from there are the ones that tell whether it was rewritten. Another program
// writes `change` over it from byte `at` once the run's first case file
// exists (the tool has kept the input's first bytes by then, and read all of
// a short input); nothing when empty.
run_options mid_file(long long seek, std::string change = {}, long long at = 0)
{
    run_options o = harness::from_file();
    o.input_seek = seek;
    o.input_change = std::move(change);
    o.input_change_at = at;
    return o;
}

class WindowsMidFileInput : public testing::TestWithParam<row> {};

TEST_P(WindowsMidFileInput, OnlyItsOwnBytesCount)
{
    WINDOWS_ONLY();
    harness::check(GetParam());
}

// The line before the tool's part, read by another program; longer than
// the 32 bytes the check keeps.
const std::string first_line = "a first line, which another program read\n";
const auto after_first_line = static_cast<long long>(first_line.size());

// Nine cases, so that the other program's change comes while the run still
// has files to write; the last value is followed by a line end, so that the
// run checks its input only at its end, whenever the change came.
const std::string nine = harness::counting_input(9, 9) + "\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsMidFile, WindowsMidFileInput, testing::Values(
    // The bytes before the tool's part are not its input: changed, they are
    // no alarm.
    row{"LineBeforeItRewritten", first_line + nine, {}, harness::counting(9), "", 0}
        .with(mid_file(after_first_line, "A FIRST LINE, WHICH ANOTHER PROGRAM READ\n", 0)),
    // Its own first bytes rewritten in place, the same length: told at the
    // end of the run, though the first line before them is as it was.
    row{"ItsFirstBytesRewritten", first_line + nine, {}, harness::counting(9), overwritten, 1}
        .with(mid_file(after_first_line, "9 9 8 7", after_first_line)),
    // A reading that starts past the file's end (the file was cut after
    // another program read up to there) reads nothing: the input ended, the
    // tool cut nothing short.
    row{"StartsPastItsEnd", "1 5\n", {}, {}, "casegen: case count: input ended\n", 1}
        .with(mid_file(10))
), harness::row_name);
// clang-format on

// Standard input opened by a Windows program (share_open.exe) allowing
// writes by others, on the drive the run's directory is on: the tool can
// open the input for writing, and only its identity tells the case file
// that is the input, which is refused untouched.
class WindowsSharedInput : public testing::TestWithParam<row> {};

TEST_P(WindowsSharedInput, RefusedUntouched)
{
    WINDOWS_ONLY();
    harness::check(GetParam());
}

const std::string refused = ": is standard input: not overwritten\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsSameDrive, WindowsSharedInput, testing::Values(
    row{"TheCaseFileItself", "", {{".1.in", "2 5 6"}},
        {{".1.out", "3\n"}, {".2.in", "6\n"}, {".2.out", "3\n"}},
        "casegen: .1.in" + refused, 1}.with(wine::input_by_share_open(".1.in")),
    // A case file that is a link to the input, under another name: the same
    // file all the same.
    row{"LinkToTheInput", "", {{"cases.txt", "2 7 8"}, {".2.in", harness::link_to("cases.txt")}},
        {{".1.in", "7\n"}, {".1.out", "4\n"}, {".2.out", "4\n"}},
        "casegen: .2.in" + refused, 1}.with(wine::input_by_share_open("cases.txt"))
), harness::row_name);
// clang-format on

// A case file's cut refused by the system: by a disk that fails, or for a
// file that another program maps. Wine's server does a Windows program's
// SetEndOfFile (_chsize) itself, with ftruncate: strace, attached to the
// suite's server while the run lasts, fails its calls on the run's .1.in
// (wine::server_ftruncate_fails). A row whose `needs` fails here is skipped.
class WindowsRefusedCut : public testing::TestWithParam<row> {};

TEST_P(WindowsRefusedCut, FailureTold)
{
    WINDOWS_ONLY();
    const std::string &needs = GetParam().needs;
    const std::string probe = "(" + needs + ") >/dev/null 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): the row's own probe of the machine
    if (!needs.empty() && std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "needs: " << needs;
    harness::check(GetParam());
}

// `r`, its run `o` made with the server's ftruncate on .1.in failed as
// `inject` says.
row cut_fails(row r, const std::string &inject, run_options o = {})
{
    r.options = wine::server_ftruncate_fails(inject, std::move(o));
    r.needs = wine::attach_to_server;
    return r;
}

// The tool's flush of .1.in fails: Wine's flush is an fsync of the tool's
// own, which strace, following the tool's processes, fails. strace's own
// words go elsewhere, the tool's standard error stays the row's.
run_options flush_fails()
{
    run_options o = harness::shell("exec 3>&2; exec \"$@\" 2>/dev/null");
    o.strace = harness::strace_options{};
    o.strace->follow = true;
    o.strace->paths = {".1.in"};
    o.strace->calls = "fsync,fdatasync";
    o.strace->injections = {"fsync,fdatasync:error=EIO"};
    o.strace->between = {"sh", "-c", "exec \"$@\" 2>&3 3>&-", "sh"};
    return o;
}

// Wine turns the server's ENOSPC into its own; the C runtime words it as
// the system does.
const std::string no_space = "No space left on device\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WindowsCut, WindowsRefusedCut, testing::Values(
    // The cut to the new, shorter end fails after the new line is written:
    // the file is cut to nothing instead (never "5" over the old tail), and
    // the failure told.
    cut_fails({"ToTheNewEnd", "1 5", {{".1.in", "123456789"}}, {{".1.in", ""}, {".1.out", "3\n"}},
               "casegen: .1.in: " + no_space, 1}, "error=ENOSPC:when=1"),
    // That cut fails too: the new line over the old tail is left, and the
    // run says so at its end.
    cut_fails({"ToTheNewEndAndToNothing", "1 5", {{".1.in", "123456789"}},
               {{".1.in", "5\n456789"}, {".1.out", "3\n"}},
               "casegen: .1.in: " + no_space + "casegen: case files: " + no_space, 1}, "error=ENOSPC"),
    // A write that fails part-way (the file-size limit), then its cut to
    // nothing: the file is told with the write's reason, and the run's end
    // with the cut's; the files after it are written whole.
    cut_fails({"ToNothingAfterAFailedWrite", "2 123 5", {{".1.in", "98765432"}},
               {{".1.in", "123\r5432"}, {".1.out", "62\n"}, {".2.in", "5\n"}, {".2.out", "3\n"}},
               "casegen: .1.in: Invalid argument\ncasegen: case files: " + no_space, 1},
              "error=ENOSPC", harness::file_size_limit(4)),
    // Another program maps the file: neither cut is made, and both are told
    // (the C runtime has no errno of its own for the mapped file); no
    // tracer.
    row{"WhileAnotherProgramMapsIt", "1 5", {{".1.in", "123456789"}},
        {{".1.in", "5\n456789"}, {".1.out", "3\n"}},
        "casegen: .1.in: Invalid argument\ncasegen: case files: Invalid argument\n", 1}
        .with(wine::mapped_by_map_open(".1.in")),
    // Two files left with new bytes over old ones, for two reasons: the
    // run's end tells the first.
    cut_fails({"FirstOfTwoTold", "2 5 6", {{".1.in", "123456789"}, {".2.in", "987654321"}},
               {{".1.in", "5\n456789"}, {".1.out", "3\n"}, {".2.in", "6\n654321"}, {".2.out", "3\n"}},
               "casegen: .1.in: " + no_space + "casegen: .2.in: Invalid argument\ncasegen: case files: " + no_space, 1},
              "error=ENOSPC", wine::mapped_by_map_open(".2.in")),
    // Cut to its new end, the file's flush fails (Wine words the flush's EIO
    // as EINVAL), then its cut to nothing: the file is told with the flush's
    // reason, the run's end with the cut's.
    cut_fails({"ToNothingAfterAFailedFlush", "1 5", {{".1.in", "123456789"}}, {{".1.in", "5\n"}, {".1.out", "3\n"}},
               "casegen: .1.in: Invalid argument\ncasegen: case files: " + no_space, 1},
              "error=ENOSPC:when=2", flush_fails())
), harness::row_name);
// clang-format on

} // namespace
