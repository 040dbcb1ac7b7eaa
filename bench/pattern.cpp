// Replays only the system calls of one file, without reading input or
// formatting anything, to separate the kernel's share of the cost:
//   pattern close    open, write, close                (the baseline's calls)
//   pattern reopen   open, dup3 onto 1, close, write   (casegen's calls: how
//                    the C library re-points standard output)
// Usage: pattern close|reopen FILES
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "close") != 0 && std::strcmp(argv[1], "reopen") != 0)) {
        std::fprintf(stderr, "usage: pattern close|reopen FILES\n");
        return 2;
    }
    const bool reopen = std::strcmp(argv[1], "reopen") == 0;
    const long files = std::strtol(argv[2], nullptr, 10);
    static const char line[] = "1234567890\n";
    for (long i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, ".%ld.%s", (i + 1) / 2, i % 2 != 0 ? "in" : "out");
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0)
            return 1;
        if (reopen) {
            if (dup3(fd, 1, 0) < 0 || close(fd) != 0 || write(1, line, sizeof line - 1) < 0)
                return 1;
        } else if (write(fd, line, sizeof line - 1) < 0 || close(fd) != 0) {
            return 1;
        }
    }
    return 0;
}
