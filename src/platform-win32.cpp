// The platform on Windows (msvcrt): each case file opened without truncation
// in text mode (every line ends in CR LF), checked against standard input
// by its file identity, made descriptor 1 under standard output, written,
// cut to its new length, and closed, checked, at once.
// Standard input's identity has a room of its own (win32-input.h), and so
// has a Ctrl-C (win32-signals.h).
#include "platform.h"

#include "win32-input.h"
#include "win32-signals.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform {

const char *const help_alias = "/?";
const char *const manual_hint =
    "casegen /? is --help. The manual is casegen.txt, beside casegen.exe.\n";

namespace {

// The file descriptor 1 points at: whether it existed, and how long it was.
struct case_file {
    bool rewriting = false;
    long long old_size = 0;
};

struct state {
    case_file out;
    // The errno of the first cut to nothing that failed: the run tells it
    // at its end, since that file may hold new bytes over old ones.
    int deferred_error = 0;
    // Whether the last case file was an old one: the next is then opened as
    // one too, rather than first created exclusively.
    bool expect_old = false;
};

state run;

// What open_file() made of a case file.
enum class opened {
    ok, // descriptor 1 is the file
    failed, // errno tells why
    is_input, // the file is standard input: left untouched, nothing open
};

opened refuse(opened why)
{
    const int saved = errno;
    win32::close_window();
    errno = saved;
    return why;
}

} // namespace

void start()
{
    run = state{}; // a run starts afresh
    win32::handle_breaks();
    win32::note_input();
}

void prepare()
{
    // Before the first case file can change them; a run that answers its
    // command line never reads its input.
    win32::keep_input_head();
}

namespace {

// Makes `fd` descriptor 1; only needed where the open did not give 1. msvcrt
// takes errno from the system's last error, which a failed call does not
// always set (a write under Wine past a file-size limit): the open's
// ERROR_ALREADY_EXISTS is cleared here, so that no later call of the file
// reads as EEXIST.
opened onto_stdout(int fd)
{
    SetLastError(0);
    if (fd != 1) { // 1 is free from the second file on, and taken by the open itself
        const bool moved = _dup2(fd, 1) == 0;
        const int saved = errno;
        (void)_close(fd);
        errno = saved;
        if (!moved)
            return refuse(opened::failed);
    }
    return opened::ok;
}

// A new file is created exclusively and costs no identity query: created
// here, it cannot be standard input. An old file is not compared with the
// line, and always rewritten.
opened open_file(const char *name)
{
    win32::open_window();
    case_file &out = run.out;
    out = case_file{};
    if (!run.expect_old) {
        const int created = _sopen(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _SH_DENYNO,
                                   _S_IREAD | _S_IWRITE);
        if (created >= 0)
            return onto_stdout(created);
        // Any other failure is told by the open below, which sees the file.
        run.expect_old = errno == EEXIST;
    }
    const int fd = _sopen(name, _O_WRONLY | _O_CREAT | _O_TEXT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        if (errno == EACCES && win32::held_as_input(name))
            return refuse(opened::is_input);
        return refuse(opened::failed);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = win32::identify(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info);
    if (known && win32::is_input(info)) {
        (void)_close(fd); // opened for writing, but nothing written
        return refuse(opened::is_input);
    }
    out.old_size = known ? (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow
                         : _filelengthi64(fd);
    out.rewriting = out.old_size != 0;
    // An empty one may have been made by this open: the next file is taken
    // for a new one again.
    run.expect_old = out.rewriting;
    return onto_stdout(fd);
}

// Writes `line` to descriptor 1, a text-mode one, which writes its line end
// as CR LF: the whole line in one write. False, with errno set, on a
// failure; one that leaves errno unset reads as EINVAL.
bool write_line(const char *line, std::size_t len)
{
    errno = 0;
    if (_write(1, line, static_cast<unsigned>(len)) == static_cast<int>(len))
        return true;
    if (errno == 0)
        errno = EINVAL;
    return false;
}

// Completes the file on descriptor 1 once its line is written (`written`).
// The new length is where the text-mode writes ended, line ends translated.
// On a failure after bytes may have reached the file, it is cut to nothing:
// a new line over an old tail would read as a value.
bool close_file(bool written)
{
    bool ok = written;
    const long long end = _telli64(1);
    ok = ok && end >= 0;
    if (ok && run.out.rewriting) {
        ok = run.out.old_size <= end || _chsize(1, static_cast<long>(end)) == 0;
        // Written in place: flushed to the disk, so that a crash cannot leave
        // the new length over old bytes.
        ok = ok && _commit(1) == 0;
    }
    const int saved = errno;
    // At 0 nothing reached it: a new file empty, an old one whole.
    if (!ok && end != 0 && _chsize(1, 0) != 0 && run.deferred_error == 0)
        run.deferred_error = errno != 0 ? errno : EIO;
    const bool closed = _close(1) == 0;
    if (!ok)
        errno = saved;
    win32::close_window();
    return ok && closed;
}

} // namespace

outcome write_file(const char *name, const char *line, std::size_t len)
{
    switch (open_file(name)) {
    case opened::ok: break;
    case opened::failed: return {fate::failed, errno};
    case opened::is_input: return {fate::is_input, 0};
    }
    const bool written = write_line(line, len);
    int err = written ? 0 : errno;
    if (!close_file(written) && err == 0)
        err = errno;
    return {err == 0 ? fate::written : fate::failed, err};
}

// Every file was closed, checked, as soon as it was written; a failed cut
// of a failed file is told now.
int finish()
{
    const int err = run.deferred_error;
    run.deferred_error = 0;
    return err;
}

bool failed_file(const char *& /*name*/, int & /*error*/)
{
    return false; // every file's failure was told with the file
}

input_state input_changed()
{
    return win32::input_now();
}

} // namespace platform
