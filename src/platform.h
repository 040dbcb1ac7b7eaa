// The platform: what the case files and standard input need from the system.
// One implementation a platform (platform-posix.cpp, platform-win32.cpp);
// CMake compiles the one for the target.
#pragma once

namespace platform {

// First of all, before the input is read: signal dispositions, standard
// input's identity.
void start();

// Once, before the first case file is opened.
void prepare();

// Whether the case file `name` is standard input itself, so that opening it
// for writing would destroy the input.
bool is_input(const char *name);

// Points standard output at the case file `name`, created or truncated.
// False, with errno set, when it cannot.
bool open_file(const char *name);

// Completes the file standard output points at: flushed and closed where
// the platform lets its close be seen. False, with errno set, on a failure.
bool close_file();

// After the last file: completes what is still open. False when that failed
// (reported already).
bool finish();

// Whether standard input, a regular file, is now shorter than what was read
// of it.
bool input_truncated();

// The platform's own words in the help text: another way to ask for it (or
// null), and where the manual is.
extern const char *const help_alias;
extern const char *const manual_hint;

} // namespace platform
