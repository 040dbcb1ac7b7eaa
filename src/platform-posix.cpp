// The platform on POSIX systems: each case file opened as descriptor 1 under
// standard output, checked against standard input before a byte of it
// changes, written, cut to its new length, and closed, checked, at once.
//
// Whatever ends a run, every case file is whole: its old content, its new
// one, or (when the tool reported it) empty.
// - A terminating signal that arrives while a file is between its open and
//   its close is held until the file is complete, then raised again with its
//   default action; anywhere else (an open that waits for a FIFO's reader
//   included) it acts at once.
// - A file whose write, cut or sync failed after bytes of it may have
//   changed is cut to empty; one that nothing reached keeps its old content.
// - A file rewritten in place reaches the storage before a run exits 0 (see
//   sync_kind); a new file is as durable as a shell's redirection leaves it.
// - After a power cut at any moment, a rewritten file reads as its old value,
//   its new one or nothing, wherever the file system's durability is known
//   (see grow()): a file that grows gets its new size on the storage before
//   any byte of its new line can reach it, and one that shrinks its new line
//   before the cut. Otherwise a grown file could come back as its new line
//   cut to its old length (`92` of `9223372036854775806`), and a shrunk one
//   as its old line cut to its new length.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/vfs.h>
#elif !defined(__APPLE__) && !defined(__FreeBSD__)
// Elsewhere neither the durability of a rewritten file nor the signals'
// behaviour has been thought through: better no build than a false promise.
#error "casegen's POSIX platform supports Linux, macOS and FreeBSD only"
#endif

namespace platform {

const char *const help_alias = nullptr;
const char *const manual_hint = "The manual: man casegen\n";

namespace {

// How a rewritten file reaches the storage, by its file system.
enum class sync_kind {
    none, // memory only (tmpfs, ramfs): nothing to reach
    // ext4: the files' write-out started a batch at a time and waited for
    // a batch later, then one fsync at the end. A journal commit holds every
    // earlier transaction (each file's size and mtime) and ends with the
    // device's cache flush, so once every file's data is written, one
    // commit makes them all durable. POSIX does not promise this; ext4's
    // journal does. (ext2, and ext4 made without a journal, share ext4's
    // type number and are taken as journalled too: see the README.)
    journalled,
    // Any other file system, FUSE included, whose daemon only a file's own
    // sync reaches: an fdatasync of each rewritten file before its close.
    each,
};

#ifdef __linux__
// Files kept open for their write-out, in two batches: at most 64
// descriptors. A batch's write-out is started as a whole, so that the
// device gets neighbouring files' blocks together and can merge them, and
// waited for only once the next batch's has been started, so that the
// device always has work while the run goes on.
constexpr std::size_t batch_max = 32;

struct batch {
    int fd[batch_max];
    std::size_t device[batch_max]; // its entry in `devices`
    std::size_t count;
};
constexpr std::size_t devices_max = 8; // beyond: each file synced on its own

struct fs_device {
    dev_t id;
    sync_kind kind;
    int last; // a rewritten file there, to be fsynced at the end; or -1
};

// Old files on journalled file systems that grow: extended to their new
// size, still holding their old line, their new one written once a journal
// commit holds that size (see grow()).
constexpr std::size_t growing_max = 32;

struct growing_file {
    int fd;
    std::size_t device; // its entry in `devices`
    dev_t dev;
    ino_t ino;
    off_t old_size;
    char line[24];
    std::size_t len;
};
#endif

struct state {
    // Standard input as it was at the start.
    struct stat input;
    bool input_known;
    // Only a regular file's size tells whether it shrank under the reader:
    // not one that gave its size as 0 (as /proc's files do) or was read
    // from past its end.
    bool input_sized;

    // The file standard output points at.
    const char *name;
    bool regular; // a file that can be cut: created here, or an old regular one
    bool rewriting; // an old regular file, written in place
    off_t old_size;
    sync_kind sync;
#ifdef __linux__
    std::size_t device; // its entry in `devices`, when sync is journalled
#endif

    // Signals: set from open_file to the end of close_file; a signal that
    // arrives then is kept in `held`.
    volatile sig_atomic_t writing;
    volatile sig_atomic_t held;

#ifdef __linux__
    // The file systems seen, and the rewritten files on journalled ones:
    // complete, their write-out not yet started (`queued`), or started and
    // not yet waited for (`writing_out`).
    fs_device devices[devices_max];
    std::size_t device_count;
    batch queued;
    batch writing_out;
    growing_file growing[growing_max];
    std::size_t growing_count;
#endif
    // The first errno of the deferred durability, or of a failed file's
    // cut, told by finish().
    int deferred_error;
};

state st{};

const int held_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

#ifdef __linux__
void write_grown();
#endif

// Raises `sig` with its default action, which ends the run, once the lines
// of the grown files waiting for their commit are written.
void die_by(int sig)
{
#ifdef __linux__
    write_grown();
#endif
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)sigaction(sig, &dfl, nullptr);
    (void)raise(sig); // blocked while in the handler: acts once it returns
}

extern "C" void on_signal(int sig)
{
    if (st.writing == 0)
        die_by(sig);
    else if (st.held == 0)
        st.held = sig;
}

// The end of a file's window: a signal held meanwhile acts now.
void settle()
{
    st.writing = 0;
    if (const int sig = st.held)
        die_by(sig);
}

void install_handlers()
{
    struct sigaction act {};
    act.sa_handler = on_signal;
    // A handler that returns does so only inside a file's window, where an
    // interrupted call (a write on a network or FUSE file system) should go
    // on rather than fail; outside it the run ends in the handler, so a
    // read that waits for input never resumes.
    act.sa_flags = SA_RESTART;
    (void)sigemptyset(&act.sa_mask);
    for (const int sig : held_signals)
        (void)sigaddset(&act.sa_mask, sig);
    for (const int sig : held_signals) {
        struct sigaction old {};
        // Only a default disposition is replaced: one ignored from the start
        // (nohup) stays ignored, and a host's own handler (a fuzzer's) stays.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            (old.sa_flags & SA_SIGINFO) == 0)
            (void)sigaction(sig, &act, nullptr);
    }
}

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

int cut_to(int fd, off_t size)
{
    return retried([fd, size] { return ftruncate(fd, size); });
}

// A file's data and metadata on the storage: on ext4 a commit of the journal.
bool sync_all(int fd)
{
    return retried([fd] { return fsync(fd); }) == 0;
}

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

bool is_standard_input(const struct stat &s)
{
    return st.input_known && s.st_dev == st.input.st_dev && s.st_ino == st.input.st_ino;
}

void defer_error(int err)
{
    if (st.deferred_error == 0)
        st.deferred_error = err;
}

bool close_kept(int fd)
{
    if (close(fd) == 0)
        return true;
    defer_error(errno);
    return false;
}

#ifdef __linux__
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
#endif

// How the file on descriptor 1, on device `dev`, reaches the storage: asked
// of the system once per device.
sync_kind sync_of(dev_t dev)
{
#ifdef __linux__
    for (std::size_t i = 0; i < st.device_count; ++i)
        if (st.devices[i].id == dev) {
            st.device = i;
            return st.devices[i].kind;
        }
    if (st.device_count == devices_max)
        return sync_kind::each;
    struct statfs fs {};
    if (fstatfs(STDOUT_FILENO, &fs) != 0)
        return sync_kind::each; // not known: the sure way
    st.device = st.device_count++;
    st.devices[st.device] = {dev, kind_of(static_cast<long>(fs.f_type)), -1};
    return st.devices[st.device].kind;
#else
    (void)dev;
    return sync_kind::each;
#endif
}

// One file's own sync: its data, and the size that reaches it, on the
// storage itself (macOS's fsync leaves them in the drive's cache).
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

#ifdef __linux__
void start_write_out(const batch &b)
{
    for (std::size_t i = 0; i < b.count; ++i)
        if (retried([fd = b.fd[i]] { return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }) !=
            0)
            defer_error(errno);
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
            defer_error(errno);
        int &last = st.devices[b.device[i]].last;
        if (last >= 0)
            (void)close_kept(last);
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

// Keeps `fd`, a complete file on device entry `device`, for its write-out.
void keep(int fd, std::size_t device)
{
    batch &q = st.queued;
    q.fd[q.count] = fd;
    q.device[q.count++] = device;
    if (q.count < batch_max)
        return;
    start_write_out(q);
    wait_write_out(st.writing_out);
    st.writing_out = q;
    q.count = 0;
}
#endif

// Makes the completed file on descriptor 1 durable now, or keeps it open
// for a write-out the run waits for later.
bool make_durable()
{
    switch (st.sync) {
    case sync_kind::none: return true;
    case sync_kind::each: return sync_each(STDOUT_FILENO);
    case sync_kind::journalled: break;
    }
#ifdef __linux__
    int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0 && errno == EMFILE &&
        st.growing_count + st.queued.count + st.writing_out.count > 0) {
        // A low limit on descriptors: the files are let go sooner.
        write_grown();
        drain();
        kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    if (kept < 0)
        return sync_each(STDOUT_FILENO); // no descriptor to spare: the sure way
    keep(kept, st.device);
#endif
    return true;
}

#ifdef __linux__
// Writes a grown file's line over its old one, its new size committed, and
// keeps it for its write-out like any rewritten file. On a failure it is cut
// back: to its old line when no byte of the new one reached it, else to
// empty.
void write_grown_line(const growing_file &g)
{
    std::size_t done = 0;
    ssize_t put = 0;
    while (done < g.len) {
        put = pwrite(g.fd, g.line + done, g.len - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    if (done == g.len) {
        keep(g.fd, g.device);
        return;
    }
    defer_error(put < 0 ? errno : EIO);
    if (cut_to(g.fd, done > 0 ? 0 : g.old_size) != 0)
        defer_error(errno);
    (void)close_kept(g.fd);
}

// Writes the lines of the grown files. The fsync of the newest one commits
// the journal up to its new size, and so every earlier one's too (a journal
// commits its transactions in order); until then their blocks hold only
// their old lines and zeros. Should the commit fail, each is cut back to its
// old line.
void write_grown()
{
    const std::size_t count = st.growing_count;
    if (count == 0)
        return;
    st.growing_count = 0;
    const bool committed = sync_all(st.growing[count - 1].fd);
    if (!committed)
        defer_error(errno);
    for (std::size_t i = 0; i < count; ++i) {
        const growing_file &g = st.growing[i];
        if (committed) {
            write_grown_line(g);
            continue;
        }
        if (cut_to(g.fd, g.old_size) != 0)
            defer_error(errno);
        (void)close_kept(g.fd);
    }
}

bool is_growing(const struct stat &s)
{
    for (std::size_t i = 0; i < st.growing_count; ++i)
        if (st.growing[i].dev == s.st_dev && st.growing[i].ino == s.st_ino)
            return true;
    return false;
}
#endif

// After a failure, when bytes of the new content may have reached the file
// (its offset moved; `written` after a complete write), cuts it to empty,
// so that it never holds part of a value over an old one. A file that
// nothing reached keeps its old content. A cut that fails is told by
// finish(); the file may then hold new bytes over old ones.
void cut(bool open, bool written)
{
    if (!st.regular)
        return;
    const int saved = errno;
    bool reached = written;
    if (open && !reached)
        reached = lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0; // unknown (-1) counts as reached
    if (reached &&
        (open ? cut_to(STDOUT_FILENO, 0) : retried([] { return truncate(st.name, 0); })) != 0)
        defer_error(errno);
    errno = saved;
}

// Whether the regular file open on `fd`, of status `s`, holds exactly the
// `len` bytes of `line`; a read that fails says no.
bool holds(int fd, const struct stat &s, const char *line, std::size_t len)
{
    char now[32];
    if (s.st_size != static_cast<off_t>(len) || len > sizeof now)
        return false;
    return pread(fd, now, len, 0) == static_cast<ssize_t>(len) && std::memcmp(now, line, len) == 0;
}

// What open_file() made of a case file.
enum class opened {
    ok, // descriptor 1 is the file
    failed, // errno tells why
    is_input, // the file is standard input: left untouched, nothing open
    unchanged, // the file holds `line` already: left untouched, nothing open
    deferred, // it waits for its line (see grow()): nothing open
};

// Ends a file's window with no file open on descriptor 1: closes `fd`
// when it is open, keeping errno, and returns `why`.
opened end_window(opened why, int fd = -1)
{
    const int saved = errno;
    if (fd >= 0)
        (void)close(fd);
    settle();
    errno = saved;
    return why;
}

#ifdef __linux__
// Moves the grown file on descriptor 1 off it, to wait with its line for a
// commit of its size (write_grown()). False when no descriptor is to be had.
bool wait_for_commit(const struct stat &s, const char *line, std::size_t len)
{
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 && errno == EMFILE) {
        write_grown(); // a low limit on descriptors: the files are let go sooner
        drain();
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    if (fd < 0)
        return false;
    (void)close(STDOUT_FILENO); // the file stays open on fd
    growing_file &g = st.growing[st.growing_count++];
    g = {fd, st.device, s.st_dev, s.st_ino, st.old_size, {}, len};
    std::memcpy(g.line, line, len);
    if (st.growing_count == growing_max)
        write_grown();
    return true;
}
#endif

// An old file that grows, open on descriptor 1, `s` its status: extended to
// its new size first, which still reads as its old value, so that no byte
// of the new line reaches the storage before the size that covers it (and a
// file-size limit refuses it before a byte of it changes). Synced one by
// one, the size is made durable at once and the line written as usual; on a
// journalled file system the file waits for a commit that holds its size,
// one for up to growing_max files. On a failure the file keeps its old
// content.
opened grow(const struct stat &s, const char *line, std::size_t len)
{
    if (cut_to(STDOUT_FILENO, static_cast<off_t>(len)) != 0)
        return end_window(opened::failed, STDOUT_FILENO);
    bool durable = true;
    switch (st.sync) {
    case sync_kind::none: break;
    case sync_kind::each: durable = sync_each(STDOUT_FILENO); break;
    case sync_kind::journalled:
#ifdef __linux__
        if (wait_for_commit(s, line, len)) {
            settle();
            return opened::deferred;
        }
#endif
        durable = sync_all(STDOUT_FILENO); // no descriptor to spare: committed now
        break;
    }
    if (durable)
        return opened::ok;
    const int saved = errno;
    if (cut_to(STDOUT_FILENO, st.old_size) != 0)
        defer_error(errno);
    errno = saved;
    return end_window(opened::failed, STDOUT_FILENO);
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
    st = state{}; // a run starts afresh, also where many share a process
    install_handlers();
    st.input_known = fstat(STDIN_FILENO, &st.input) == 0;
    if (st.input_known && S_ISREG(st.input.st_mode) && st.input.st_size > 0) {
        const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
        st.input_sized = at >= 0 && at <= st.input.st_size;
    }
}

void prepare()
{
    // The original standard output is never written to: let it go, so that
    // descriptor 1 is free for the files. Its stream is not used for them:
    // each line goes to its file in one write(), and no byte of a failed
    // file can stay in a buffer to reach the next one.
    (void)close(STDOUT_FILENO);
}

namespace {

// A new file costs no status query: created here, it cannot be the input.
// An existing one is opened without truncation, so that the check sees it
// whole; links are followed, as a shell's redirection follows them (the
// second open creates the target of a dangling one).
opened open_file(const char *name, const char *line, std::size_t len)
{
    st.writing = 1;
    st.name = name;
    st.regular = true;
    st.rewriting = false;
    st.old_size = 0;
    st.sync = sync_kind::none;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        if (errno != EEXIST)
            return end_window(opened::failed);
        // A regular file is opened for reading too, so that one that holds
        // the line already is left alone: not written, nothing to sync.
        // One that may not be read, and any other file (a FIFO, a device),
        // is opened for writing only, as a shell's redirection opens it.
        struct stat s {};
        bool known = false;
        fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK, 0666);
        if (fd < 0 && errno == EACCES) {
            fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
        } else if (fd >= 0) {
            known = fstat(fd, &s) == 0;
            if (!known)
                return end_window(opened::failed, fd);
            if (!S_ISREG(s.st_mode)) {
                (void)close(fd);
                known = false;
                fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
            } else if (!is_standard_input(s) && holds(fd, s, line, len)) {
                return end_window(close(fd) == 0 ? opened::unchanged : opened::failed);
            }
        }
        // An open that would wait (a FIFO that nobody reads yet, a lease
        // another program holds) waits outside the file's window, where a
        // signal acts at once: nothing of the file has changed by then.
        if (fd < 0 && (errno == ENXIO || errno == EWOULDBLOCK)) {
            settle();
            fd = open(name, O_WRONLY | O_CREAT, 0666);
            st.writing = 1;
        }
        // One that may not be written can still be standard input, as a
        // read-only input file is: said so, rather than its permission. The
        // open's errno is the one told otherwise, not the status query's (a
        // dangling link's target that may not be created has none).
        if (fd < 0 && errno == EACCES) {
            const bool input = stat(name, &s) == 0 && is_standard_input(s);
            errno = EACCES;
            if (input)
                return end_window(opened::is_input);
        }
        if (fd < 0 || (!known && fstat(fd, &s) != 0))
            return end_window(opened::failed, fd);
        if (is_standard_input(s))
            return end_window(opened::is_input, fd); // opened for writing, but nothing written
#ifdef __linux__
        // A hard link of a grown file still waiting for its line: the line
        // first, so that this file's goes over it.
        if (is_growing(s)) {
            write_grown();
            if (fstat(fd, &s) != 0)
                return end_window(opened::failed, fd);
        }
#endif
        st.regular = st.rewriting = S_ISREG(s.st_mode);
        st.old_size = st.rewriting ? s.st_size : 0;
        // A FIFO's or a device's writes wait as a shell's would.
        if (!st.regular && fcntl(fd, F_SETFL, 0) != 0)
            return end_window(opened::failed, fd);
        if (!onto_stdout(fd))
            return end_window(opened::failed);
        if (st.rewriting)
            st.sync = sync_of(s.st_dev);
        if (st.rewriting && st.old_size < static_cast<off_t>(len))
            return grow(s, line, len);
    } else if (!onto_stdout(fd)) {
        return end_window(opened::failed);
    }
    return opened::ok;
}

// Writes the `len` bytes of `line` to descriptor 1, from its start; false,
// with errno set, on a failure.
bool write_line(const char *line, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t put = write(STDOUT_FILENO, line + done, len - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Completes the file on descriptor 1 once `line` is written (`written`).
// A late write error (a network file system's, say) shows up only in close.
bool close_file(bool written, std::size_t len)
{
    bool ok = written;
    const auto size = static_cast<off_t>(len);
    // Synced one by one, the new line is on the storage before the cut that
    // needs it; on ext4 the cut block's data goes before the commit of the
    // cut (ordered data).
    if (ok && st.rewriting && st.old_size > size)
        ok = (st.sync != sync_kind::each || sync_each(STDOUT_FILENO)) &&
            cut_to(STDOUT_FILENO, size) == 0;
    if (ok && st.rewriting)
        ok = make_durable();
    int saved = errno;
    if (!ok)
        cut(true, written);
    const bool closed = close(STDOUT_FILENO) == 0;
    if (ok && !closed) {
        saved = errno;
        cut(false, true);
    }
    settle();
    errno = saved;
    return ok && closed;
}

} // namespace

outcome write_file(const char *name, const char *line, std::size_t len)
{
    switch (open_file(name, line, len)) {
    case opened::ok: break;
    case opened::failed: return {fate::failed, errno};
    case opened::is_input: return {fate::is_input, 0};
    case opened::unchanged: return {fate::unchanged, 0};
    case opened::deferred: return {fate::written, 0};
    }
    const bool written = write_line(line, len);
    int err = written ? 0 : errno;
    if (!close_file(written, len) && err == 0)
        err = errno;
    return {err == 0 ? fate::written : fate::failed, err};
}

int finish()
{
#ifdef __linux__
    st.writing = 1;
    write_grown();
    settle();
    drain();
    // The last file's times changed now: its inode joins the journal's
    // current transaction, so that its fsync commits every earlier one.
    for (std::size_t i = 0; i < st.device_count; ++i)
        if (const int fd = st.devices[i].last; fd >= 0) {
            if (retried([fd] { return futimens(fd, nullptr); }) != 0 || !sync_all(fd))
                defer_error(errno);
            (void)close_kept(fd);
            st.devices[i].last = -1;
        }
#endif
    const int err = st.deferred_error;
    st.deferred_error = 0;
    return err;
}

input_state input_changed()
{
    if (!st.input_sized)
        return input_state::intact;
    struct stat s {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && fstat(STDIN_FILENO, &s) == 0 && s.st_size < at ? input_state::truncated
                                                                     : input_state::intact;
}

} // namespace platform
