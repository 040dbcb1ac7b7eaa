// casegen: reads a case count and that many integers from standard input and
// writes, for case N, the input file .N.in holding the value and the answer
// file .N.out holding (value + 1) / 2, truncated toward zero.
//
// Standard output is pointed at each file in turn; every failure is reported
// on standard error as "casegen: <what>: <why>" and makes the exit status 1.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

char infile[128];
char outfile[100];

// Every file is at most one line, so a small buffer of our own suffices and
// spares the library a status query per file to size one.
char outbuf[256];

bool report(const char *what, const char *why, const char *found = "")
{
    // Nothing is left to tell if standard error itself fails; the exit status still does.
    (void)std::fprintf(stderr, "casegen: %s: %s%s%s\n", what, why, *found != '\0' ? ": " : "",
                       found);
    return false;
}

// Reports a failure to read case n's value, or the case count's when n is 0.
bool report_case(long long n, const char *why, const char *found = "")
{
    char what[32] = "case count";
    if (n > 0)
        (void)std::snprintf(what, sizeof what, "case %lld", n);
    return report(what, why, found);
}

bool space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool digit(int c)
{
    return c >= '0' && c <= '9';
}

// The first bytes of the token being read, to quote when it is bad.
constexpr std::size_t shown = 24;
struct token {
    unsigned char head[shown];
    std::size_t count;
};

void keep(token &t, int c)
{
    if (t.count < shown)
        t.head[t.count] = static_cast<unsigned char>(c);
    ++t.count;
}

// Quotes the token printably, whatever bytes it held, cut short after a few.
bool report_token(long long n, const char *why, const token &t)
{
    char text[shown * 4 + 4] = "";
    std::size_t len = 0;
    for (std::size_t i = 0; i < t.count && i < shown; ++i) {
        const unsigned char b = t.head[i];
        const std::size_t room = sizeof text - len;
        int added = 0;
        if (b == '\\')
            added = std::snprintf(text + len, room, "\\\\");
        else if (b > 0x20 && b < 0x7f)
            added = std::snprintf(text + len, room, "%c", b);
        else
            added = std::snprintf(text + len, room, "\\x%02X", static_cast<unsigned>(b));
        len += static_cast<std::size_t>(added);
    }
    if (t.count > shown)
        (void)std::snprintf(text + len, sizeof text - len, "...");
    return report_case(n, why, text);
}

bool input_failed(long long n)
{
    if (std::ferror(stdin))
        return report("standard input", std::strerror(errno));
    return report_case(n, "input ended");
}

// Reads case n's value (the case count when n is 0): white space, one
// optional sign, digits. The character after the digits stays on the input.
// Leading zeros do not count toward the range; a value outside the signed
// 64-bit range is an error.
bool readint(long long &value, long long n)
{
    int c = 0;
    do
        c = std::getc(stdin);
    while (space(c));
    if (c == EOF)
        return input_failed(n);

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
            return input_failed(n);
        return report_token(n, "not an integer", seen);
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
            return report_token(n, "out of range", seen);
    }
    if (c != EOF)
        (void)std::ungetc(c, stdin); // one character of push-back always fits
    else if (std::ferror(stdin))
        return input_failed(n);
    if (over)
        return report_token(n, "out of range", seen);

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

#ifdef _WIN32
// msvcrt's freopen closes the previous file itself and drops the result of
// that close; only the last file's close can be checked here, by fclose.
bool last_open = false;

bool open_file(const char *name)
{
    last_open = std::freopen(name, "w", stdout) != nullptr;
    if (last_open)
        (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    return last_open;
}

bool close_file()
{
    last_open = std::fflush(stdout) == 0;
    return last_open;
}

// Completes the last file, which the process exit would close unchecked.
bool finish(const char *last)
{
    if (last_open && std::fclose(stdout) != 0)
        return report(last, std::strerror(errno));
    return true;
}
#else
bool started = false;

// Opens `name` (created or truncated) as descriptor 1, under standard output.
bool open_file(const char *name)
{
    if (!started) {
        // The original standard output is never written to: let it go, so
        // that descriptor 1 is free for the files.
        (void)close(STDOUT_FILENO);
        (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
        started = true;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return false;
    if (fd != STDOUT_FILENO) {
        // Only when descriptor 1 was taken before the first file.
        const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
        const int saved = errno;
        (void)close(fd);
        errno = saved;
        if (!moved)
            return false;
    }
    std::clearerr(stdout);
    return true;
}

// Completes the file: a late write error (a network file system's, say)
// shows up only in close. On a failed flush the C library (glibc, musl)
// drops what it could not write, so the next file starts clean.
bool close_file()
{
    const bool flushed = std::fflush(stdout) == 0;
    const int saved = errno;
    const bool closed = close(STDOUT_FILENO) == 0;
    if (!flushed)
        errno = saved;
    return flushed && closed;
}

bool finish(const char * /*last*/)
{
    return true; // every file was closed as soon as it was written
}
#endif

// Writes `value` into the file `name` and completes it, or reports why not.
bool emit(const char *name, long long value)
{
    if (!open_file(name))
        return report(name, std::strerror(errno));
    int err = 0;
    if (std::printf("%lld\n", value) < 0)
        err = errno;
    if (!close_file() && err == 0)
        err = errno;
    return err == 0 || report(name, std::strerror(err));
}

// Builds the name ".<n><suffix>" for case n (n > 0). Done by hand: parsing
// a format for every file is a noticeable share of the tool's own work.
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

} // namespace

int main()
{
#ifndef _WIN32
    // Past a file-size limit a write then fails with EFBIG, reported like
    // any other failed file, instead of killing the tool.
    (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
    long long count = 0;
    if (!readint(count, 0))
        return 1;

    bool ok = true;
    // Counted up before use: the test `n <= count` would never fail at the
    // largest count, and n would overflow.
    for (long long n = 0; n < count;) {
        ++n;
        long long value = 0;
        if (!readint(value, n)) {
            (void)finish(outfile);
            return 1;
        }
        name(infile, n, ".in");
        ok = emit(infile, value) && ok;
        name(outfile, n, ".out");
        ok = emit(outfile, answer(value)) && ok;
    }
    ok = finish(outfile) && ok;
    return ok ? 0 : 1;
}
