#include "harness.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

tool_config &tool()
{
    static tool_config config;
    return config;
}

std::string eol()
{
    return tool().windows ? "\r\n" : "\n";
}

std::string lines(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += eol();
        else
            out += c;
    }
    return out;
}

std::string lines(const char *text)
{
    return lines(std::string(text));
}

entry lines(const entry &e)
{
    return e.type == entry::kind::file ? entry(lines(e.text)) : e;
}

void PrintTo(const entry &e, std::ostream *os)
{
    switch (e.type) {
    case entry::kind::file: *os << testing::PrintToString(e.text); break;
    case entry::kind::directory: *os << "a directory"; break;
    case entry::kind::link: *os << "a link to " << testing::PrintToString(e.text); break;
    }
}

bool have_program(const char *program)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string ext4_base()
{
    constexpr long ext4_magic = 0xEF53;
    const char *tmpdir = std::getenv("TMPDIR");
    for (const char *dir : {tmpdir, "/var/tmp", "/tmp"}) {
        struct statfs s {};
        if (dir != nullptr && *dir != '\0' && statfs(dir, &s) == 0 &&
            static_cast<long>(s.f_type) == ext4_magic && access(dir, W_OK | X_OK) == 0)
            return dir;
    }
    return {};
}

namespace {

using clock = std::chrono::steady_clock;

void fail_errno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::vector<char *> argv_of(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const auto &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Moves `fd` onto `target` in a child; async-signal-safe.
void place(int fd, int target)
{
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
        return;
    }
    if (dup2(fd, target) < 0)
        _exit(126);
}

int open_or_die(const char *path, int flags)
{
    const int fd = open(path, flags);
    if (fd < 0)
        _exit(126);
    return fd;
}

// The CPU time `pid` has used so far, in clock ticks (0 when it is gone).
long long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Fields after the command name, which ends with the last ')': state is
    // the first, utime the 12th and stime the 13th.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            utime = std::stoll(field);
        if (i == 13)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// Waits for `pid`, reading `outs` until they close; kills it when it has
// made no progress (no output, no CPU time) for `timeout_ms`, so that a busy
// machine, which only slows the tool down, does not count as a hang; and,
// whatever its progress, after twenty times that.
void collect(pid_t pid, std::vector<std::pair<int, std::string *>> outs, int timeout_ms,
             result &res)
{
    const auto quiet_limit = std::chrono::milliseconds(timeout_ms);
    const auto hard_deadline = clock::now() + 20 * quiet_limit;
    auto deadline = clock::now() + quiet_limit;
    long long ticks = 0;
    bool exited = false;
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto &o : outs)
            if (o.first >= 0)
                fds.push_back({o.first, POLLIN, 0});
        if (fds.empty() && exited)
            break;
        if (!exited) {
            const long long now_ticks = cpu_ticks(pid);
            if (now_ticks > ticks) {
                ticks = now_ticks;
                deadline = clock::now() + quiet_limit;
            }
        }
        if (clock::now() > deadline || clock::now() > hard_deadline) {
            res.timed_out = true;
            if (!exited)
                kill(pid, SIGKILL);
            break;
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), 50) > 0) {
            for (auto &o : outs) {
                // Only a pipe that has something (or has ended): a read of
                // another would wait, past the timeout, for a tool that hangs.
                const auto ready = std::find_if(fds.begin(), fds.end(), [&o](const pollfd &p) {
                    return p.fd == o.first && p.revents != 0;
                });
                if (o.first < 0 || ready == fds.end())
                    continue;
                char buf[65536];
                const ssize_t n = read(o.first, buf, sizeof buf);
                if (n > 0) {
                    o.second->append(buf, static_cast<std::size_t>(n));
                    deadline = clock::now() + quiet_limit;
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(o.first);
                    o.first = -1;
                }
            }
        } else if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!exited && wait4(pid, &wstatus, WNOHANG, &usage) == pid)
            exited = true;
    }
    for (const auto &o : outs)
        if (o.first >= 0)
            close(o.first);
    if (!exited)
        wait4(pid, &wstatus, 0, &usage);
    res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    res.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    res.max_rss_kib = usage.ru_maxrss;
}

result run_once(const fs::path &dir, const run_options &options)
{
    result res;
    std::vector<std::string> command = options.command.empty() ? tool().command : options.command;
    if (options.strace)
        command = strace_command(*options.strace, command, dir);
    command.insert(command.begin(), options.launcher.begin(), options.launcher.end());
    const auto argv = argv_of(command);

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_file = -1;
    if (options.in == source::pipe && pipe2(in_pipe, O_CLOEXEC) != 0)
        fail_errno("pipe");
    if ((options.out == sink::pipe || options.out == sink::unread) &&
        pipe2(out_pipe, O_CLOEXEC) != 0)
        fail_errno("pipe");
    if (options.out == sink::unread) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (!options.stderr_closed && pipe2(err_pipe, O_CLOEXEC) != 0)
        fail_errno("pipe");
    if (options.stderr_unread) {
        // No process holds the read end, not even the tool: the pipe has no reader.
        close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    if (options.in == source::file && !options.input_path.empty()) {
        in_file = open(options.input_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_file < 0)
            fail_errno("open input");
    } else if (options.in == source::file) {
        // An unlinked file outside the scratch directory, so it is not a
        // file of the tool's; the parent keeps the descriptor to read the offset.
        char name[] = "/tmp/casegen-input-XXXXXX";
        in_file = mkostemp(name, O_CLOEXEC);
        if (in_file < 0)
            fail_errno("mkostemp");
        unlink(name);
        if (write(in_file, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()))
            fail_errno("write");
        lseek(in_file, 0, SEEK_SET);
    }
    if (in_file >= 0 && options.input_seek >= 0 && lseek(in_file, options.input_seek, SEEK_SET) < 0)
        fail_errno("lseek");
    // Where another program's change to the input is written: the suite's
    // own descriptor of a file it wrote itself (opened for writing), another
    // of a named file.
    int change_fd = -1;
    if (in_file >= 0 && !options.input_change.empty()) {
        change_fd = options.input_path.empty()
            ? in_file
            : open(options.input_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (change_fd < 0)
            fail_errno("open input for writing");
    }
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    if (options.strace)
        env_strings.push_back(no_leak_check);
    auto envp = argv_of(env_strings);
    uid_t nobody_uid = 0;
    gid_t nobody_gid = 0;
    const bool drop = options.unprivileged && geteuid() == 0;
    if (options.unprivileged && !drop && chmod(dir.c_str(), 0500) != 0)
        fail_errno("chmod");
    if (drop) {
        passwd entry{};
        passwd *pw = nullptr;
        std::vector<char> buf(16384);
        if (getpwnam_r("nobody", &entry, buf.data(), buf.size(), &pw) != 0 || pw == nullptr)
            throw std::runtime_error("no user nobody");
        nobody_uid = pw->pw_uid;
        nobody_gid = pw->pw_gid;
    }

    const pid_t pid = fork();
    if (pid < 0)
        fail_errno("fork");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        switch (options.in) {
        case source::pipe: place(in_pipe[0], 0); break;
        case source::file: place(in_file, 0); break;
        case source::closed: close(0); break;
        case source::directory: place(open_or_die(".", O_RDONLY | O_DIRECTORY), 0); break;
        case source::named: place(open_or_die(options.input_path.c_str(), O_RDONLY), 0); break;
        case source::zero: place(open_or_die("/dev/zero", O_RDONLY), 0); break;
        }
        switch (options.out) {
        case sink::pipe: place(out_pipe[1], 1); break;
        case sink::closed: close(1); break;
        case sink::null: place(open_or_die("/dev/null", O_WRONLY), 1); break;
        case sink::full: place(open_or_die("/dev/full", O_WRONLY), 1); break;
        case sink::unread: place(out_pipe[1], 1); break;
        }
        if (options.stderr_closed)
            close(2);
        else
            place(err_pipe[1], 2);
        if (drop &&
            (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0))
            _exit(126);
        if (options.umask >= 0)
            umask(static_cast<mode_t>(options.umask));
        if (options.file_size_limit >= 0) {
            if (tool().windows)
                (void)signal(SIGXFSZ, SIG_IGN); // cannot fail for a valid signal
            const auto limit = static_cast<rlim_t>(options.file_size_limit);
            const rlimit lim{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(126);
        }
        // The suite ignores SIGPIPE for its feeder; the tool must start with
        // the default, as from a shell, or its own handling is not tested.
        (void)signal(SIGPIPE, SIG_DFL); // cannot fail for a valid signal
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }

    std::thread feeder;
    const bool keep_open = static_cast<bool>(options.interrupt_when);
    if (options.in == source::pipe) {
        close(in_pipe[0]);
        feeder = std::thread([fd = in_pipe[1], &input = options.input, keep_open] {
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = write(fd, input.data() + done, input.size() - done);
                if (n <= 0)
                    break; // the tool stopped reading: fine, it may not need the rest
                done += static_cast<std::size_t>(n);
            }
            if (!keep_open)
                close(fd);
        });
    }
    std::atomic<bool> ended{false};
    clock::time_point sent{};
    std::thread interrupter;
    if (options.interrupt_when) {
        interrupter = std::thread([&] {
            const auto deadline = clock::now() + std::chrono::seconds(20);
            while (!ended && !options.interrupt_when(pid, dir) && clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // now in the wait itself
            if (ended)
                return;
            sent = clock::now();
            res.interrupted = true;
            kill(pid, SIGINT);
        });
    }
    std::thread changer;
    if (change_fd >= 0) {
        changer = std::thread([&options, &ended, &dir, change_fd] {
            std::error_code ec;
            while (!ended && !fs::exists(dir / ".1.in", ec))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const std::string &bytes = options.input_change;
            if (!ended &&
                pwrite(change_fd, bytes.data(), bytes.size(),
                       static_cast<off_t>(options.input_change_at)) !=
                    static_cast<ssize_t>(bytes.size()))
                ADD_FAILURE() << "the input's change was not written: " << std::strerror(errno);
        });
    }
    std::vector<std::pair<int, std::string *>> outs;
    if (options.out == sink::pipe) {
        close(out_pipe[1]);
        outs.emplace_back(out_pipe[0], &res.out);
    }
    if (options.out == sink::unread)
        close(out_pipe[1]);
    if (!options.stderr_closed) {
        close(err_pipe[1]);
        if (err_pipe[0] >= 0)
            outs.emplace_back(err_pipe[0], &res.err);
    }
    collect(pid, outs, options.timeout_ms, res);
    const auto end = clock::now();
    ended = true;
    if (interrupter.joinable())
        interrupter.join();
    if (changer.joinable())
        changer.join();
    if (change_fd >= 0 && change_fd != in_file)
        close(change_fd);
    if (res.interrupted)
        res.after_interrupt = end - sent;
    if (feeder.joinable())
        feeder.join();
    if (keep_open && options.in == source::pipe)
        close(in_pipe[1]);
    if (in_file >= 0) {
        res.input_offset = lseek(in_file, 0, SEEK_CUR);
        close(in_file);
    }
    return res;
}

} // namespace

run_options from_file()
{
    run_options o;
    o.in = source::file;
    return o;
}

run_options input_from(const std::string &name)
{
    run_options o;
    o.in = source::named;
    o.input_path = name;
    return o;
}

run_options file_size_limit(long long bytes)
{
    run_options o;
    o.file_size_limit = bytes;
    return o;
}

run_options shell(const std::string &script)
{
    run_options o;
    o.launcher = {"sh", "-c", script, "sh"};
    return o;
}

input_file::input_file(const std::string &text, const std::string &name, const char *base) :
    dir_(base), path_(dir_.path() / name)
{
    std::ofstream(path_, std::ios::binary) << text;
}

run_options input_file::options(long long seek) const
{
    run_options o = from_file();
    o.input_path = path_.string();
    o.input_seek = seek;
    return o;
}

bool in_call(int pid, long nr)
{
    std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
    long now = -1;
    return calls >> now && now == nr;
}

std::string reports(std::initializer_list<const char *> names, const std::string &why)
{
    std::string text;
    for (const char *name : names)
        text += std::string("casegen: ") + name + ": " + why + "\n";
    return text;
}

// Wine's own client, when it loses a race with the Wine server it talks to,
// can end with status 1 before the program starts, writing nothing at all.
// casegen never ends with status 1 without a report, so on the Windows leg
// that result, with the directory as it was, is taken for Wine's and the run
// is made again, a few times at most; a last such result stands.
result run(const fs::path &dir, const run_options &options)
{
    const bool watch = tool().windows && !options.stderr_closed && !options.stderr_unread;
    const files before = watch ? snapshot(dir) : files{};
    for (int attempt = 1;; ++attempt) {
        result res = run_once(dir, options);
        const bool wine_failed = watch && res.status == 1 && !res.timed_out && res.out.empty() &&
            res.err.empty() && snapshot(dir) == before;
        if (!wine_failed || attempt == 4)
            return res;
        std::cerr << "note: Wine ended with status 1 before casegen wrote anything; run again\n";
    }
}

namespace {

struct terminal_run {
    pid_t pid;
    int master;
};

// Starts the tool with a new pseudo-terminal as standard input and output,
// and as standard error unless `err_fd` is given. Cooked mode without echo,
// so that whatever appears on the master came from the tool; or raw, where a
// partial line is delivered as it is typed, and not as the controlling
// terminal, so that a hang-up reaches the tool as a failed read, not SIGHUP.
terminal_run start_on_terminal(const fs::path &dir, bool raw, int err_fd = -1)
{
    const auto argv = argv_of(tool().command);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        fail_errno("posix_openpt");
    const std::string slave = ptsname(master);

    const pid_t pid = fork();
    if (pid < 0)
        fail_errno("fork");
    if (pid == 0) {
        if (setsid() < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        const int fd = open_or_die(slave.c_str(), raw ? O_RDWR | O_NOCTTY : O_RDWR);
        termios t{};
        if (tcgetattr(fd, &t) != 0)
            _exit(126);
        if (raw)
            cfmakeraw(&t);
        else
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            _exit(126);
        place(fd, 0);
        place(fd, 1);
        place(err_fd >= 0 ? err_fd : fd, 2);
        if (fd > 2)
            close(fd);
        (void)signal(SIGPIPE, SIG_DFL); // cannot fail for a valid signal
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return {pid, master};
}

} // namespace

result run_on_terminal(const fs::path &dir, const std::vector<std::string> &chunks, int pause_ms)
{
    result res;
    const terminal_run term = start_on_terminal(dir, false);
    const pid_t pid = term.pid;
    const int master = term.master;
    // Give the tool time to start and block on its first read, as a person
    // would before typing; then type, one chunk at a time.
    for (const auto &chunk : chunks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        if (write(master, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            fail_errno("write to terminal");
    }
    // The master stays open: the tool must end without an end of input.
    collect(pid, {{master, &res.out}}, 10000, res);
    return res;
}

namespace {

// Field `key` of /proc/PID/io, or -1.
long long proc_io(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (in >> name >> value)
        if (name == key + ":")
            return value;
    return -1;
}

// True while `pid` is blocked in read(2) on descriptor 0.
bool reading_stdin(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string fd;
    return in >> nr >> fd && nr == SYS_read && fd == "0x0";
}

} // namespace

result run_on_hung_up_terminal(const fs::path &dir, const std::string &typed)
{
    result res;
    int err_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        fail_errno("pipe");
    // Named copies: a lambda may not capture a structured binding in C++17.
    const terminal_run term = start_on_terminal(dir, true, err_pipe[1]);
    const pid_t pid = term.pid;
    const int master = term.master;
    close(err_pipe[1]);
    // Hang up only while the tool is blocked reading: a hang-up seen between
    // reads is an end of input, not an error. So wait for the first read to
    // block, type, and wait for a later read to block.
    const auto deadline = clock::now() + std::chrono::seconds(20);
    const auto wait_for = [&](auto done) {
        while (!done() && clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    wait_for([&] { return reading_stdin(pid); });
    const long long reads = proc_io(pid, "syscr");
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        fail_errno("write to terminal");
    wait_for([&] { return proc_io(pid, "syscr") > reads && reading_stdin(pid); });
    close(master);
    collect(pid, {{err_pipe[0], &res.err}}, 10000, res);
    return res;
}

files snapshot(const fs::path &dir)
{
    files out;
    for (const auto &item : fs::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        if (item.is_symlink()) {
            out[name] = link_to(fs::read_symlink(item.path()).string());
        } else if (item.is_directory()) {
            out[name] = directory;
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out[name] = bytes.str();
        }
    }
    return out;
}

std::string file_text(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void plant(const fs::path &dir, const files &contents)
{
    for (const auto &[name, what] : contents) {
        switch (what.type) {
        case entry::kind::directory: fs::create_directory(dir / name); break;
        case entry::kind::link: fs::create_symlink(what.text, dir / name); break;
        case entry::kind::file: std::ofstream(dir / name, std::ios::binary) << what.text; break;
        }
    }
}

scratch::scratch(const char *base)
{
    if (base == nullptr)
        base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/casegen-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail_errno("mkdtemp");
    dir_ = pattern;
}

scratch::~scratch()
{
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
}

public_copy::public_copy() : tool_(dir_.path() / "casegen")
{
    fs::copy_file(tool().command.back(), tool_);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(tool_, fs::perms(0755));
}

files counting(int n)
{
    files out;
    for (int i = 1; i <= n; ++i) {
        out["." + std::to_string(i) + ".in"] = std::to_string(i) + "\n";
        out["." + std::to_string(i) + ".out"] = std::to_string((i + 1) / 2) + "\n";
    }
    return out;
}

std::string counting_input(int n, int k)
{
    std::string in = std::to_string(n);
    for (int i = 1; i <= k; ++i)
        in += " " + std::to_string(i);
    return in;
}

const std::string truncated_input =
    "casegen: standard input: truncated while being read (is it one of the case files?)\n";

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

namespace {

// The names in a directory that a program watching it (inotify) sees
// change: written to, or closed after an open for writing.
class watcher {
public:
    explicit watcher(const fs::path &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0)
            << std::strerror(errno);
    }
    ~watcher()
    {
        (void)close(fd_);
    }
    watcher(const watcher &) = delete;
    watcher &operator=(const watcher &) = delete;

    std::set<std::string> changed() const
    {
        std::set<std::string> names;
        alignas(inotify_event) char buf[4096];
        ssize_t n = 0;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            for (ssize_t at = 0; at < n;) {
                inotify_event e{};
                std::memcpy(&e, buf + at, sizeof e);
                if (e.len > 0)
                    names.insert(buf + at + static_cast<ssize_t>(sizeof e));
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        return names;
    }

private:
    int fd_;
};

} // namespace

void PrintTo(const row &r, std::ostream *os)
{
    *os << r.name;
}

std::vector<std::string> command_of(const row &r)
{
    std::vector<std::string> command =
        r.options.command.empty() ? tool().command : r.options.command;
    command.insert(command.end(), r.args.begin(), r.args.end());
    return command;
}

result check(const row &r)
{
    const std::string &base = r.options.scratch_base;
    scratch dir(base.empty() ? nullptr : base.c_str());
    plant(dir.path(), r.before);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    if (r.untouched)
        for (const auto &f : r.before)
            fs::last_write_time(dir.path() / f.first, long_ago);
    run_options options = r.options;
    options.input = r.input;
    options.command = command_of(r);
    std::optional<watcher> watch;
    if (r.untouched)
        watch.emplace(dir.path());
    result res = run(dir.path(), options);

    files expected = r.before;
    for (const auto &[name, text] : r.written)
        expected[name] = lines(text);
    const bool win = tool().windows;
    const std::string &err = win && r.err_windows ? *r.err_windows : r.err;
    const std::string &out = win && r.out_windows ? *r.out_windows : r.out;

    EXPECT_FALSE(res.timed_out) << "the tool did not end";
    EXPECT_EQ(res.status, win && r.status_windows ? *r.status_windows : r.status);
    EXPECT_EQ(res.err, lines(err));
    if (r.out_like) {
        EXPECT_TRUE(r.out_like(res.out)) << res.out;
    } else if (out.empty()) {
        EXPECT_EQ(res.out, "") << "nothing may reach the console";
    } else {
        EXPECT_EQ(res.out, lines(out));
    }
    EXPECT_EQ(snapshot(dir.path()), expected);
    if (r.input_left_at >= 0) {
        EXPECT_EQ(res.input_offset, r.input_left_at) << "where standard input was left";
    }
    if (r.untouched) {
        for (const auto &f : r.before) {
            const bool kept = fs::last_write_time(dir.path() / f.first) == long_ago;
            const bool untouched =
                std::find(r.untouched->begin(), r.untouched->end(), f.first) != r.untouched->end();
            EXPECT_EQ(kept, untouched) << f.first << (untouched ? " was touched" : " was not");
        }
        const std::set<std::string> changed = watch->changed();
        for (const auto &f : r.before) {
            const bool untouched =
                std::find(r.untouched->begin(), r.untouched->end(), f.first) != r.untouched->end();
            EXPECT_EQ(changed.count(f.first) == 0, untouched)
                << f.first << (untouched ? " seen changed" : " not seen changed");
        }
    }
    return res;
}

} // namespace harness
