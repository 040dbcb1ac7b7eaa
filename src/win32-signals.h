// A Ctrl-C or Ctrl-Break on Windows: the case file being written is
// completed first; the run then ends with the status Windows' default
// handler gives, never with one of its own.
#pragma once

namespace platform::win32 {

// First of all: the handler, and the wait at the run's end.
void handle_breaks();

// Before a case file is opened: from here to close_window(), a Ctrl-C waits
// for the file to be complete.
void open_window();
void close_window();

} // namespace platform::win32
