// The command line: --help, --version, and usage errors for anything else.
#pragma once

// Answers a command line with arguments (argc > 1): the help, the version,
// or a usage error, without reading input or touching a file, and returns
// the exit status; or returns -1 when the run is to go on ("--" alone).
int command_line(int argc, char **argv);
