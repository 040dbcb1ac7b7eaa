// Signals on POSIX systems. A terminating signal that can be caught and
// arrives within a case file's window (from its open to its close) is held
// until the window closes, then raised again with its default action, which
// ends the run; anywhere else it acts at once. Either way the grown files
// waiting for their lines get them first (see posix-durability.h).
#pragma once

namespace platform::posix {

// Catches the terminating signals whose disposition is the default; one
// ignored from the start (nohup) stays ignored.
void catch_signals();

// A case file's window. Windows do not nest.
void open_window();
// A signal held meanwhile acts now.
void close_window();

} // namespace platform::posix
