// The platform: what the case files and standard input need from the system.
// One implementation a platform (platform-posix.cpp, platform-win32.cpp);
// CMake compiles the one for the target.
#pragma once

#include <cstddef>

namespace platform {

// First of all, before the command line is answered: signal dispositions,
// standard input's identity.
void start();

// Once, before the first case file is opened.
void prepare();

// What became of one case file: its kind, and for a failure the errno value.
enum class fate {
    written, // it holds its line, or will by finish()
    unchanged, // it held its line already: left untouched
    is_input, // it is standard input: left untouched
    failed, // `error` tells why
};
struct outcome {
    fate what;
    int error;
};

// Writes the case file `name`, created when it is new, to hold the `len`
// bytes of `line` (a platform may write them with its own line end), and
// completes it: all in this one call, through descriptor 1 under standard
// output. An existing file is checked before a byte of it changes: the file
// that is standard input is refused untouched, one that holds `line`
// already may be left as it is, and one may get its line later, by
// finish() at the latest.
outcome write_file(const char *name, const char *line, std::size_t len);

// After the last file: writes the lines still to be written, and makes the
// files that were rewritten durable. 0, or the errno value of the first
// failure of no file in particular.
int finish();

// After finish(): the case files that failed only there, one a call, each
// its name and errno value; false when none is left.
bool failed_file(const char *&name, int &error);

// What became of standard input, when it is a regular file, under the
// reader. Asked at the end of the input and of the run.
enum class input_state {
    intact, // as far as can be seen; also any input that is no regular file
    truncated, // shorter than what was read of it
    overwritten, // its first bytes changed (where the platform checks them)
};
input_state input_changed();

// The platform's own words in the help text: another way to ask for it (or
// null), and where the manual is.
extern const char *const help_alias;
extern const char *const manual_hint;

} // namespace platform
