// Reports: every failure is one line on standard error, "casegen: <what>:
// <why>", and bytes from outside are quoted printably before they are shown.
#pragma once

#include <cstddef>

// How many bytes of a token or argument a message shows at most.
constexpr std::size_t quoted_bytes = 24;

// Room for a quote: four characters a byte at most, "..." and the end.
using quoted = char[quoted_bytes * 4 + 4];

// Writes "casegen: what: why" (and ": found" when `found` is not empty) on
// standard error. Returns false, so that a caller can fold it into a status.
bool report(const char *what, const char *why, const char *found = "");

// The first quoted_bytes of `count` bytes, printably: a backslash as "\\",
// a byte that is not printable ASCII as "\xHH", and "..." when bytes were
// left out. Only those first bytes need to be there.
void quote(const unsigned char *bytes, std::size_t count, quoted &text);
