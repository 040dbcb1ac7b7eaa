// Standard input's identity on Windows. Standard input is only ever read by
// the C runtime's stream. The checks of it go to the operating system
// through its handle: the runtime keeps a text-mode input's end (a Ctrl-Z)
// as a flag of descriptor 0 that any seek through the runtime clears, and
// its next read would then go on from the system's file pointer, past the
// end.
#include "win32-input.h"

#include <cstring>

#include <io.h>
#include <sys/stat.h>

namespace platform::win32 {

namespace {

// A case file is written from its start, at most 22 bytes: an input that is
// a case file rewritten in place has changed in its first 32 bytes.
constexpr DWORD head_size = 32;

struct input_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Its identity, where the system gives one: for a file that cmd.exe or
    // another Windows program opened. Wine gives none for a standard input
    // that a Unix shell opened. Where it is given, it can still be wrong:
    // one file reached through two volumes (a mounted folder, a subst drive,
    // two drive letters for one directory under Wine) has two.
    BY_HANDLE_FILE_INFORMATION id{};
    bool known = false;
    // A regular file read from within, as on POSIX: its size tells whether
    // it shrank under the reader.
    bool sized = false;
    long long start = 0; // where reading began
    // Its first bytes from `start`, kept before the first case file opens.
    char head[head_size] = {};
    DWORD head_len = 0;
    bool head_kept = false;
};

input_file input;

bool same_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
        a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool file_pointer(HANDLE h, long long &at)
{
    LARGE_INTEGER pos{};
    const bool ok = SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT) != 0;
    at = pos.QuadPart;
    return ok;
}

// Reads up to `len` bytes of standard input from where reading began,
// through its handle, and puts the system's file pointer back: a read at an
// offset moves it on a handle opened for synchronous use (Wine's too).
// False when it cannot.
bool read_head(char *buf, DWORD len, DWORD &got)
{
    const HANDLE h = input.handle;
    long long at = 0;
    if (!file_pointer(h, at))
        return false;
    OVERLAPPED from{};
    from.Offset = static_cast<DWORD>(input.start);
    from.OffsetHigh = static_cast<DWORD>(input.start >> 32);
    got = 0;
    const bool ok = ReadFile(h, buf, len, &got, &from) != 0 || GetLastError() == ERROR_HANDLE_EOF;
    LARGE_INTEGER back{};
    back.QuadPart = at;
    return SetFilePointerEx(h, back, nullptr, FILE_BEGIN) != 0 && ok;
}

} // namespace

bool identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info)
{
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

bool is_input(const BY_HANDLE_FILE_INFORMATION &info)
{
    return input.known && same_file(info, input.id);
}

// A file that another program holds open without write sharing (cmd.exe
// does so for `casegen < .1.in`) cannot be opened for writing at all: ask
// without any access whether it is standard input.
bool held_as_input(const char *name)
{
    if (!input.known)
        return false;
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = identify(h, info) && same_file(info, input.id);
    if (h != INVALID_HANDLE_VALUE)
        (void)CloseHandle(h);
    return same;
}

void note_input()
{
    input = input_file{};
    input.handle = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    input.known = identify(input.handle, input.id);
    struct _stat64 st {};
    if (_fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size == 0)
        return;
    input.sized =
        file_pointer(input.handle, input.start) && input.start >= 0 && input.start <= st.st_size;
}

void keep_input_head()
{
    // Whatever the identity says.
    if (input.sized)
        input.head_kept = read_head(input.head, head_size, input.head_len);
}

platform::input_state input_now()
{
    using platform::input_state;
    if (!input.sized)
        return input_state::intact;
    struct _stat64 st {};
    long long at = 0;
    if (_fstat64(0, &st) == 0 && file_pointer(input.handle, at) && st.st_size < at)
        return input_state::truncated;
    if (!input.head_kept)
        return input_state::intact;
    // Only the bytes kept: an input that grew since has more.
    char now[head_size];
    DWORD got = 0;
    if (read_head(now, input.head_len, got) &&
        (got != input.head_len || std::memcmp(now, input.head, got) != 0))
        return input_state::overwritten;
    return input_state::intact;
}

} // namespace platform::win32
