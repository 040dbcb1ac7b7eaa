// The platform on POSIX systems: each case file opened as descriptor 1 under
// standard output, checked against standard input before a byte of it
// changes, written, cut to its new length, and closed, checked, at once.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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

// Standard input as it was at the start.
struct stat input {};
bool input_known = false;
// Only a regular file's size tells whether it shrank under the reader: not
// one that gave its size as 0 (as /proc's files do) or was read from past
// its end.
bool input_sized = false;

// The file standard output points at: whether it existed, and how long it was.
bool rewriting = false;
off_t old_size = 0;

// Rewritten files are made durable before success: those on the current
// directory's file system all at once at the end, others one by one.
dev_t here = 0;
bool here_known = false;
bool rewrote_here = false;
bool sync_now = false;

// Moves a fresh descriptor onto 1; only needed when 1 was taken before the
// first file (standard input closed, say).
bool onto_stdout(int fd)
{
    if (fd == STDOUT_FILENO)
        return true;
    const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return moved;
}

bool is_standard_input(const struct stat &st)
{
    return input_known && st.st_dev == input.st_dev && st.st_ino == input.st_ino;
}

} // namespace

void start()
{
    // Past a file-size limit a write then fails with EFBIG, reported like
    // any other failed file, instead of killing the tool. The files never
    // go to a pipe, and a standard error or output whose reader has gone
    // must not kill the tool either: its message is lost, the exit status
    // still tells.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    (void)std::signal(SIGPIPE, SIG_IGN);
    rewrote_here = false; // a run starts afresh, also where many share a process
    input_sized = false;
    input_known = fstat(STDIN_FILENO, &input) == 0;
    if (input_known && S_ISREG(input.st_mode) && input.st_size > 0) {
        const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
        input_sized = at >= 0 && at <= input.st_size;
    }
}

void prepare()
{
    // The original standard output is never written to: let it go, so that
    // descriptor 1 is free for the files.
    (void)close(STDOUT_FILENO);
    (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    struct stat st {};
    here_known = stat(".", &st) == 0;
    here = st.st_dev;
}

// A new file costs no status query: created here, it cannot be the input.
// An existing one is opened without truncation, so that the check sees it
// whole; links are followed, as a shell's redirection follows them.
opened open_file(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    rewriting = false;
    old_size = 0;
    sync_now = false;
    if (fd < 0) {
        if (errno != EEXIST)
            return opened::failed;
        fd = open(name, O_WRONLY | O_CREAT, 0666);
        if (fd < 0)
            return opened::failed;
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int saved = errno;
            (void)close(fd);
            errno = saved;
            return opened::failed;
        }
        if (is_standard_input(st)) {
            (void)close(fd); // opened for writing, but nothing written
            return opened::is_input;
        }
        rewriting = S_ISREG(st.st_mode);
        old_size = rewriting ? st.st_size : 0;
        if (rewriting && here_known && st.st_dev == here)
            rewrote_here = true;
        else
            sync_now = rewriting;
    }
    if (!onto_stdout(fd))
        return opened::failed;
    std::clearerr(stdout);
    return opened::ok;
}

// A late write error (a network file system's, say) shows up only in close.
// On a failed flush the C library (glibc, musl) drops what it could not
// write, so the next file starts clean; an old file is then left as it was.
bool close_file(std::size_t len)
{
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const auto size = static_cast<off_t>(len);
    if (ok && rewriting && old_size > size)
        ok = ftruncate(STDOUT_FILENO, size) == 0;
    if (ok && sync_now)
        ok = fdatasync(STDOUT_FILENO) == 0;
    const int saved = errno;
    const bool closed = close(STDOUT_FILENO) == 0;
    if (!ok)
        errno = saved;
    return ok && closed;
}

bool finish()
{
    if (!rewrote_here)
        return true; // new files: as durable as a shell's redirection leaves them
    // Written in place, a file could show its new length over old bytes
    // after a crash: a stale value that looks valid. Flushed to the disk
    // before success, with one call for the whole file system.
    const int dir = open(".", O_RDONLY | O_DIRECTORY);
#ifdef __linux__
    bool ok = dir >= 0 && syncfs(dir) == 0;
#else
    bool ok = dir >= 0 && fsync(dir) == 0;
    sync();
#endif
    const int saved = errno;
    if (dir >= 0)
        (void)close(dir);
    errno = saved;
    return ok;
}

input_state input_changed()
{
    if (!input_sized)
        return input_state::intact;
    struct stat st {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && fstat(STDIN_FILENO, &st) == 0 && st.st_size < at ? input_state::truncated
                                                                       : input_state::intact;
}

} // namespace platform
