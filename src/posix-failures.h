// Failures on POSIX systems that only the end of the run can tell: of a
// case file's write-out, or its line written later, by the file's name; of
// no file in particular (the final commit, a failed cut of a failed file).
#pragma once

#include <cstring>

namespace platform::posix {

// A case file's name, kept to tell its failure: room for any case file's.
struct case_name {
    char text[26];
};

inline case_name name_of(const char *name)
{
    case_name n{};
    const std::size_t len = std::strlen(name);
    std::memcpy(n.text, name, len < sizeof n.text ? len + 1 : sizeof n.text - 1);
    return n;
}

// Forgets those of an earlier run.
void forget_failures();

// The case file `name` failed with `err` after its window.
void fail_file(const char *name, int err);

// A failure of no file in particular; the first one is told.
void defer_error(int err);

// The first failure of no file in particular, or 0; forgotten once asked.
int take_deferred_error();

// The next case file that failed after its window, one a call; false when
// there is none left.
bool next_failed(const char *&name, int &err);

} // namespace platform::posix
