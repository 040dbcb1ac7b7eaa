// Durability on Linux: ext4's batched write-out and one commit at the end,
// an fdatasync of each file elsewhere, nothing on tmpfs.
#include "posix-calls.h"
#include "posix-durability.h"
#include "posix-failures.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Files kept open for their write-out, in two batches: at most 64
// descriptors. A batch's write-out is started as a whole, so that the
// device gets neighbouring files' blocks together and can merge them, and
// waited for only once the next batch's has been started, so that the
// device always has work while the run goes on.
constexpr std::size_t batch_max = 32;

struct batch {
    int fd[batch_max];
    std::size_t device[batch_max]; // its entry in `devices`
    case_name name[batch_max];
    std::size_t count;
};

constexpr std::size_t devices_max = 8; // beyond: each file synced on its own

struct fs_device {
    dev_t id;
    sync_kind kind;
    int last; // a rewritten file there, to be fsynced at the end; or -1
};

// Grown files wait for a commit of their sizes, up to this many for one.
constexpr std::size_t growing_max = 32;

struct growing_file {
    int fd;
    std::size_t device; // its entry in `devices`
    dev_t dev;
    ino_t ino;
    off_t old_size;
    char line[24];
    std::size_t len;
    case_name name;
};

struct state {
    // The file systems seen, and the rewritten files on journalled ones:
    // complete, their write-out not yet started (`queued`), or started and
    // not yet waited for (`writing_out`); or grown, waiting for their lines.
    fs_device devices[devices_max];
    std::size_t device_count;
    batch queued;
    batch writing_out;
    growing_file growing[growing_max];
    std::size_t growing_count;
};

state st{};

void close_kept(int fd)
{
    if (close(fd) != 0)
        defer_error(errno);
}

sync_kind kind_of(long type)
{
    switch (type) {
    case 0x01021994: // tmpfs
    case static_cast<long>(0x858458f6): // ramfs
        return sync_kind::none;
    case 0xef53: return sync_kind::journalled; // ext4 (and ext2, ext3)
    default: return sync_kind::each; // FUSE (0x65735546) and the rest
    }
}

// The entry of device `dev` in `devices`, which sync_of() made.
std::size_t device_of(dev_t dev)
{
    std::size_t i = 0;
    while (i + 1 < st.device_count && st.devices[i].id != dev)
        ++i;
    return i;
}

void start_write_out(const batch &b)
{
    for (std::size_t i = 0; i < b.count; ++i)
        if (retried([fd = b.fd[i]] { return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }) !=
            0)
            fail_file(b.name[i].text, errno);
}

// Waits for the write-out of every file in `b`; keeps the last one of each
// device open for the fsync at the end.
void wait_write_out(batch &b)
{
    for (std::size_t i = 0; i < b.count; ++i) {
        const int fd = b.fd[i];
        if (retried([fd] {
                return sync_file_range(fd, 0, 0,
                                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                           SYNC_FILE_RANGE_WAIT_AFTER);
            }) != 0)
            fail_file(b.name[i].text, errno);
        int &last = st.devices[b.device[i]].last;
        if (last >= 0)
            close_kept(last);
        last = fd;
    }
    b.count = 0;
}

// Every kept file's write-out started and waited for.
void drain()
{
    start_write_out(st.queued);
    wait_write_out(st.writing_out);
    wait_write_out(st.queued);
}

// Keeps `fd`, the complete file `name` on device entry `device`, for its
// write-out.
void keep(int fd, std::size_t device, const case_name &name)
{
    batch &q = st.queued;
    q.fd[q.count] = fd;
    q.device[q.count] = device;
    q.name[q.count++] = name;
    if (q.count < batch_max)
        return;
    start_write_out(q);
    wait_write_out(st.writing_out);
    st.writing_out = q;
    q.count = 0;
}

// A descriptor of the file on descriptor 1, above the standard three; under
// a low limit on descriptors the kept files are let go sooner.
int duplicate()
{
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 && errno == EMFILE &&
        st.growing_count + st.queued.count + st.writing_out.count > 0) {
        write_grown();
        drain();
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    return fd;
}

// Writes a grown file's line over its old one, its new size committed, and
// keeps it for its write-out like any rewritten file. On a failure it is cut
// back: to its old line when no byte of the new one reached it, else to
// empty.
void write_grown_line(const growing_file &g)
{
    int err = 0;
    const std::size_t done = put_all(g.len, err, [&g](std::size_t from) {
        return pwrite(g.fd, g.line + from, g.len - from, static_cast<off_t>(from));
    });
    if (err == 0) {
        keep(g.fd, g.device, g.name);
        return;
    }
    fail_file(g.name.text, err);
    if (cut_to(g.fd, done > 0 ? 0 : g.old_size) != 0)
        defer_error(errno);
    close_kept(g.fd);
}

} // namespace

void start_durability()
{
    st = state{};
}

sync_kind sync_of(int fd, dev_t dev)
{
    for (std::size_t i = 0; i < st.device_count; ++i)
        if (st.devices[i].id == dev)
            return st.devices[i].kind;
    if (st.device_count == devices_max)
        return sync_kind::each;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return sync_kind::each; // not known: the sure way
    st.devices[st.device_count] = {dev, kind_of(static_cast<long>(fs.f_type)), -1};
    return st.devices[st.device_count++].kind;
}

bool sync_each(int fd)
{
    return retried([fd] { return fdatasync(fd); }) == 0;
}

bool sync_all(int fd)
{
    return retried([fd] { return fsync(fd); }) == 0;
}

bool make_durable(sync_kind kind, dev_t dev, const char *name)
{
    switch (kind) {
    case sync_kind::none: return true;
    case sync_kind::each: return sync_each(STDOUT_FILENO);
    case sync_kind::journalled: break;
    }
    const int kept = duplicate();
    if (kept < 0)
        return sync_each(STDOUT_FILENO); // no descriptor to spare: the sure way
    keep(kept, device_of(dev), name_of(name));
    return true;
}

bool wait_for_commit(const struct stat &s, off_t old_size, const char *line, std::size_t len,
                     const char *name)
{
    const int fd = duplicate();
    if (fd < 0)
        return false;
    (void)close(STDOUT_FILENO); // the file stays open on fd
    growing_file &g = st.growing[st.growing_count++];
    g = {fd, device_of(s.st_dev), s.st_dev, s.st_ino, old_size, {}, len, name_of(name)};
    std::memcpy(g.line, line, len);
    if (st.growing_count == growing_max)
        write_grown();
    return true;
}

// The fsync of the newest grown file commits the journal up to its new
// size, and so every earlier one's too (a journal commits its transactions
// in order); until then their blocks hold only their old lines and zeros.
// Should the commit fail, each is cut back to its old line.
void write_grown()
{
    const std::size_t count = st.growing_count;
    if (count == 0)
        return;
    st.growing_count = 0;
    const int err = sync_all(st.growing[count - 1].fd) ? 0 : errno;
    for (std::size_t i = 0; i < count; ++i) {
        const growing_file &g = st.growing[i];
        if (err == 0) {
            write_grown_line(g);
            continue;
        }
        fail_file(g.name.text, err);
        if (cut_to(g.fd, g.old_size) != 0)
            defer_error(errno);
        close_kept(g.fd);
    }
}

bool is_growing(const struct stat &s)
{
    for (std::size_t i = 0; i < st.growing_count; ++i)
        if (st.growing[i].dev == s.st_dev && st.growing[i].ino == s.st_ino)
            return true;
    return false;
}

int finish_durability()
{
    drain();
    // The last file's times changed now: its inode joins the journal's
    // current transaction, so that its fsync commits every earlier one.
    for (std::size_t i = 0; i < st.device_count; ++i)
        if (const int fd = st.devices[i].last; fd >= 0) {
            if (retried([fd] { return futimens(fd, nullptr); }) != 0 || !sync_all(fd))
                defer_error(errno);
            close_kept(fd);
            st.devices[i].last = -1;
        }
    return take_deferred_error();
}

} // namespace platform::posix
