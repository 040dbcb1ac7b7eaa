// One case file on POSIX systems: opened as descriptor 1 under standard
// output, checked against standard input before a byte of it changes,
// written in one write(), and closed, checked, at once; its state lives in
// this one call. Whatever ends a run, every case file is whole: its old
// content, its new one, or (when the tool reported it) empty. A file whose
// write, cut or sync failed after bytes of it may have changed is cut to
// empty; one that nothing reached keeps its old content.
#include "posix-casefile.h"

#include "posix-calls.h"
#include "posix-durability.h"
#include "posix-failures.h"
#include "posix-oldfile.h"
#include "posix-signals.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Whether the last case file was an old one: the next one is then taken
// for one too, opened without the exclusive create that would fail on it,
// and created only when it is missing. A run over old files, like a run of
// new ones, makes no call that fails, but where it turns from one to the
// other.
bool expect_old = false;

// The case file being written.
struct case_file {
    const char *name;
    bool regular; // a file that can be cut: created here, or an old regular one
    bool rewriting; // an old regular file, written over
    off_t old_size;
    sync_kind sync;
    dev_t dev;
};

// Ends the file's window with nothing open on descriptor 1 but `fd`, which
// is closed, and says what became of the file.
outcome done(fate what, int err = 0, int fd = -1)
{
    if (fd >= 0)
        (void)close(fd);
    close_window();
    return {what, err};
}

outcome failed(int err, int fd = -1)
{
    return done(fate::failed, err, fd);
}

// Moves a fresh descriptor onto 1; only needed when 1 was taken before the
// first file (standard input closed, say). 0, or the errno value.
int onto_stdout(int fd)
{
    if (fd == STDOUT_FILENO)
        return 0;
    const int err = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO ? 0 : errno;
    (void)close(fd);
    return err;
}

// After a failure, when bytes of the new content may have reached the file
// (its offset moved; `written` after a complete write), cuts it to empty,
// so that it never holds part of a value over an old one. A file that
// nothing reached keeps its old content. A cut that fails is told at the
// end of the run; the file may then hold new bytes over old ones.
void cut(const case_file &f, bool open, bool written)
{
    if (!f.regular)
        return;
    bool reached = written;
    if (open && !reached)
        reached = lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0; // unknown (-1) counts as reached
    if (reached &&
        (open ? cut_to(STDOUT_FILENO, 0) : retried([&f] { return truncate(f.name, 0); })) != 0)
        defer_error(errno);
}

// An old file that grows, open on descriptor 1, `s` its status: extended to
// its new size first, which still reads as its old value, so that no byte
// of the new line reaches the storage before the size that covers it
// (posix-durability.h), and a file-size limit refuses it untouched. On a
// failure it keeps its old content. True when the line is still to be
// written on descriptor 1.
bool grow(const case_file &f, const struct stat &s, const char *line, std::size_t len, outcome &o)
{
    if (cut_to(STDOUT_FILENO, static_cast<off_t>(len)) != 0) {
        o = failed(errno, STDOUT_FILENO);
        return false;
    }
    bool durable = true;
    switch (f.sync) {
    case sync_kind::none: break;
    case sync_kind::each: durable = sync_each(STDOUT_FILENO); break;
    case sync_kind::journalled:
        if (wait_for_commit(s, f.old_size, line, len, f.name)) {
            o = done(fate::written);
            return false;
        }
        durable = sync_all(STDOUT_FILENO); // no descriptor to spare: committed now
        break;
    }
    if (durable)
        return true;
    const int err = errno;
    if (cut_to(STDOUT_FILENO, f.old_size) != 0)
        defer_error(errno);
    o = failed(err, STDOUT_FILENO);
    return false;
}

// Opens the existing case file `f.name` on descriptor 1 (posix-oldfile.h).
// True when the line is to be written; false with `o` set when the file is
// done with, or `missing`, the window still open.
bool open_case(case_file &f, const char *line, std::size_t len, bool guess, outcome &o,
               bool &missing)
{
    old_file old = open_old(f.name, line, len, guess);
    switch (old.what) {
    case found::open: break;
    case found::missing: missing = true; return false;
    case found::unchanged: o = done(fate::unchanged); return false;
    case found::is_input: o = done(fate::is_input); return false;
    case found::failed: o = failed(old.err); return false;
    }
    struct stat &s = old.status;
    // A hard link of a grown file still waiting for its line: the line
    // first, so that this file's goes over it.
    if (is_growing(s)) {
        write_grown();
        if (fstat(old.fd, &s) != 0) {
            o = failed(errno, old.fd);
            return false;
        }
    }
    f.regular = f.rewriting = S_ISREG(s.st_mode);
    f.old_size = f.rewriting ? s.st_size : 0;
    f.dev = s.st_dev;
    if (const int err = onto_stdout(old.fd); err != 0) {
        o = failed(err);
        return false;
    }
    if (f.rewriting)
        f.sync = sync_of(STDOUT_FILENO, s.st_dev);
    return !f.rewriting || f.old_size >= static_cast<off_t>(len) || grow(f, s, line, len, o);
}

// Writes the `len` bytes of `line` to descriptor 1, from its start: 0, or
// the errno value.
int write_line(const char *line, std::size_t len)
{
    int err = 0;
    (void)put_all(len, err, [line, len](std::size_t from) {
        return write(STDOUT_FILENO, line + from, len - from);
    });
    return err;
}

// Completes the file on descriptor 1, `err` the write's errno value (0 once
// the line is written), and says what became of it. A late write error (a
// network file system's, say) shows up only in close.
outcome complete(const case_file &f, int err, std::size_t len)
{
    const bool written = err == 0;
    const auto size = static_cast<off_t>(len);
    // Synced one by one, the new line is on the storage before the cut that
    // needs it; on ext4 the cut block's data goes before the commit of the
    // cut (ordered data).
    if (err == 0 && f.rewriting && f.old_size > size &&
        ((f.sync == sync_kind::each && !sync_each(STDOUT_FILENO)) ||
         cut_to(STDOUT_FILENO, size) != 0))
        err = errno;
    if (err == 0 && f.rewriting && !make_durable(f.sync, f.dev, f.name))
        err = errno;
    if (err != 0)
        cut(f, true, written);
    if (close(STDOUT_FILENO) != 0 && err == 0) {
        err = errno;
        cut(f, false, true);
    }
    return err == 0 ? done(fate::written) : failed(err);
}

// One case file, `f`, from the open of its window to its close.
outcome write_one(case_file &f, const char *line, std::size_t len)
{
    open_window();
    outcome o{fate::written, 0};
    bool missing = false;
    if (expect_old) {
        if (open_case(f, line, len, true, o, missing))
            return complete(f, write_line(line, len), len);
        if (!missing)
            return o;
        expect_old = false;
    }
    const int fd = open(f.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST)
        return failed(errno);
    if (fd < 0) {
        expect_old = true;
        if (!open_case(f, line, len, false, o, missing))
            return o;
    } else if (const int err = onto_stdout(fd); err != 0) {
        return failed(err);
    }
    return complete(f, write_line(line, len), len);
}

} // namespace

// A new file costs no status query: created here, it cannot be the input.
// An existing one is opened without truncation, so that the check sees it
// whole.
void start_cases()
{
    expect_old = false;
    start_old_files();
}

outcome write_case(const char *name, const char *line, std::size_t len)
{
    case_file f{name, true, false, 0, sync_kind::none, 0};
    const outcome o = write_one(f, line, len);
    if (f.rewriting || o.what == fate::unchanged)
        note_old_file(f.rewriting);
    return o;
}

} // namespace platform::posix
