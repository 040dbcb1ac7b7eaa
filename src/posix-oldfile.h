// An old case file on POSIX systems: opened, compared with its new line,
// and opened for writing only when that must change it.
#pragma once

#include <cstddef>

#include <sys/stat.h>

namespace platform::posix {

// What opening an old case file came to.
enum class found {
    open, // `fd` is the file, open for writing; `status` is its status
    missing, // not there, and not created
    unchanged, // a regular file that holds its line already: left alone
    is_input, // standard input itself: nothing written
    failed, // `err` says why
};

struct old_file {
    found what;
    int fd = -1;
    int err = 0;
    struct stat status {};
};

// Forgets what an earlier run met.
void start_old_files();

// Opens the existing case file `name`, which is to hold the `len` bytes of
// `line`, for writing, but for one that holds them already. Links are
// followed, as a shell's redirection follows them: the target of a dangling
// one is created, unless `tell_missing`, which makes a file that is not
// there `missing` instead. Nothing is left open but the descriptor of an
// `open` file.
old_file open_old(const char *name, const char *line, std::size_t len, bool tell_missing);

// Takes note of what became of an old regular case file: whether it was
// written over, or held its line already.
void note_old_file(bool rewritten);

} // namespace platform::posix
