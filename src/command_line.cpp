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

// A macro rather than a constant, so that the compiler can join it to the literals of the help
// text; the usage error prints the same line.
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

// Returns the exit status. The flush is part of the check: text still in stdio's buffer has not
// failed yet, so a full disk may show only here.
int say(const char *text, const char *more = "")
{
    if (std::fputs(text, stdout) < 0 || std::fputs(more, stdout) < 0 || std::fflush(stdout) != 0) {
        (void)report("standard output", std::strerror(errno));
        return 1;
    }
    return 0;
}

// A null `option` matches nothing, so a platform's alias may be null.
bool is(const char *arg, const char *option)
{
    return option != nullptr && std::strcmp(arg, option) == 0;
}

int usage_error(const char *bad)
{
    // An empty argument would quote to nothing visible, hence the substitute below.
    quoted text;
    quote(reinterpret_cast<const unsigned char *>(bad), std::strlen(bad), text);
    (void)report("unexpected argument", *bad != '\0' ? text : "\"\" (empty)");
    (void)std::fputs(USAGE, stderr); // as the report: nothing more to do if this fails
    return 2;
}

} // namespace

// Options come first, "--" ends them (POSIX's utility syntax), and the tool
// takes no operand: the first argument that is neither is named.
int command_line(int argc, char **argv)
{
    const char *option = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        // Stepping past "--" leaves `i` on the first operand, if any: "-- --help" is an error
        // naming --help, while "--help --" still prints the help.
        if (is(arg, "--")) {
            ++i;
            break;
        }
        const bool known =
            is(arg, "--help") || is(arg, platform::help_alias) || is(arg, "--version");
        // A second option stops the scan too: "--help --version" is refused, naming --version.
        if (!known || option != nullptr)
            break;
        option = arg;
    }
    // Checked before anything is printed, so "--help x" gives only the error.
    if (i < argc)
        return usage_error(argv[i]);
    if (option == nullptr)
        return -1;
    if (is(option, "--version"))
        return say("casegen " CASEGEN_VERSION "\n");
    // Only --help or its alias can be left here.
    return say(help, platform::manual_hint);
}
