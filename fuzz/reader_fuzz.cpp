// Fuzz target for the integer reader: the input is a stream, read value by
// value as the tool reads it until the reader stops, and every verdict is
// checked against an oracle that shares no code with the reader: its own
// scan delimits each token, libc's strtoll (with errno) gives the value or
// the range error, and the 24-byte quoting rule says what is kept.
#include "oracle.h"
#include "reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void mismatch(const char *what, std::size_t at)
{
    std::fprintf(stderr, "reader disagrees with the oracle: %s (token at byte %zu)\n", what, at);
    std::abort();
}

// The kept bytes and count must say what a quote shows: the first 24 bytes
// of the token, and whether there were more.
void check_kept(const reading &r, const std::string &token, std::size_t at)
{
    const std::size_t len = token.size();
    const std::size_t shown = len < 24 ? len : 24;
    if ((r.seen.count > 24) != (len > 24))
        mismatch("whether the token is cut short in its quote", at);
    if (r.seen.count < shown || std::memcmp(r.seen.head, token.data(), shown) != 0)
        mismatch("the token's first bytes", at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    if (in == nullptr)
        return 0;
    std::size_t pos = 0;
    for (;;) {
        const reading r = readint(in);
        const std::size_t at = pos;
        const oracle::token t = oracle::next(data, size, pos);
        if (t.what == oracle::kind::ended) {
            if (r.what != verdict::ended)
                mismatch("the end of the input", at);
            break;
        }
        if (t.what == oracle::kind::junk) {
            if (r.what != verdict::not_integer)
                mismatch("a token without digits", at);
            check_kept(r, t.text, at);
            break;
        }
        if (t.what == oracle::kind::range) {
            if (r.what != verdict::out_of_range)
                mismatch("a number outside the range", at);
            check_kept(r, t.text, at);
            break;
        }
        if (r.what != verdict::number || r.value != t.value)
            mismatch("a number's value", at);
    }
    (void)std::fclose(in);
    return 0;
}
