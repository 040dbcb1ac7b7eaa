// Preloaded into the tool (LD_PRELOAD) to make faults that the machine will
// not produce on demand, each at the k-th close of a case file (.N.in or
// .N.out), counted from 1:
//   CASEGEN_FAIL_CLOSE=k      that close reports EIO (after really closing),
//                             as a network file system's late write error would;
//   CASEGEN_TRUNCATE_INPUT=k  then the file on standard input is truncated to
//                             nothing, as another process could do;
//   CASEGEN_GROW_INPUT=k      then a line is appended to that file.
// And CASEGEN_INPUT_AS=NAME makes standard input's status the file NAME's,
// but on another device: the same inode number, not the same file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using close_fn = int (*)(int);

bool is_case_file(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0)
        return false;
    target[len] = '\0';
    const char *slash = std::strrchr(target, '/');
    const std::string base = slash != nullptr ? slash + 1 : target;
    const auto ends_with = [&](const std::string &suffix) {
        return base.size() > suffix.size() &&
            base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return base[0] == '.' && (ends_with(".in") || ends_with(".out"));
}

long setting(const char *name)
{
    const char *k = std::getenv(name);
    return k != nullptr ? std::strtol(k, nullptr, 10) : 0;
}

// Reopens standard input's file for writing, through /proc, which works even
// when the file has no name left.
void change_input(close_fn real, bool truncate)
{
    const int fd = open("/proc/self/fd/0", O_WRONLY | O_APPEND);
    if (fd < 0)
        std::abort();
    static const char line[] = "1 2 3\n";
    if (truncate ? ftruncate(fd, 0) != 0
                 : write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1))
        std::abort();
    (void)real(fd);
}

long closes = 0;

} // namespace

extern "C" int close(int fd)
{
    static const auto real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
    static const long failing = setting("CASEGEN_FAIL_CLOSE");
    static const long truncating = setting("CASEGEN_TRUNCATE_INPUT");
    static const long growing = setting("CASEGEN_GROW_INPUT");
    const long k = is_case_file(fd) ? ++closes : 0;
    const int result = real(fd);
    if (k > 0 && k == truncating)
        change_input(real, true);
    if (k > 0 && k == growing)
        change_input(real, false);
    if (k > 0 && k == failing && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int fstat(int fd, struct stat *buf)
{
    using fstat_fn = int (*)(int, struct stat *);
    static const auto real = reinterpret_cast<fstat_fn>(dlsym(RTLD_NEXT, "fstat"));
    const char *like = std::getenv("CASEGEN_INPUT_AS");
    if (fd != 0 || like == nullptr)
        return real(fd, buf);
    if (stat(like, buf) != 0)
        return -1;
    buf->st_dev ^= 1;
    return 0;
}
