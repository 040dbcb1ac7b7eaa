// Signals on POSIX systems: the window's two flags, the only state a
// handler must reach.
#include "posix-signals.h"

#include "posix-durability.h"

#include <csignal>

namespace platform::posix {

namespace {

// Set from a file's open to its close; a signal that arrives then is kept
// in `held`.
volatile sig_atomic_t in_window = 0;
volatile sig_atomic_t held = 0;

const int held_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Raises `sig` with its default action, which ends the run, once the lines
// of the grown files waiting for their commit are written.
void die_by(int sig)
{
    write_grown();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)sigaction(sig, &dfl, nullptr);
    (void)raise(sig); // blocked while in the handler: acts once it returns
}

extern "C" void on_signal(int sig)
{
    if (in_window == 0)
        die_by(sig);
    else if (held == 0)
        held = sig;
}

} // namespace

void catch_signals()
{
    in_window = 0;
    held = 0;
    struct sigaction act {};
    act.sa_handler = on_signal;
    // A handler that returns does so only inside a file's window, where an
    // interrupted call (a write on a network or FUSE file system) should go
    // on rather than fail; outside it the run ends in the handler, so a
    // read that waits for input never resumes.
    act.sa_flags = SA_RESTART;
    (void)sigemptyset(&act.sa_mask);
    for (const int sig : held_signals)
        (void)sigaddset(&act.sa_mask, sig);
    for (const int sig : held_signals) {
        struct sigaction old {};
        // Only a default disposition is replaced: one ignored from the start
        // (nohup) stays ignored, and a host's own handler (a fuzzer's) stays.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            (old.sa_flags & SA_SIGINFO) == 0)
            (void)sigaction(sig, &act, nullptr);
    }
}

void open_window()
{
    in_window = 1;
}

void close_window()
{
    in_window = 0;
    if (const int sig = held)
        die_by(sig);
}

} // namespace platform::posix
