// The suite's Windows programs and its Wine: the prefix the wrapper script
// sets, the Windows form of a path, the helper programs a row's run starts,
// and the Wine server, which does some of a Windows program's file system
// calls, traced.
#pragma once

#include "harness.h"

#include <filesystem>
#include <string>

namespace wine {

// The suite's Wine prefix, as its wrapper script sets it; empty when the
// wrapper sets none.
std::filesystem::path prefix();

// The Windows form of the Unix path `p`, through Wine's drive Z:.
std::string on_drive_z(const std::filesystem::path &p);

// Builds share_open.exe in `dir`: a Windows program that opens FILE for
// reading with every sharing allowed and runs EXE with it as standard input
// (share_open.exe FILE EXE), as a program that opens the input itself may.
// Its path, or empty when it could not be built.
std::string build_share_open(const std::filesystem::path &dir);

// Runs whose launcher's shell does, when the run starts, what needs the
// machine: it builds a helper program the first time (kept in the prefix's
// drive C:, named by its source's checksum), finds the Wine server, locks
// the prefix. What it cannot do it says on standard error, ending with
// status 125. The first two start the tool themselves, from the tool's
// command line (the wrapper script and the tool, nothing else): they come
// last among launchers, in a run without a strace of the tool.

// Standard input is the file `name` of the run's directory, opened by
// share_open.exe (see build_share_open) allowing writes by others.
harness::run_options input_by_share_open(const std::string &name);

// While the tool runs, map_open.exe maps the file `name` of the run's
// directory: a Windows program that maps the file, opened with every
// sharing allowed, into its memory and runs the tool while the view lasts,
// the tool's standard handles its own. Windows refuses to cut a file while a
// view of it is mapped.
harness::run_options mapped_by_map_open(const std::string &name);

// `o`, run with strace attached to the Wine server, which does a Windows
// program's SetEndOfFile with ftruncate: its ftruncate calls on the run's
// .1.in fail as `inject` says (strace's inject= for ftruncate). That
// strace's own words go nowhere. The server takes one tracer at a time: the
// prefix is locked while the run lasts (flock), and such runs wait for one
// another. `o` may run the tool under strace of its own (its `strace`).
harness::run_options server_ftruncate_fails(const std::string &inject, harness::run_options o = {});

// What server_ftruncate_fails needs of the machine, as a shell probe (a
// row's `needs`): strace, timeout and flock, and to be let attach to the
// server, which the suite did not start itself: Yama's ptrace_scope from 1
// on lets only root, at 3 no one.
extern const std::string attach_to_server;

} // namespace wine
