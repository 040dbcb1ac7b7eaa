// Standard input's identity on POSIX systems: which case file must never be
// written, and whether the input shrank under the reader.
#pragma once

#include "platform.h"

#include <sys/stat.h>

namespace platform::posix {

// Takes note of standard input as it is at the start.
void note_input();

// Whether the file of status `s` is standard input: the same device and
// inode.
bool is_input(const struct stat &s);

// What became of standard input, as far as its size tells.
platform::input_state input_now();

} // namespace platform::posix
