// casegen: reads a case count and that many integers from standard input and
// writes, for case N, the input file .N.in holding the value and the answer
// file .N.out holding (value + 1) / 2, truncated toward zero. Every failure
// is reported on standard error and makes the exit status 1.
#include "casefile.h"
#include "command_line.h"
#include "platform.h"
#include "reader.h"
#include "report.h"

#include <cstdio>
#include <cstring>

namespace {

char infile[128];
char outfile[100];

// Why the run failed over its input, in words; null when the input is intact.
const char *changed_words(platform::input_state change)
{
    switch (change) {
    case platform::input_state::intact: break;
    case platform::input_state::truncated:
        return "truncated while being read (is it one of the case files?)";
    case platform::input_state::overwritten:
        return "overwritten while being read (is it one of the case files?)";
    }
    return nullptr;
}

// Completes the case files; a file whose write-out failed is told by its
// name, and a failed cut or commit of no file in particular as the case
// files', whatever else failed.
bool finish_files()
{
    const int err = platform::finish();
    bool ok = true;
    const char *file = nullptr;
    int failed = 0;
    while (platform::failed_file(file, failed))
        ok = report(file, std::strerror(failed));
    return (err == 0 || report("case files", std::strerror(err))) && ok;
}

// Reads case n of `count` (the count itself when n is 0), or reports why
// not. An input that ends before a case's value says how many were asked for.
bool read_case(long long n, long long count, long long &value)
{
    const reading r = readint(stdin);
    // An input that ran out may have been cut short under the reader: then
    // its last token is no value, and no end is the input's own.
    if (r.at_end && r.what != verdict::read_error)
        if (const char *why = changed_words(platform::input_changed()))
            return report("standard input", why);
    if (r.what == verdict::number) {
        value = r.value;
        return true;
    }
    // The words of a report are made only for one.
    char what[32] = "case count";
    char ended[64] = "input ended";
    if (n > 0) {
        (void)std::snprintf(what, sizeof what, "case %lld", n);
        (void)std::snprintf(ended, sizeof ended, "input ended (the count is %lld)", count);
    }
    quoted text;
    quote(r.seen.head, r.seen.count, text);
    switch (r.what) {
    case verdict::number: break; // returned above
    case verdict::ended: return report(what, ended);
    case verdict::not_integer: return report(what, "not an integer", text);
    case verdict::out_of_range: return report(what, "out of range", text);
    case verdict::read_error: break;
    }
    return report("standard input", std::strerror(r.error));
}

} // namespace

int main(int argc, char **argv)
{
    platform::start();
    if (argc > 1) {
        const int status = command_line(argc, argv);
        if (status >= 0)
            return status;
    }
    long long count = 0;
    if (!read_case(0, 0, count))
        return 1;
    if (count > 0)
        platform::prepare();

    bool ok = true;
    // Counted up before use: the test `n <= count` would never fail at the
    // largest count, and n would overflow.
    for (long long n = 0; n < count;) {
        ++n;
        long long value = 0;
        if (!read_case(n, count, value)) {
            (void)finish_files(); // the run has failed already
            return 1;
        }
        name(infile, n, ".in");
        ok = emit(infile, value) && ok;
        name(outfile, n, ".out");
        ok = emit(outfile, answer(value)) && ok;
    }
    ok = finish_files() && ok;
    if (const char *why = changed_words(platform::input_changed()))
        ok = report("standard input", why);
    return ok ? 0 : 1;
}
