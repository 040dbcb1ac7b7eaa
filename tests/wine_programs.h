// The suite's Windows programs and its Wine: the prefix the wrapper script
// sets, the Windows form of a path, a helper program built for a row, and
// the Wine server that does some of a Windows program's file system calls.
#pragma once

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

// Builds map_open.exe in `dir`: a Windows program that maps FILE, opened
// with every sharing allowed, into its memory and runs EXE while the view
// lasts (map_open.exe FILE EXE), EXE's standard handles its own. Windows
// refuses to cut a file while a view of it is mapped. Its path, or empty
// when it could not be built.
std::string build_map_open(const std::filesystem::path &dir);

// The process id of the Wine server of the suite's prefix (its working
// directory is the prefix's server directory, under the wrapper's TMPDIR);
// 0 when none runs.
long server_pid();

} // namespace wine
