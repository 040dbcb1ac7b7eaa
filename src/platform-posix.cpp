// The platform on POSIX systems: each case file opened as descriptor 1 under
// standard output and closed, checked, as soon as it is written; and the
// check that no case file is standard input.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char *const help_alias = nullptr;
const char *const manual_hint = "The manual: man casegen\n";

namespace {

// Every file is at most one line, so a small buffer of our own suffices and
// spares the library a status query per file to size one.
char outbuf[256];

struct stat input_id {};
bool input_regular = false;

// The case-file names that are standard input, as a directory listing found
// them; past the table's room, every name is checked as it comes.
char input_names[8][25];
std::size_t input_name_count = 0;
bool input_names_overflow = false;

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// A name the tool may open: ".N.in" or ".N.out", N without leading zeros
// and of at most 19 digits.
bool case_like(const char *name)
{
    if (*name++ != '.' || !digit(*name) || *name == '0')
        return false;
    const char *digits = name;
    while (digit(*name))
        ++name;
    return name - digits <= 19 && (std::strcmp(name, ".in") == 0 || std::strcmp(name, ".out") == 0);
}

bool same_as_input(int dir, const char *name)
{
    struct stat st {};
    return fstatat(dir, name, &st, 0) == 0 && st.st_dev == input_id.st_dev &&
        st.st_ino == input_id.st_ino;
}

// Lists the current directory once, before the first file is opened: a few
// system calls a run, and a status query only for a case-named entry that
// is a symbolic link, of unknown type, or the input's own inode.
void find_input_names()
{
    if (!input_regular)
        return;
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return; // unlisted: the size check below still tells
    // cppcheck-suppress readdirCalled ; one thread
    for (const dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        if (!case_like(e->d_name))
            continue;
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN && e->d_ino != input_id.st_ino)
            continue;
        if (!same_as_input(dirfd(dir), e->d_name))
            continue;
        if (input_name_count == sizeof input_names / sizeof input_names[0]) {
            input_names_overflow = true;
            break;
        }
        // Fits: case_like bounds the length to 24.
        std::memcpy(input_names[input_name_count++], e->d_name, std::strlen(e->d_name) + 1);
    }
    (void)closedir(dir); // a directory opened for reading only
}

} // namespace

void start()
{
    // Past a file-size limit a write then fails with EFBIG, reported like
    // any other failed file, instead of killing the tool. The files never
    // go to a pipe, and a standard error whose reader has gone must not
    // kill the run either: its message is lost, the exit status still tells.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    (void)std::signal(SIGPIPE, SIG_IGN);
    input_regular = fstat(STDIN_FILENO, &input_id) == 0 && S_ISREG(input_id.st_mode);
}

void prepare()
{
    // The original standard output is never written to: let it go, so that
    // descriptor 1 is free for the files.
    (void)close(STDOUT_FILENO);
    (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    find_input_names();
}

bool is_input(const char *name)
{
    if (input_names_overflow)
        return same_as_input(AT_FDCWD, name);
    for (std::size_t i = 0; i < input_name_count; ++i)
        if (std::strcmp(input_names[i], name) == 0)
            return true;
    return false;
}

// Opens `name` (created or truncated) as descriptor 1, under standard output.
bool open_file(const char *name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return false;
    if (fd != STDOUT_FILENO) {
        // Only when descriptor 1 was taken before the first file.
        const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
        const int saved = errno;
        (void)close(fd);
        errno = saved;
        if (!moved)
            return false;
    }
    std::clearerr(stdout);
    return true;
}

// A late write error (a network file system's, say) shows up only in close.
// On a failed flush the C library (glibc, musl) drops what it could not
// write, so the next file starts clean.
bool close_file()
{
    const bool flushed = std::fflush(stdout) == 0;
    const int saved = errno;
    const bool closed = close(STDOUT_FILENO) == 0;
    if (!flushed)
        errno = saved;
    return flushed && closed;
}

bool finish()
{
    return true; // every file was closed as soon as it was written
}

bool input_truncated()
{
    if (!input_regular)
        return false;
    struct stat st {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && fstat(STDIN_FILENO, &st) == 0 && st.st_size < at;
}

} // namespace platform
