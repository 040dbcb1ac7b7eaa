// Standard input's identity on Windows: which case file must never be
// written, and whether the input shrank or changed under the reader.
#pragma once

#include "platform.h"

#include <windows.h>

namespace platform::win32 {

// Takes note of standard input as it is at the start.
void note_input();

// Keeps standard input's first bytes, before the first case file can change
// them.
void keep_input_head();

// The identity of the file open on `h`; false where the system gives none.
bool identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info);

// Whether the file of identity `info` is standard input, as far as the
// system tells.
bool is_input(const BY_HANDLE_FILE_INFORMATION &info);

// Whether the file `name`, which another program holds open without write
// sharing, is standard input.
bool held_as_input(const char *name);

// What became of standard input.
platform::input_state input_now();

} // namespace platform::win32
