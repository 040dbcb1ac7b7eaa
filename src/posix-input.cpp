// Standard input's identity on POSIX systems.
#include "posix-input.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

namespace {

struct input_file {
    struct stat status;
    bool known;
    // Only a regular file's size tells whether it shrank under the reader:
    // not one that gave its size as 0 (as /proc's files do) or was read
    // from past its end.
    bool sized;
};

input_file input{};

} // namespace

void note_input()
{
    input = input_file{};
    input.known = fstat(STDIN_FILENO, &input.status) == 0;
    if (input.known && S_ISREG(input.status.st_mode) && input.status.st_size > 0) {
        const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
        input.sized = at >= 0 && at <= input.status.st_size;
    }
}

bool is_input(const struct stat &s)
{
    return input.known && s.st_dev == input.status.st_dev && s.st_ino == input.status.st_ino;
}

platform::input_state input_now()
{
    if (!input.sized)
        return platform::input_state::intact;
    struct stat s {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && fstat(STDIN_FILENO, &s) == 0 && s.st_size < at
        ? platform::input_state::truncated
        : platform::input_state::intact;
}

} // namespace platform::posix
