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
    changed, // the input was changed under the reader: `change` says how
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
    int change;
};

// Asked at the end of the input: 0 when the input is as it was, otherwise
// the caller's own code for how it was changed, kept in `change`. May be
// null itself.
using change_check = int (*)();

// Reads one integer from `in`. The character after the digits stays on the
// input. Leading zeros do not count toward the range; a value outside the
// signed 64-bit range is an error. A number that runs into the end of the
// input is a number only if the input was neither broken nor changed.
reading readint(std::FILE *in, change_check changed);
