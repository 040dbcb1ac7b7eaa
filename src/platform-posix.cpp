// The platform on POSIX systems: the run's start and end. Each case file
// is written by posix-casefile.cpp; signals, durability and standard
// input's identity each have a room of their own (posix-*.h).
#include "platform.h"

#include "posix-casefile.h"
#include "posix-durability.h"
#include "posix-failures.h"
#include "posix-input.h"
#include "posix-signals.h"

#include <csignal>

#include <unistd.h>

#if !defined(__linux__) && !defined(__APPLE__) && !defined(__FreeBSD__)
// Elsewhere neither the durability of a rewritten file nor the signals'
// behaviour has been thought through: better no build than a false promise.
#error "casegen's POSIX platform supports Linux, macOS and FreeBSD only"
#endif

namespace platform {

const char *const help_alias = nullptr;
const char *const manual_hint = "The manual: man casegen\n";

void start()
{
    // Past a file-size limit a write then fails with EFBIG, reported like
    // any other failed file, instead of killing the tool. The files never
    // go to a pipe, and a standard error or output whose reader has gone
    // must not kill the tool either: its message is lost, the exit status
    // still tells.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    (void)std::signal(SIGPIPE, SIG_IGN);
    // A run starts afresh, also where many share a process.
    posix::start_cases();
    posix::start_durability();
    posix::forget_failures();
    posix::catch_signals();
    posix::note_input();
}

void prepare()
{
    // The original standard output is never written to: let it go, so that
    // descriptor 1 is free for the files. Its stream is not used for them:
    // each line goes to its file in one write(), and no byte of a failed
    // file can stay in a buffer to reach the next one.
    (void)close(STDOUT_FILENO);
}

outcome write_file(const char *name, const char *line, std::size_t len)
{
    return posix::write_case(name, line, len);
}

int finish()
{
    // The grown files' lines are written inside a window: a signal then
    // waits for them.
    posix::open_window();
    posix::write_grown();
    posix::close_window();
    return posix::finish_durability();
}

bool failed_file(const char *&name, int &error)
{
    return posix::next_failed(name, error);
}

input_state input_changed()
{
    return posix::input_now();
}

} // namespace platform
