// Faults and signals made with strace: the calls of a run, and a run that
// breaks one of them.
#include "strace.h"

#include <fstream>
#include <map>

namespace harness {

std::vector<call> calls_of(const std::filesystem::path &dir, const files &before,
                           const std::string &input, const std::vector<std::string> &strace_args)
{
    scratch log_dir;
    const std::string log = (log_dir.path() / "trace").string();
    plant(dir, before);
    run_options o;
    o.input = input;
    o.command = {"strace", "-qqq", "-o", log};
    o.env.push_back(no_leak_check);
    o.command.insert(o.command.end(), strace_args.begin(), strace_args.end());
    o.command.insert(o.command.end(), tool().command.begin(), tool().command.end());
    const auto res = run(dir, o);
    EXPECT_EQ(res.status, 0) << res.err;
    std::ifstream in(log);
    std::vector<call> got;
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        const auto paren = line.find('(');
        if (paren == std::string::npos || line.compare(0, 3, "+++") == 0)
            continue;
        const std::string name = line.substr(0, paren);
        got.push_back({name, ++seen[name], line});
    }
    return got;
}

std::vector<call> calls_of_file(const std::vector<call> &all, const std::string &file)
{
    std::vector<call> window;
    const auto opens_it = [&file](const call &c) {
        return c.name == "openat" && c.line.find("\"" + file + "\"") != std::string::npos;
    };
    bool open = false;
    bool closed = false; // descriptor 1 closed: the window ends but for a new open of the file
    for (const call &c : all) {
        if (!open && opens_it(c))
            open = true;
        if (!open || c.line.find("(0,") != std::string::npos)
            continue; // standard input's own calls
        if (closed && !opens_it(c))
            break;
        window.push_back(c);
        closed = c.line.compare(0, 8, "close(1)") == 0;
    }
    return window;
}

run_options injected(const call &c, const std::string &what, const std::string &log,
                     const std::string &traced)
{
    run_options o;
    const std::string trace = traced.empty() ? c.name : c.name + "," + traced;
    o.command = {"strace", "-qqq",
                 "-o",     log,
                 "-e",     "trace=" + trace,
                 "-e",     "inject=" + c.name + ":" + what + ":when=" + std::to_string(c.nth)};
    o.env.push_back(no_leak_check);
    o.command.insert(o.command.end(), tool().command.begin(), tool().command.end());
    return o;
}

} // namespace harness
