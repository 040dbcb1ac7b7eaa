// The case files: names and lines built by hand, the answer, and one file
// written with every failure reported.
#include "casefile.h"

#include "platform.h"
#include "report.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

long long answer(long long value)
{
    return value == LLONG_MAX ? value / 2 + 1 : (value + 1) / 2;
}

namespace {

// Writes `n` in decimal at `buf`; returns the end of the digits. Done by
// hand, for names and lines alike: parsing a format for every file is a
// noticeable share of the tool's own work.
char *decimal(char *buf, unsigned long long n)
{
    char digits[20];
    std::size_t len = 0;
    do
        digits[len++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (len > 0)
        *buf++ = digits[--len];
    return buf;
}

// `value` as "%lld\n" writes it, into `buf` (room for 22 characters with
// the terminator); returns its length. The file's line, formatted once.
std::size_t line_of(long long value, char *buf)
{
    // The magnitude as unsigned: -LLONG_MIN does not fit a long long.
    auto n = static_cast<unsigned long long>(value);
    char *at = buf;
    if (value < 0) {
        n = 0 - n;
        *at++ = '-';
    }
    at = decimal(at, n);
    *at++ = '\n';
    *at = '\0';
    return static_cast<std::size_t>(at - buf);
}

} // namespace

void name(char *buf, long long n, const char *suffix)
{
    *buf++ = '.';
    buf = decimal(buf, static_cast<unsigned long long>(n));
    while (*suffix != '\0')
        *buf++ = *suffix++;
    *buf = '\0';
}

bool emit(const char *name, long long value)
{
    char line[22];
    const std::size_t len = line_of(value, line);
    const platform::outcome o = platform::write_file(name, line, len);
    switch (o.what) {
    case platform::fate::written:
    case platform::fate::unchanged: return true;
    case platform::fate::is_input: return report(name, "is standard input: not overwritten");
    case platform::fate::failed: break;
    }
    return report(name, std::strerror(o.error));
}
