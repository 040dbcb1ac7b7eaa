// Test driver: --tool=PATH names the binary under test; --via=PROGRAM starts
// it through PROGRAM (Wine for the Windows build, which writes CR LF).
#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string path;
    std::string via;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tool=", 7) == 0)
            path = argv[i] + 7;
        else if (std::strncmp(argv[i], "--via=", 6) == 0)
            via = argv[i] + 6;
        else {
            std::cerr << "unknown argument: " << argv[i] << "\n";
            return 2;
        }
    }
    if (path.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::cerr << "usage: casegen_tests --tool=PATH [--via=PROGRAM]\n";
        return 2;
    }
    auto &tool = harness::tool();
    if (!via.empty())
        tool.command.push_back(via);
    tool.command.push_back(path.empty() ? path : std::filesystem::absolute(path).string());
    tool.windows = !via.empty();
    // A tool that stops reading early closes its input pipe on the feeder.
    (void)std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
