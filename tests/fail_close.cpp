// Preloaded into the tool (LD_PRELOAD) to make one file's close fail, as a
// network file system's late write error would: the CASEGEN_FAIL_CLOSE-th
// case file (.N.in or .N.out) to be closed is closed, and close then reports
// EIO.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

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

long closes = 0;

} // namespace

extern "C" int close(int fd)
{
    using close_fn = int (*)(int);
    static const auto real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
    static const long failing = [] {
        const char *k = std::getenv("CASEGEN_FAIL_CLOSE");
        return k != nullptr ? std::strtol(k, nullptr, 10) : 0;
    }();
    const bool fail = failing > 0 && is_case_file(fd) && ++closes == failing;
    const int result = real(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
