// Faults and signals made with strace: the calls of a run, and a run that
// breaks one of them.
#include "strace.h"

#include <fstream>
#include <map>

namespace harness {

std::vector<std::string> strace_command(const strace_options &s,
                                        const std::vector<std::string> &program,
                                        const std::filesystem::path &dir)
{
    std::vector<std::string> command = {"strace"};
    if (s.follow)
        command.emplace_back("-f");
    command.insert(command.end(), {"-qqq", "-o", s.log});
    for (const std::string &path : s.paths) {
        // As the tool names it (an open's argument) and in full (a call on
        // a descriptor, which strace knows by its full path).
        command.insert(command.end(), {"-P", path});
        if (std::filesystem::path(path).is_relative() && !dir.empty())
            command.insert(command.end(), {"-P", (dir / path).string()});
    }
    if (!s.calls.empty())
        command.insert(command.end(), {"-e", "trace=" + s.calls});
    for (const std::string &inject : s.injections)
        command.insert(command.end(), {"-e", "inject=" + inject});
    command.insert(command.end(), s.more.begin(), s.more.end());
    command.insert(command.end(), s.between.begin(), s.between.end());
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::vector<call> calls_of(const std::filesystem::path &dir, const files &before,
                           const std::string &input, const strace_options &trace)
{
    scratch log_dir;
    plant(dir, before);
    run_options o;
    o.input = input;
    o.strace = trace;
    o.strace->log = (log_dir.path() / "trace").string();
    const auto res = run(dir, o);
    EXPECT_EQ(res.status, 0) << res.err;
    std::ifstream in(o.strace->log);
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
    o.strace = strace_options{};
    o.strace->log = log;
    o.strace->calls = traced.empty() ? c.name : c.name + "," + traced;
    o.strace->injections = {c.name + ":" + what + ":when=" + std::to_string(c.nth)};
    return o;
}

namespace {

// The calls of ext4's way to the storage: a rewrite makes them only there.
bool ext4_call(const std::string &call)
{
    return call == "fcntl" || call == "sync_file_range" || call == "utimensat" || call == "fsync" ||
        call == "pwrite64" || call == "fstatfs";
}

// The file of a call's first argument, a descriptor that strace -y names:
// "/dir/.1.in" of "fsync(1</dir/.1.in>) = 0"; "" when it names none.
std::string file_of(const std::string &line)
{
    const auto paren = line.find('(');
    if (paren == std::string::npos ||
        line.find('<', paren) != line.find_first_not_of("0123456789", paren + 1))
        return {};
    const auto open = line.find('<', paren);
    const auto close = line.find('>', open);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// Whether the log of a run (strace -y) shows the call `failed` injected
// and, after it, the call `then` made on the same file and succeeding.
void expect_followed(const std::string &log, const std::string &failed, const std::string &then)
{
    const std::string failing = failed + "(";
    const std::string after = then + "(";
    std::ifstream in(log);
    std::string file;
    bool followed = false;
    for (std::string line; std::getline(in, line) && !followed;) {
        if (line.compare(0, failing.size(), failing) == 0 &&
            line.find("(INJECTED)") != std::string::npos)
            file = file_of(line);
        else if (!file.empty() && line.compare(0, after.size(), after) == 0 &&
                 file_of(line) == file)
            followed = line.size() > 3 && line.compare(line.size() - 4, 4, " = 0") == 0;
    }
    EXPECT_NE(file, "") << "no failed " << failed << " of a file";
    EXPECT_TRUE(followed) << "no " << then << " of " << file << " = 0 after the failed " << failed;
}

} // namespace

void check_injected(const row &r)
{
    NEEDS_STRACE();
    const injection &f = r.fault;
    std::string base;
    if (ext4_call(f.call)) {
        base = ext4_base();
        NEEDS_EXT4(base);
    }
    scratch probe(base.empty() ? nullptr : base.c_str());
    const auto all = calls_of(probe.path(), r.before, r.input);
    const auto window = calls_of_file(all, ".1.in");
    std::vector<call> at;
    if (f.call.empty()) {
        ASSERT_GE(window.size(), 5U) << "too few calls seen for .1.in";
        at = window;
    } else {
        for (const call &c : f.whole_run ? all : window)
            if (c.name == f.call)
                at.push_back(c);
        ASSERT_GE(static_cast<int>(at.size()), f.nth) << "no such call: " << f.call;
        at = {at[static_cast<std::size_t>(f.nth - 1)]};
    }
    for (const call &c : at) {
        SCOPED_TRACE(c.line);
        scratch log_dir;
        const std::string log = (log_dir.path() / "trace").string();
        row injected_row = r;
        const bool follows = !f.then.empty();
        injected_row.options.strace =
            injected(c, f.what, follows ? log : "/dev/null", f.then).strace;
        if (follows)
            injected_row.options.strace->more = {"-y"};
        injected_row.options.scratch_base = base;
        check(injected_row);
        if (follows)
            expect_followed(log, c.name, f.then);
    }
}

} // namespace harness
