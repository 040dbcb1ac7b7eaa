// The integer reader and its verdict at the end of the input.
#include "reader.h"

#include <cerrno>
#include <cstdint>

namespace {

bool space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool digit(int c)
{
    return c >= '0' && c <= '9';
}

void keep(token &t, int c)
{
    if (t.count < quoted_bytes)
        t.head[t.count] = static_cast<unsigned char>(c);
    ++t.count;
}

// At the end of the input: a read error, or none.
verdict at_end(std::FILE *in, reading &r)
{
    r.at_end = true;
    if (std::ferror(in)) {
        r.error = errno;
        return verdict::read_error;
    }
    return verdict::ended;
}

} // namespace

reading readint(std::FILE *in)
{
    reading r{verdict::number, 0, {}, 0, false};
    // An end once seen stays the end: a stream's end is not sticky
    // everywhere (msvcrt's next getc reads again, from wherever the
    // system's file pointer then stands).
    int c = std::feof(in) ? EOF : std::getc(in);
    while (space(c))
        c = std::getc(in);
    if (c == EOF) {
        r.what = at_end(in, r);
        return r;
    }

    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        keep(r.seen, c);
        c = std::getc(in);
    }
    if (!digit(c)) {
        // The run ends here, so the rest of the token is read only to quote it.
        while (c != EOF && !space(c) && r.seen.count <= quoted_bytes) {
            keep(r.seen, c);
            c = std::getc(in);
        }
        r.what = verdict::not_integer;
        if (c == EOF) {
            const verdict end = at_end(in, r);
            if (end != verdict::ended)
                r.what = end;
        }
        return r;
    }

    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    bool over = false;
    for (; digit(c); c = std::getc(in)) {
        keep(r.seen, c);
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10)
            over = true;
        else if (!over)
            magnitude = magnitude * 10 + d;
        // Enough is known to report it; a huge token is not read to its end.
        if (over && r.seen.count > quoted_bytes) {
            r.what = verdict::out_of_range;
            return r;
        }
    }
    if (c != EOF) {
        (void)std::ungetc(c, in); // one character of push-back always fits
    } else {
        const verdict end = at_end(in, r);
        if (end != verdict::ended) { // a token cut short by an error is no value
            r.what = end;
            return r;
        }
    }
    if (over) {
        r.what = verdict::out_of_range;
        return r;
    }

    if (negative && magnitude != 0)
        r.value = -static_cast<long long>(magnitude - 1) - 1;
    else
        r.value = static_cast<long long>(magnitude);
    return r;
}
