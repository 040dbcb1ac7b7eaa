// The case files: names built by hand, the answer, and one file written
// through standard output with every failure reported.
#include "casefile.h"

#include "platform.h"
#include "report.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

long long answer(long long value)
{
    return value == LLONG_MAX ? value / 2 + 1 : (value + 1) / 2;
}

// Done by hand: parsing a format for every file is a noticeable share of the
// tool's own work.
void name(char *buf, long long n, const char *suffix)
{
    char digits[20];
    std::size_t len = 0;
    for (; n > 0; n /= 10)
        digits[len++] = static_cast<char>('0' + n % 10);
    *buf++ = '.';
    while (len > 0)
        *buf++ = digits[--len];
    while (*suffix != '\0')
        *buf++ = *suffix++;
    *buf = '\0';
}

bool emit(const char *name, long long value)
{
    switch (platform::open_file(name)) {
    case platform::opened::ok: break;
    case platform::opened::failed: return report(name, std::strerror(errno));
    case platform::opened::is_input: return report(name, "is standard input: not overwritten");
    }
    int err = 0;
    const int len = std::printf("%lld\n", value);
    if (len < 0)
        err = errno;
    if (!platform::close_file(len < 0 ? 0 : static_cast<std::size_t>(len)) && err == 0)
        err = errno;
    return err == 0 || report(name, std::strerror(err));
}
