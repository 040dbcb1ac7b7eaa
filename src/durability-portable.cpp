// Durability on the POSIX systems other than Linux (macOS, FreeBSD): each
// rewritten file synced on its own, whatever its file system.
#include "posix-calls.h"
#include "posix-durability.h"
#include "posix-failures.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {

void start_durability() {}

sync_kind sync_of(int /*fd*/, dev_t /*dev*/)
{
    return sync_kind::each;
}

// macOS's fsync leaves the data in the drive's cache.
bool sync_each(int fd)
{
#if defined(__APPLE__)
    return retried([fd] { return fcntl(fd, F_FULLFSYNC); }) != -1;
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return retried([fd] { return fdatasync(fd); }) == 0;
#else
    return retried([fd] { return fsync(fd); }) == 0;
#endif
}

bool sync_all(int fd)
{
    return sync_each(fd);
}

bool make_durable(sync_kind kind, dev_t /*dev*/, const char * /*name*/)
{
    return kind == sync_kind::none || sync_each(STDOUT_FILENO);
}

bool wait_for_commit(const struct stat & /*s*/, off_t /*old_size*/, const char * /*line*/,
                     std::size_t /*len*/, const char * /*name*/)
{
    return false; // no journal known: every file is synced on its own
}

void write_grown() {}

bool is_growing(const struct stat & /*s*/)
{
    return false;
}

int finish_durability()
{
    return take_deferred_error();
}

} // namespace platform::posix
