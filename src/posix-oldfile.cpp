// Old case files on POSIX systems. A regular one that may be read is
// compared with its new line before it is opened for writing, so that a
// file that holds its line already is left alone: not written, nothing to
// sync, and not even opened for writing, which a program that watches the
// directory would take for a change (inotify's IN_CLOSE_WRITE).
#include "posix-oldfile.h"

#include "posix-input.h"
#include "posix-signals.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Which of the last two old regular case files were written over: bit 0
// the last, bit 1 the one before. A run writes its cases' two files in
// turn, so the old file two back is of this one's kind, and says best
// whether this one changes too; new files in between say nothing of it.
// One that is expected to change is opened for reading and writing at
// once; any other for reading only, and again for writing when it must
// change, which costs two calls more. A run that changes nothing thus
// opens nothing for writing.
unsigned recent = 0;

// Whether the regular file open on `fd`, of status `s`, holds exactly the
// `len` bytes of `line`; a read that fails says no.
bool holds(int fd, const struct stat &s, const char *line, std::size_t len)
{
    char now[32];
    if (s.st_size != static_cast<off_t>(len) || len > sizeof now)
        return false;
    return pread(fd, now, len, 0) == static_cast<ssize_t>(len) && std::memcmp(now, line, len) == 0;
}

// Whether the FIFO open for writing on `fd` has a reader: one that nobody
// reads gives POLLERR. A poll that fails says yes, and the write tells.
bool has_reader(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) < 0 || (p.revents & POLLERR) == 0;
}

// The file `name`, open on `fd`, opened again for writing only, as a
// shell's redirection opens it, and `fd` closed: a descriptor, or -1 with
// errno set. A FIFO's new open comes first, so that a reader that waits for
// a writer never sees the end of its input in between; one that nobody
// else reads then fails with ENXIO, as its open without the first one
// would. Any other file's comes last, and takes the descriptor it frees.
int for_writing(const char *name, int fd, bool fifo)
{
    if (!fifo)
        (void)close(fd);
    int w = open(name, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    if (!fifo)
        return w;
    const int err = errno;
    (void)close(fd);
    if (w >= 0 && !has_reader(w)) {
        (void)close(w);
        w = -1;
        errno = ENXIO;
    } else {
        errno = err;
    }
    return w;
}

old_file failed(int err, int fd = -1)
{
    if (fd >= 0)
        (void)close(fd);
    return {found::failed, -1, err};
}

// An open for reading and writing that failed for want of the right to
// write: the file may still hold its line.
bool may_not_write(int err)
{
    return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

old_file open_as(const char *name, const char *line, std::size_t len, bool tell_missing,
                 bool rewrite)
{
    const int create = tell_missing ? 0 : O_CREAT;
    struct stat s {};
    bool known = false;
    int fd = open(name, (rewrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | create, 0666);
    if (fd < 0 && tell_missing && errno == ENOENT)
        return {found::missing};
    if (fd < 0 && rewrite && may_not_write(errno))
        return open_as(name, line, len, tell_missing, false);
    if (fd < 0 && errno == EACCES) {
        // One that may not be read is not compared.
        fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    } else if (fd >= 0) {
        if (fstat(fd, &s) != 0)
            return failed(errno, fd);
        known = true;
        if (!S_ISREG(s.st_mode)) { // a FIFO, a device
            fd = for_writing(name, fd, S_ISFIFO(s.st_mode));
            known = false;
        } else if (is_input(s)) {
            (void)close(fd);
            return {found::is_input};
        } else if (holds(fd, s, line, len)) {
            return close(fd) == 0 ? old_file{found::unchanged} : failed(errno);
        } else if (!rewrite) {
            fd = for_writing(name, fd, false);
            known = false;
        }
    }
    // An open that would wait (a FIFO that nobody reads yet, a lease
    // another program holds) waits outside the file's window, where a
    // signal acts at once: nothing of the file has changed by then.
    if (fd < 0 && (errno == ENXIO || errno == EWOULDBLOCK)) {
        close_window();
        fd = open(name, O_WRONLY | O_CREAT, 0666);
        open_window();
    }
    // One that may not be written can still be standard input, as a
    // read-only input file is: said so, rather than its permission. The
    // open's errno is the one told otherwise, not the status query's (a
    // dangling link's target that may not be created has none).
    if (fd < 0) {
        const int err = errno;
        return err == EACCES && stat(name, &s) == 0 && is_input(s) ? old_file{found::is_input}
                                                                   : failed(err);
    }
    if (!known && fstat(fd, &s) != 0)
        return failed(errno, fd);
    if (is_input(s)) {
        (void)close(fd); // opened for writing, but nothing written
        return {found::is_input};
    }
    // A FIFO's or a device's writes wait as a shell's would.
    if (!S_ISREG(s.st_mode) && fcntl(fd, F_SETFL, 0) != 0)
        return failed(errno, fd);
    return {found::open, fd, 0, s};
}

} // namespace

void start_old_files()
{
    recent = 0;
}

old_file open_old(const char *name, const char *line, std::size_t len, bool tell_missing)
{
    return open_as(name, line, len, tell_missing, (recent & 2U) != 0);
}

void note_old_file(bool rewritten)
{
    recent = ((recent << 1U) | (rewritten ? 1U : 0U)) & 3U;
}

} // namespace platform::posix
