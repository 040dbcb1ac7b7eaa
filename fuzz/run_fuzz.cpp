// Fuzz target for the whole run, in-process: the argument list, standard
// input and the state of the first case files before the run all come from
// the fuzz input. The tool's own main runs (linked in as casegen_main) in a
// scratch directory on tmpfs, with standard input, output and error on files
// there; every file it leaves, its messages and its exit status are checked
// against a model, and nothing beside the scratch directory may change.
// In-process rather than as a child, so that libFuzzer sees the coverage;
// descriptors 0, 1 and 2 are put back after every run.
//
// Layout of the fuzz input: one byte, the number of arguments (mod 3), then
// each argument up to a NUL byte; one byte, the state of .1.in, .1.out,
// .2.in and .2.out (two bits each: absent, an old file, a directory, a hard
// link to standard input); the rest is standard input.
#include "oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int casegen_main(int argc, char **argv);

namespace {

std::string root; // holds the scratch directory "run", the captures and a sentinel

[[noreturn]] void mismatch(const std::string &what)
{
    std::fprintf(stderr, "the run disagrees with the model: %s\n", what.c_str());
    std::abort();
}

std::string slurp(const std::string &path)
{
    std::string out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    (void)std::fclose(f);
    return out;
}

void spill(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0)
        std::abort();
}

// A directory's entries: "d" for a directory, "f" and the bytes for a file;
// the marks are apart from the bytes, so that no file's content (the fuzzer
// learns "<dir>" and the like from the comparisons) passes for a directory.
std::map<std::string, std::string> listing(const std::string &dir)
{
    std::map<std::string, std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        std::abort();
    for (const dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0)
            std::abort();
        out[name] = S_ISDIR(st.st_mode) ? "d" : "f" + slurp(path);
    }
    (void)closedir(d);
    return out;
}

void clear(const std::string &dir)
{
    for (const auto &entry : listing(dir)) {
        const std::string path = dir + "/" + entry.first;
        if (entry.second == "d" ? rmdir(path.c_str()) != 0 : unlink(path.c_str()) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }
}

struct expected {
    std::map<std::string, std::string> files;
    std::string err;
    int status = 0;
};

const char *const usage = "usage: casegen [--help | --version] < input\n";

// What the tool must do with `args` and `input` in the planted directory.
expected model(const std::vector<std::string> &args, const std::string &input,
               std::map<std::string, std::string> files, const std::map<std::string, int> &state,
               std::string &out_prefix)
{
    expected e;
    std::string option;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        const bool known = args[i] == "--help" || args[i] == "--version";
        if (!known || !option.empty())
            break;
        option = args[i];
    }
    e.files = files;
    if (i < args.size()) {
        const std::string q = args[i].empty() ? "\"\" (empty)" : oracle::quote(args[i]);
        e.err = "casegen: unexpected argument: " + q + "\n" + usage;
        e.status = 2;
        return e;
    }
    if (!option.empty()) {
        out_prefix = option == "--help" ? usage : "casegen " CASEGEN_VERSION "\n";
        return e;
    }
    const auto *data = reinterpret_cast<const std::uint8_t *>(input.data());
    std::size_t pos = 0;
    // `ended` follows "input ended": the count, for a case's value.
    auto fail = [&](const std::string &what, const oracle::token &t, const std::string &ended) {
        e.status = 1;
        if (t.what == oracle::kind::ended)
            e.err += "casegen: " + what + ": input ended" + ended + "\n";
        else if (t.what == oracle::kind::junk)
            e.err += "casegen: " + what + ": not an integer: " + oracle::quote(t.text) + "\n";
        else
            e.err += "casegen: " + what + ": out of range: " + oracle::quote(t.text) + "\n";
    };
    const oracle::token count = oracle::next(data, input.size(), pos);
    if (count.what != oracle::kind::number) {
        fail("case count", count, "");
        return e;
    }
    for (long long n = 1; n <= count.value; ++n) {
        const oracle::token v = oracle::next(data, input.size(), pos);
        if (v.what != oracle::kind::number) {
            fail("case " + std::to_string(n), v,
                 " (the count is " + std::to_string(count.value) + ")");
            return e;
        }
        const long long answer =
            v.value == 9223372036854775807LL ? 4611686018427387904LL : (v.value + 1) / 2;
        for (int k = 0; k < 2; ++k) {
            const std::string name = "." + std::to_string(n) + (k == 0 ? ".in" : ".out");
            const auto s = state.find(name);
            const int how = s == state.end() ? 0 : s->second;
            if (how == 2) {
                e.err += "casegen: " + name + ": Is a directory\n";
                e.status = 1;
            } else if (how == 3) {
                e.err += "casegen: " + name + ": is standard input: not overwritten\n";
                e.status = 1;
            } else {
                e.files[name] = "f" + std::to_string(k == 0 ? v.value : answer) + "\n";
            }
        }
    }
    return e;
}

// Removes the scratch tree when the fuzzer ends normally; after a failure it
// stays for a look.
void remove_root()
{
    const std::string run = root + "/run";
    clear(run);
    (void)rmdir(run.c_str());
    clear(root);
    (void)rmdir(root.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    // In $CASEGEN_FUZZ_DIR when set (fuzz/run sets it), else on /dev/shm.
    const char *base = std::getenv("CASEGEN_FUZZ_DIR");
    std::string dir = std::string(base != nullptr ? base : "/dev/shm") + "/casegen-fuzz.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        std::abort();
    root = dir;
    if (mkdir((root + "/run").c_str(), 0700) != 0)
        std::abort();
    spill(root + "/sentinel", "keep\n");
    (void)std::atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t pos = 0;
    if (size < 2)
        return 0;
    const int nargs = data[pos++] % 3;
    std::vector<std::string> args;
    for (int a = 0; a < nargs; ++a) {
        std::string arg;
        while (pos < size && data[pos] != 0)
            arg += static_cast<char>(data[pos++]);
        if (pos < size)
            ++pos;
        args.push_back(arg);
    }
    if (pos >= size)
        return 0;
    const unsigned layout = data[pos++];
    const std::string input(reinterpret_cast<const char *>(data + pos), size - pos);

    const std::string run = root + "/run";
    clear(run);
    spill(run + "/input", input);
    const char *const names[] = {".1.in", ".1.out", ".2.in", ".2.out"};
    std::map<std::string, int> state;
    for (int k = 0; k < 4; ++k) {
        const int how = static_cast<int>((layout >> (2 * k)) & 3);
        const std::string path = run + "/" + names[k];
        state[names[k]] = how;
        if (how == 1)
            spill(path, "an old line, longer than any value\n");
        else if (how == 2 && mkdir(path.c_str(), 0700) != 0)
            std::abort();
        else if (how == 3 && link((run + "/input").c_str(), path.c_str()) != 0)
            std::abort();
    }
    const auto before = listing(run);
    std::string out_prefix;
    const expected want = model(args, input, before, state, out_prefix);

    // The run, with its standard streams on files; ours saved and put back.
    const int saved[3] = {dup(0), dup(1), dup(2)};
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    if (chdir(run.c_str()) != 0 || std::freopen("input", "r", stdin) == nullptr ||
        std::freopen((root + "/out").c_str(), "w", stdout) == nullptr)
        std::abort();
    const int err = open((root + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) != 2)
        std::abort();
    (void)close(err);
    std::vector<std::string> argv_text = {"casegen"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = casegen_main(static_cast<int>(argv_text.size()), argv.data());
    (void)std::fflush(stdout);
    for (int fd = 0; fd < 3; ++fd)
        if (dup2(saved[fd], fd) != fd || close(saved[fd]) != 0)
            std::abort();
    if (fchdir(cwd) != 0 || close(cwd) != 0)
        std::abort();
    std::clearerr(stdin);
    std::clearerr(stdout);

    if (status != want.status)
        mismatch("exit status " + std::to_string(status) + ", not " + std::to_string(want.status));
    const std::string got_err = slurp(root + "/err");
    if (got_err != want.err)
        mismatch("standard error:\n" + got_err + "not:\n" + want.err);
    const std::string got_out = slurp(root + "/out");
    if (got_out.compare(0, out_prefix.size(), out_prefix) != 0 ||
        (out_prefix.empty() && !got_out.empty()))
        mismatch("standard output: " + got_out);
    if (listing(run) != want.files)
        mismatch("the files left in the directory");
    const auto around = listing(root);
    if (around.size() != 4 || around.count("run") != 1 || around.at("sentinel") != "fkeep\n")
        mismatch("something beside the scratch directory changed");
    return 0;
}
