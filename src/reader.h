// Reading: one decimal integer from a stream (white space, an optional sign,
// digits, the signed 64-bit range) and, at the stream's end, why it ended.
#pragma once

#include "report.h"

#include <cstddef>
#include <cstdio>

enum class verdict {
    number, // `value` holds it
    ended, // the input ended before a number began
    not_integer, // `seen` holds the token
    out_of_range, // `seen` holds the token
    read_error, // `error` holds the errno value
};

// The first bytes of the token read, to quote when it is bad.
struct token {
    unsigned char head[quoted_bytes];
    std::size_t count; // all the bytes read of it; more than were kept when long
};

struct reading {
    verdict what;
    long long value;
    token seen;
    int error;
    // The input ended within or right after the token (or, for `ended`,
    // before one): where the input is a file another program may have cut
    // short, the caller asks what became of it before it takes the value.
    bool at_end;
};

// Reads one integer from `in`. The character after the digits stays on the
// input. Leading zeros do not count toward the range; a value outside the
// signed 64-bit range is an error. A read error, even at the end of a
// number, is no number.
reading readint(std::FILE *in);
