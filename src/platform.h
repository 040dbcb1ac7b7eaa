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

enum class opened {
    ok, // standard output points at the file
    failed, // errno tells why
    is_input, // the file is standard input: left untouched, nothing open
    unchanged, // the file holds `line` already: left untouched, nothing open
    deferred, // the platform writes `line` itself later: nothing open
};

// Opens the case file `name` for writing under standard output, created when
// it is new, to hold the `len` bytes of `line` (a platform may write them
// otherwise, with its own line end). An existing file is not truncated
// before it was checked: the file that is standard input is refused
// untouched, and one that holds `line` already may be left as it is. An old
// file may take its line later, by finish() at the latest.
opened open_file(const char *name, const char *line, std::size_t len);

// Completes the file standard output points at, whose new content is `len`
// bytes long: flushed, cut to its new length when the old content was
// longer, and closed where the platform lets its close be seen. False, with
// errno set, on a failure.
bool close_file(std::size_t len);

// After the last file: writes the lines still deferred, completes what is
// still open, and makes files that were rewritten in place durable. False,
// with errno set, on a failure.
bool finish();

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
