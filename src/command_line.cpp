// The command line: the help and version texts and the usage error.
#include "command_line.h"

#include "platform.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef CASEGEN_VERSION
#error "CASEGEN_VERSION must be defined by the build"
#endif

namespace {

#define USAGE "usage: casegen [--help | --version] < input\n"

const char help[] = USAGE "\n"
                          "Reads a case count and then that many integers from standard input and\n"
                          "writes, for case N = 1, 2, ..., the files .N.in (the value) and .N.out\n"
                          "((value + 1) / 2, truncated toward zero) in the current directory.\n"
                          "Prints nothing when it succeeds. Exit status: 0 on success, 1 when a\n"
                          "value could not be read or a file could not be written, 2 for a usage\n"
                          "error.\n"
                          "\n"
                          "  --help     show this help and exit\n"
                          "  --version  show the version and exit\n"
                          "\n";

int say(const char *text, const char *more = "")
{
    if (std::fputs(text, stdout) < 0 || std::fputs(more, stdout) < 0 || std::fflush(stdout) != 0) {
        (void)report("standard output", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool is(const char *arg, const char *option)
{
    return option != nullptr && std::strcmp(arg, option) == 0;
}

} // namespace

int command_line(int argc, char **argv)
{
    const bool help_asked = is(argv[1], "--help") || is(argv[1], platform::help_alias);
    if (argc == 2 && help_asked)
        return say(help, platform::manual_hint);
    if (argc == 2 && is(argv[1], "--version"))
        return say("casegen " CASEGEN_VERSION "\n");
    const char *bad = argc > 2 && (help_asked || is(argv[1], "--version")) ? argv[2] : argv[1];
    const std::size_t len = std::strlen(bad);
    quoted text;
    quote(reinterpret_cast<const unsigned char *>(bad), len, len, text);
    (void)report("unexpected argument", *bad != '\0' ? text : "\"\" (empty)");
    (void)std::fputs(USAGE, stderr); // as the report: nothing more to do if this fails
    return 2;
}
