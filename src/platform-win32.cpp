// The platform on Windows (msvcrt): standard output re-pointed at each case
// file by freopen, in text mode, so that every line ends in CR LF.
#include "platform.h"

#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <io.h>
#include <sys/stat.h>

namespace platform {

const char *const help_alias = "/?";
const char *const manual_hint =
    "casegen /? is --help. The manual is casegen.txt, beside casegen.exe.\n";

namespace {

// Every file is at most one line: a small buffer of our own suffices.
char outbuf[256];

// msvcrt's freopen closes the previous file itself and drops the result of
// that close; only the last file's close can be checked here, by fclose.
const char *last_name = nullptr; // the file standard output points at, if any
bool last_clean = false; // and whether it was written without a failure

} // namespace

void start() {}

void prepare() {}

bool is_input(const char * /*name*/)
{
    return false; // msvcrt gives no file identity to compare
}

bool open_file(const char *name)
{
    last_name = std::freopen(name, "w", stdout) != nullptr ? name : nullptr;
    if (last_name != nullptr)
        (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    return last_name != nullptr;
}

// A failed write may leave only the stream's error flag behind: msvcrt's
// fflush can then succeed.
bool close_file()
{
    last_clean = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return last_clean;
}

// Completes the last file, which the process exit would close unchecked; a
// file whose failure was reported already is not reported again.
bool finish()
{
    if (last_name == nullptr)
        return true;
    const bool closed = std::fclose(stdout) == 0;
    if (!closed && last_clean)
        return report(last_name, std::strerror(errno));
    last_name = nullptr;
    return closed;
}

bool input_truncated()
{
    struct _stat64 st {};
    if (_fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    const long long at = _lseeki64(0, 0, SEEK_CUR);
    return at >= 0 && st.st_size < at;
}

} // namespace platform
