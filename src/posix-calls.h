// System calls of a case file's window, made again when a caught signal
// interrupts them.
#pragma once

#include <cerrno>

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

// The file open on `fd` cut (or extended) to `size` bytes: 0, or -1 with
// errno set.
inline int cut_to(int fd, off_t size)
{
    return retried([fd, size] { return ftruncate(fd, size); });
}

} // namespace platform::posix
