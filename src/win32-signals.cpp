// A Ctrl-C or Ctrl-Break comes in on a thread of its own, which the system
// starts for it (Wine does for a SIGINT). While a case file is open, that
// thread waits for the main thread to complete the file; then, or at once
// between files, it ends the run with the status Windows' default handler
// gives (Wine's default would exit with 0, a failure reported as success).
// It terminates rather than exits: the main thread may hold the C runtime's
// locks, and there is nothing left to flush.
//
// That thread can be slow to reach the handler: it has to be scheduled, and
// to take the loader's lock to tell the DLLs of it, while the main thread,
// done with its files, may be taking that lock to end the process. The exit
// would kill the thread on its way, and the run would end with its own
// status, 0 when every file was written. So the run's end waits for every
// control thread there is: its handler ends the process.
#include "win32-signals.h"

#include <cstdint>
#include <cstdlib>

#include <windows.h>

#include <tlhelp32.h>

namespace platform::win32 {

namespace {

enum : LONG { idle, writing, stop_after_file, stopping };

volatile LONG phase = idle;

BOOL WINAPI on_break(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // Between files, no case file may be opened from now on; in a file, not
    // after it.
    if (InterlockedCompareExchange(&phase, stopping, idle) != idle) {
        (void)InterlockedCompareExchange(&phase, stop_after_file, writing);
        while (phase == stop_after_file)
            Sleep(1);
    }
    (void)TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE; // not reached
}

// NtQueryInformationThread, from ntdll.dll (the binary imports only
// KERNEL32.dll and msvcrt.dll), and its class for the address a thread was
// started at (ThreadQuerySetWin32StartAddress).
using query_thread = LONG(WINAPI *)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG start_address = 9;

// What GetProcAddress found, as the function type it has: through
// void (*)(), which converts to and from any function pointer.
template <typename F> F as_function(FARPROC f)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

FARPROC find(const wchar_t *dll, const char *name)
{
    const HMODULE module = GetModuleHandleW(dll);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

// Where a thread started for a console control event starts: CtrlRoutine,
// kernelbase.dll's since Windows 8 and under Wine (kernel32.dll forwards to
// it); 0 where neither tells.
std::uintptr_t control_routine()
{
    FARPROC routine = find(L"kernelbase.dll", "CtrlRoutine");
    if (routine == nullptr)
        routine = find(L"kernel32.dll", "CtrlRoutine");
    return reinterpret_cast<std::uintptr_t>(routine);
}

// The address the thread `h` was started at, into `at`; false where the
// system does not tell. Wine tells 0 until the new thread runs: it learns
// the address from the thread itself.
bool started_at(query_thread query, HANDLE h, std::uintptr_t &at)
{
    void *start = nullptr;
    if (query(h, start_address, &start, sizeof start, nullptr) < 0)
        return false;
    at = reinterpret_cast<std::uintptr_t>(start);
    return true;
}

// Waits for the thread `id` of this process if it is a control thread: its
// handler ends the process (or, where Ctrl-C is ignored, the thread ends).
// One that has not run yet is first watched until it has, or has ended.
// Any other thread is left alone.
void wait_if_control(query_thread query, std::uintptr_t routine, DWORD id)
{
    HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
    if (h == nullptr)
        return;
    std::uintptr_t at = 0;
    bool known = started_at(query, h, at);
    while (known && at == 0 && WaitForSingleObject(h, 1) == WAIT_TIMEOUT)
        known = started_at(query, h, at);
    if (known && at == routine)
        (void)WaitForSingleObject(h, INFINITE);
    (void)CloseHandle(h);
}

// At the run's end, on its way out (from main() or exit()): the tool starts
// no thread of its own, so any control thread in the process is a Ctrl-C
// that came before the end.
void wait_for_breaks()
{
    const std::uintptr_t routine = control_routine();
    const FARPROC query = find(L"ntdll.dll", "NtQueryInformationThread");
    if (routine == 0 || query == nullptr)
        return; // no thread can be told for one
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(threads, &t); more; more = Thread32Next(threads, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId() && t.th32ThreadID != GetCurrentThreadId())
            wait_if_control(as_function<query_thread>(query), routine, t.th32ThreadID);
    (void)CloseHandle(threads);
}

} // namespace

void handle_breaks()
{
    phase = idle; // a run starts afresh
    (void)SetConsoleCtrlHandler(on_break, TRUE);
    (void)std::atexit(wait_for_breaks);
}

void open_window()
{
    if (InterlockedCompareExchange(&phase, writing, idle) != idle)
        Sleep(INFINITE); // the Ctrl-C's thread is ending the process
}

void close_window()
{
    if (InterlockedCompareExchange(&phase, idle, writing) == stop_after_file) {
        (void)InterlockedExchange(&phase, stopping); // lets the Ctrl-C's thread go on
        // That thread ends the process; this one must not end it first (after
        // the last file, say) with a status or a report of its own.
        Sleep(INFINITE);
    }
}

} // namespace platform::win32
