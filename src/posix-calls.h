// System calls of a case file's window, made again when a caught signal
// interrupts them.
#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace platform::posix {

// Makes `call` again while a caught signal interrupts it. Inside a file's
// window a signal is held, and SA_RESTART restarts the calls it interrupts;
// but a FUSE daemon that honours interrupts fails its call with EINTR,
// which a file's write, cut or sync must not take for a failure.
template <typename Call> int retried(Call call)
{
    int r = 0;
    while ((r = call()) == -1 && errno == EINTR) {
    }
    return r;
}

// Writes `len` bytes with `put(done)`, a write of the bytes from `done` on,
// until all are written: again where a caught signal interrupts it or the
// system takes only part. Returns how many were written; `err` is 0, or the
// errno value when not all were (EIO for a write that took none).
template <typename Put> std::size_t put_all(std::size_t len, int &err, Put put)
{
    std::size_t done = 0;
    err = 0;
    while (done < len) {
        const ssize_t n = put(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n == 0 ? EIO : errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The file open on `fd` cut (or extended) to `size` bytes: 0, or -1 with
// errno set.
inline int cut_to(int fd, off_t size)
{
    return retried([fd, size] { return ftruncate(fd, size); });
}

} // namespace platform::posix
