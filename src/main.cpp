// casegen: reads a case count and that many integers from standard input and
// writes, for case N, the input file .N.in holding the value and the answer
// file .N.out holding (value + 1) / 2, truncated toward zero.
//
// Standard output is pointed at each file in turn; every failure is reported
// on standard error as "casegen: <what>: <why>" and makes the exit status 1.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char infile[128];
char outfile[100];

// Every file is at most one line, so a small buffer of our own suffices and
// spares the library a status query per file to size one.
char outbuf[256];

// True while standard output is one of our files and nothing has failed on it.
bool healthy = false;

bool report(const char *what, const char *why, const char *found = "")
{
    // Nothing is left to tell if standard error itself fails; the exit status still does.
    (void)std::fprintf(stderr, "casegen: %s: %s%s%s\n", what, why, *found != '\0' ? ": " : "",
                       found);
    return false;
}

bool space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool digit(int c)
{
    return c >= '0' && c <= '9';
}

// What the reader saw of a bad token, kept printable whatever bytes it held
// and cut short after a few characters.
constexpr std::size_t shown = 24;
struct token {
    char text[shown * 4 + 4];
    std::size_t len;
    std::size_t count;
};

void keep(token &t, int c)
{
    if (t.count++ >= shown)
        return;
    const auto b = static_cast<unsigned char>(c);
    char *end = t.text + t.len;
    const std::size_t room = sizeof t.text - t.len;
    int n = 0;
    if (b == '\\')
        n = std::snprintf(end, room, "\\\\");
    else if (b > 0x20 && b < 0x7f)
        n = std::snprintf(end, room, "%c", b);
    else
        n = std::snprintf(end, room, "\\x%02X", static_cast<unsigned>(b));
    t.len += static_cast<std::size_t>(n);
}

const char *quote(token &t)
{
    if (t.count > shown)
        (void)std::snprintf(t.text + t.len, sizeof t.text - t.len, "...");
    return t.text;
}

bool input_failed(const char *what)
{
    if (std::ferror(stdin))
        return report("standard input", std::strerror(errno));
    return report(what, "input ended");
}

// Reads one decimal integer: white space, one optional sign, digits. The
// character after the digits stays on the input. Leading zeros do not count
// toward the range; a value outside the signed 64-bit range is an error.
bool readint(long long &value, const char *what)
{
    int c = 0;
    do
        c = std::getc(stdin);
    while (space(c));
    if (c == EOF)
        return input_failed(what);

    token seen{};
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        keep(seen, c);
        c = std::getc(stdin);
    }
    if (!digit(c)) {
        // The run ends here, so the rest of the token is read only to quote it.
        while (c != EOF && !space(c) && seen.count <= shown) {
            keep(seen, c);
            c = std::getc(stdin);
        }
        if (c == EOF && std::ferror(stdin))
            return input_failed(what);
        return report(what, "not an integer", quote(seen));
    }

    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    bool over = false;
    for (; digit(c); c = std::getc(stdin)) {
        keep(seen, c);
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10)
            over = true;
        else if (!over)
            magnitude = magnitude * 10 + d;
        // Enough is known to report it; a huge token is not read to its end.
        if (over && seen.count > shown)
            return report(what, "out of range", quote(seen));
    }
    if (c != EOF)
        (void)std::ungetc(c, stdin); // one character of push-back always fits
    else if (std::ferror(stdin))
        return input_failed(what);
    if (over)
        return report(what, "out of range", quote(seen));

    if (negative && magnitude != 0)
        value = -static_cast<long long>(magnitude - 1) - 1;
    else
        value = static_cast<long long>(magnitude);
    return true;
}

// (value + 1) / 2 truncated toward zero, without overflowing at the top.
long long answer(long long value)
{
    return value == LLONG_MAX ? value / 2 + 1 : (value + 1) / 2;
}

// Points standard output at `name` (created or truncated) and writes `value`
// into it. The data is flushed before the stream moves on, so a full device
// is caught while we still know which file failed.
bool emit(const char *name, long long value)
{
    healthy = false;
    if (std::freopen(name, "w", stdout) == nullptr)
        return report(name, std::strerror(errno));
    // Should this fail, the library buffers by itself: slower, not wrong.
    (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (std::printf("%lld\n", value) < 0 || std::fflush(stdout) != 0)
        return report(name, std::strerror(errno));
    healthy = true;
    return true;
}

// Completes the last file: its close is checked too.
bool finish(const char *name)
{
    if (healthy && std::fclose(stdout) != 0)
        return report(name, std::strerror(errno));
    return true;
}

} // namespace

int main()
{
    long long count = 0;
    if (!readint(count, "case count"))
        return 1;

    bool ok = true;
    for (long long n = 0; n < count;) {
        ++n;
        char what[32];
        (void)std::snprintf(what, sizeof what, "case %lld", n);
        long long value = 0;
        if (!readint(value, what)) {
            finish(outfile);
            return 1;
        }
        (void)std::snprintf(infile, sizeof infile, ".%lld.in", n);
        ok = emit(infile, value) && ok;
        (void)std::snprintf(outfile, sizeof outfile, ".%lld.out", n);
        ok = emit(outfile, answer(value)) && ok;
    }
    ok = finish(outfile) && ok;
    return ok ? 0 : 1;
}
