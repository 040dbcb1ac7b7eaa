// The least the job needs: the input read in one go, names and numbers
// formatted by hand, one open, one write and one close per file. No checks
// beyond what keeps it from misbehaving on the benchmark's own input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

char *put(char *p, std::int64_t v)
{
    std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0)
        *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

void emit(std::int64_t n, const char *suffix, std::int64_t v)
{
    char name[32];
    char *p = name;
    *p++ = '.';
    p = put(p, n);
    while (*suffix != '\0')
        *p++ = *suffix++;
    *p = '\0';
    char line[24];
    char *end = put(line, v);
    *end++ = '\n';
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return;
    (void)!write(fd, line, static_cast<std::size_t>(end - line));
    close(fd);
}

} // namespace

int main()
{
    std::vector<char> in;
    char buf[1 << 16];
    for (ssize_t got; (got = read(0, buf, sizeof buf)) > 0;)
        in.insert(in.end(), buf, buf + got);
    in.push_back('\0');

    const char *p = in.data();
    auto next = [&p]() {
        while (*p == ' ' || *p == '\n')
            ++p;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        std::uint64_t m = 0;
        while (*p >= '0' && *p <= '9')
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        return negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
    };
    const std::int64_t count = next();
    for (std::int64_t n = 1; n <= count; ++n) {
        const std::int64_t v = next();
        emit(n, ".in", v);
        emit(n, ".out", v == INT64_MAX ? v / 2 + 1 : (v + 1) / 2);
    }
    return 0;
}
