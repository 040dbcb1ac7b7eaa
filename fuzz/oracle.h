// The fuzz targets' own reading of an input and quoting of a token, written
// apart from the tool's reader and reports, so that a slip in either shows
// as a disagreement.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace oracle {

inline bool blank(unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

inline bool decimal(unsigned char c)
{
    return c >= '0' && c <= '9';
}

enum class kind { number, ended, junk, range };

struct token {
    kind what;
    long long value;
    std::string text; // the token's bytes, as far as they tell (junk: up to a blank)
};

// Reads the next token of `data` from `pos` on: a number is [sign] digits,
// delimited by this scan and valued by strtoll.
inline token next(const std::uint8_t *data, std::size_t size, std::size_t &pos)
{
    while (pos < size && blank(data[pos]))
        ++pos;
    if (pos == size)
        return {kind::ended, 0, {}};
    const std::size_t start = pos;
    const std::size_t digits = pos + ((data[pos] == '+' || data[pos] == '-') ? 1 : 0);
    std::size_t end = digits;
    while (end < size && decimal(data[end]))
        ++end;
    if (end == digits) {
        while (end < size && !blank(data[end]))
            ++end;
        pos = end;
        return {kind::junk, 0,
                std::string(reinterpret_cast<const char *>(data + start), end - start)};
    }
    std::string text(reinterpret_cast<const char *>(data + start), end - start);
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    pos = end;
    return {errno == ERANGE ? kind::range : kind::number, value, text};
}

// A token as a message shows it: its first 24 bytes, printable ASCII as it
// is, a backslash doubled, any other byte as \xHH, "..." when cut.
inline std::string quote(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 24; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        char hex[8];
        if (b == '\\')
            out += "\\\\";
        else if (b > 0x20 && b < 0x7f)
            out += static_cast<char>(b);
        else {
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    if (text.size() > 24)
        out += "...";
    return out;
}

} // namespace oracle
