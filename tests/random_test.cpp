// Randomized differential test: inputs from a small grammar, checked against
// a model of the reading and answer rules written independently here. A
// quarter of them are longer than 4096 bytes (the Windows C runtime's read)
// and hold a Ctrl-Z, which ends a text-mode input on Windows and is junk
// elsewhere; they come from a file, where the runtime reads ahead.
// CASEGEN_SEED picks another seed, CASEGEN_RANDOM_RUNS another number of runs.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

__extension__ typedef __int128 wide;

// Printable form of a bad token, as the tool quotes it.
std::string quoted(const std::string &token)
{
    std::string out;
    for (std::size_t i = 0; i < token.size() && i < 24; ++i) {
        const auto b = static_cast<unsigned char>(token[i]);
        char hex[8];
        (void)std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(b));
        out += b == '\\'           ? std::string("\\\\")
            : b > 0x20 && b < 0x7f ? std::string(1, token[i])
                                   : hex;
    }
    return token.size() > 24 ? out + "..." : out;
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one integer at `pos`; on failure returns false with the message's
// "<why>" part in `why`.
bool model_read(const std::string &in, std::size_t &pos, std::int64_t &value, std::string &why)
{
    while (pos < in.size() && is_space(in[pos]))
        ++pos;
    if (pos == in.size()) {
        why = "input ended";
        return false;
    }
    const std::size_t start = pos;
    if (in[pos] == '+' || in[pos] == '-')
        ++pos;
    if (pos == in.size() || !is_digit(in[pos])) {
        std::size_t end = pos;
        while (end < in.size() && !is_space(in[end]))
            ++end;
        why = "not an integer: " + quoted(in.substr(start, end - start));
        return false;
    }
    std::size_t end = pos;
    while (end < in.size() && is_digit(in[end]))
        ++end;
    std::string digits = in.substr(pos, end - pos);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const bool negative = in[start] == '-';
    const std::string bound = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > bound.size() || (digits.size() == bound.size() && digits > bound)) {
        why = "out of range: " + quoted(in.substr(start, end - start));
        return false;
    }
    wide magnitude = 0;
    for (char d : digits)
        magnitude = magnitude * 10 + (d - '0');
    value = static_cast<std::int64_t>(negative ? -magnitude : magnitude);
    pos = end;
    return true;
}

// The row of the input `input`: what the tool must write, say and end with.
harness::row model(const std::string &input)
{
    harness::row out{"random", input, {}, {}, "", 0};
    std::string in = input;
    if (harness::tool().windows)
        in.erase(std::min(in.find('\x1A'), in.size()));
    std::size_t pos = 0;
    std::int64_t count = 0;
    std::string why;
    if (!model_read(in, pos, count, why)) {
        out.err = "casegen: case count: " + why + "\n";
        out.status = 1;
        return out;
    }
    for (std::int64_t n = 1; n <= count; ++n) {
        std::int64_t value = 0;
        if (!model_read(in, pos, value, why)) {
            if (why == "input ended")
                why += " (the count is " + std::to_string(count) + ")";
            out.err = "casegen: case " + std::to_string(n) + ": " + why + "\n";
            out.status = 1;
            break;
        }
        const auto answer = static_cast<std::int64_t>((wide{value} + 1) / 2);
        out.written["." + std::to_string(n) + ".in"] = std::to_string(value) + "\n";
        out.written["." + std::to_string(n) + ".out"] = std::to_string(answer) + "\n";
    }
    return out;
}

class grammar {
public:
    explicit grammar(std::uint64_t seed) : rng_(seed) {}

    std::string input()
    {
        std::string in;
        const int values = pick(0, 7);
        in += space(0) + count(values) + space(1);
        for (int i = 0; i < values; ++i)
            in += value() + space(i + 1 < values || chance(50) ? 1 : 0);
        return in;
    }

    // input() with a run of white space of about 4096 bytes in it, a
    // Ctrl-Z anywhere (in a number, after a line end, at the edge of a
    // read), and values after it.
    std::string long_input()
    {
        std::string in = input();
        std::string run;
        const int len = pick(3900, 4300);
        for (int i = 0; i < len; ++i)
            run += chance(80) ? ' ' : chance(50) ? '\n' : '\r';
        const auto at = in.find(' ');
        in.insert(at == std::string::npos ? in.size() : at, run);
        in += " 1 2 3 4 5 6 7 8 9";
        in.insert(static_cast<std::size_t>(pick(0, static_cast<int>(in.size()))), "\x1A");
        return in;
    }

private:
    std::mt19937_64 rng_;

    int pick(int lo, int hi)
    {
        return std::uniform_int_distribution<int>(lo, hi)(rng_);
    }
    bool chance(int percent)
    {
        return pick(1, 100) <= percent;
    }

    std::string space(int at_least)
    {
        static const char set[] = " \t\n\v\f\r";
        std::string s;
        const int n = pick(at_least, 3);
        for (int i = 0; i < n; ++i)
            s += chance(60) ? ' ' : set[pick(0, 5)];
        if (chance(10) && at_least > 0)
            s += "\r\n";
        return s;
    }

    std::string zeros()
    {
        return chance(20) ? std::string(static_cast<std::size_t>(pick(1, 25)), '0') : "";
    }

    std::string number(std::int64_t v)
    {
        std::string digits = std::to_string(v);
        std::string sign;
        if (digits[0] == '-') {
            sign = "-";
            digits.erase(0, 1);
        } else if (chance(15)) {
            sign = chance(50) ? "+" : "-"; // "-0" when v is 0, else a negative
            if (sign == "-" && v != 0)
                sign = "+";
        }
        return sign + zeros() + digits;
    }

    std::string count(int values)
    {
        switch (pick(0, 9)) {
        case 0: return number(-pick(0, 3));
        case 1: return number(INT64_MAX);
        case 2: return junk();
        case 3: return out_of_range();
        default: return number(values + pick(-1, 1));
        }
    }

    std::string value()
    {
        switch (pick(0, 11)) {
        case 0: return junk();
        case 1: return out_of_range();
        case 2: return number(INT64_MAX - pick(0, 2));
        case 3: return number(INT64_MIN + pick(0, 2));
        case 4: return number(static_cast<std::int64_t>(rng_()));
        default: return number(pick(-9, 9));
        }
    }

    std::string out_of_range()
    {
        switch (pick(0, 2)) {
        case 0: return zeros() + "9223372036854775808";
        case 1: return "-" + zeros() + "9223372036854775809";
        default: return std::string(static_cast<std::size_t>(pick(20, 40)), '9');
        }
    }

    std::string junk()
    {
        static const char *const tokens[] = {
            "x",    "-",   "+",   "0x1A",         "3.5", "12abc",
            "\x80", "--1", "+-2", "\xEF\xBB\xBF", "7-",  "a_very_long_token_of_junk_text"};
        return tokens[pick(0, 11)];
    }
};

std::string visible(const std::string &s)
{
    std::string out;
    for (char c : s) {
        char hex[8];
        (void)std::snprintf(hex, sizeof hex, "\\x%02X",
                            static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += c >= 0x20 && c < 0x7f ? std::string(1, c) : std::string(hex);
    }
    return out;
}

std::uint64_t env_or(const char *name, std::uint64_t fallback)
{
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(Random, AgreesWithTheModel)
{
    const std::uint64_t seed = env_or("CASEGEN_SEED", 20261220);
    // Every run starts Wine on Windows, so fewer there.
    const std::uint64_t runs = env_or("CASEGEN_RANDOM_RUNS", harness::tool().windows ? 100 : 300);
    grammar g(seed);
    for (std::uint64_t i = 0; i < runs && !HasFailure(); ++i) {
        const bool long_one = i % 4 == 3;
        const std::string in = long_one ? g.long_input() : g.input();
        SCOPED_TRACE("CASEGEN_SEED=" + std::to_string(seed) + ", run " + std::to_string(i) +
                     ", input \"" + visible(in) + "\"");
        harness::check(model(in).with(long_one ? harness::from_file() : harness::run_options{}));
    }
}

} // namespace
