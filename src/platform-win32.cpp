// The platform on Windows (msvcrt): each case file opened without truncation
// in text mode (every line ends in CR LF), checked against standard input
// by its file identity, made descriptor 1 under standard output, written,
// cut to its new length, and closed, checked, at once.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Every file is at most one line: a small buffer of our own suffices.
char outbuf[256];

// Standard input's identity, where the system gives one: for a file that
// cmd.exe or another Windows program opened. Wine gives none for a
// standard input that a Unix shell opened.
BY_HANDLE_FILE_INFORMATION input{};
bool input_known = false;
bool input_sized = false; // as on POSIX: a regular file read from within
long long start_at = 0;

// Without an identity, a rewrite of the input in place is seen afterwards:
// a case file is written from its start, at most 22 bytes, so the input's
// first bytes are kept and compared again at the end.
constexpr unsigned head_size = 32;
char head[head_size];
int head_len = -1;

// The file descriptor 1 points at: whether it existed, and how long it was.
bool rewriting = false;
long long old_size = 0;

bool same_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
        a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info)
{
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

// Reads up to head_size bytes of standard input from its start position,
// leaving the position as it was. -1 when it cannot.
int read_head(char *buf, long long from)
{
    const long long at = _lseeki64(0, 0, SEEK_CUR);
    if (at < 0 || _lseeki64(0, from, SEEK_SET) < 0)
        return -1;
    const int got = _read(0, buf, head_size);
    return _lseeki64(0, at, SEEK_SET) < 0 ? -1 : got;
}

// A file that another program holds open without write sharing (cmd.exe
// does so for `casegen < .1.in`) cannot be opened for writing at all: ask
// without any access whether it is standard input.
bool held_as_input(const char *name)
{
    if (!input_known)
        return false;
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = identify(h, info) && same_file(info, input);
    if (h != INVALID_HANDLE_VALUE)
        (void)CloseHandle(h);
    return same;
}

} // namespace

void start()
{
    input_known = identify(reinterpret_cast<HANDLE>(_get_osfhandle(0)), input);
    struct _stat64 st {};
    if (_fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size == 0)
        return;
    start_at = _lseeki64(0, 0, SEEK_CUR);
    input_sized = start_at >= 0 && start_at <= st.st_size;
}

void prepare()
{
    (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    // Before the first case file can change them; a run that answers its
    // command line never reads its input.
    if (input_sized && !input_known)
        head_len = read_head(head, start_at);
}

opened open_file(const char *name)
{
    const int fd = _sopen(name, _O_WRONLY | _O_CREAT | _O_TEXT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        if (errno == EACCES && held_as_input(name))
            return opened::is_input;
        return opened::failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = identify(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info);
    if (known && input_known && same_file(info, input)) {
        (void)_close(fd); // opened for writing, but nothing written
        return opened::is_input;
    }
    old_size = known ? (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow
                     : _filelengthi64(fd);
    rewriting = old_size != 0;
    if (fd != 1) { // 1 is free from the second file on, and taken by the open itself
        const bool moved = _dup2(fd, 1) == 0;
        const int saved = errno;
        (void)_close(fd);
        errno = saved;
        if (!moved)
            return opened::failed;
    }
    std::clearerr(stdout);
    return opened::ok;
}

// A failed write may leave only the stream's error flag behind: msvcrt's
// fflush can then succeed. The new length is where the text-mode writes
// ended, line ends translated.
bool close_file(std::size_t /*len*/)
{
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (ok && rewriting) {
        const long long end = _telli64(1);
        ok = end >= 0 && (old_size <= end || _chsize(1, static_cast<long>(end)) == 0);
        // Written in place: flushed to the disk, so that a crash cannot leave
        // the new length over old bytes.
        ok = ok && _commit(1) == 0;
    }
    const int saved = errno;
    const bool closed = _close(1) == 0;
    if (!ok)
        errno = saved;
    return ok && closed;
}

bool finish()
{
    return true; // every file was closed, checked, as soon as it was written
}

input_state input_changed()
{
    if (!input_sized)
        return input_state::intact;
    struct _stat64 st {};
    const long long at = _lseeki64(0, 0, SEEK_CUR);
    if (_fstat64(0, &st) == 0 && at >= 0 && st.st_size < at)
        return input_state::truncated;
    if (head_len < 0)
        return input_state::intact;
    char now[head_size];
    const int got = read_head(now, start_at);
    if (got != head_len || std::memcmp(now, head, static_cast<std::size_t>(got)) != 0)
        return input_state::overwritten;
    return input_state::intact;
}

} // namespace platform
