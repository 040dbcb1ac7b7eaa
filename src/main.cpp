// casegen: reads a case count and that many integers from standard input and
// writes, for case N, the input file .N.in holding the value and the answer
// file .N.out holding (value + 1) / 2, truncated toward zero.
//
// Standard output is pointed at each file in turn; every failure is reported
// on standard error as "casegen: <what>: <why>" and makes the exit status 1.
// --help and --version answer on standard output; any other argument is a
// usage error (exit status 2) that reads and writes nothing.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef CASEGEN_VERSION
#error "CASEGEN_VERSION must be defined by the build"
#endif

namespace {

char infile[128];
char outfile[100];

// Every file is at most one line, so a small buffer of our own suffices and
// spares the library a status query per file to size one.
char outbuf[256];

bool report(const char *what, const char *why, const char *found = "")
{
    // Nothing is left to tell if standard error itself fails; the exit status still does.
    (void)std::fprintf(stderr, "casegen: %s: %s%s%s\n", what, why, *found != '\0' ? ": " : "",
                       found);
    return false;
}

// Reports a failure to read case n's value, or the case count's when n is 0.
bool report_case(long long n, const char *why, const char *found = "")
{
    char what[32] = "case count";
    if (n > 0)
        (void)std::snprintf(what, sizeof what, "case %lld", n);
    return report(what, why, found);
}

bool space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool digit(int c)
{
    return c >= '0' && c <= '9';
}

// The first bytes of the token being read, to quote when it is bad.
constexpr std::size_t shown = 24;
struct token {
    unsigned char head[shown];
    std::size_t count;
};

void keep(token &t, int c)
{
    if (t.count < shown)
        t.head[t.count] = static_cast<unsigned char>(c);
    ++t.count;
}

// Room for a quote: four characters a byte at most, "..." and the end.
using quoted = char[shown * 4 + 4];

// The token printably, whatever bytes it held, cut short after a few.
void quote(const token &t, quoted &text)
{
    std::size_t len = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < t.count && i < shown; ++i) {
        const unsigned char b = t.head[i];
        const std::size_t room = sizeof text - len;
        int added = 0;
        if (b == '\\')
            added = std::snprintf(text + len, room, "\\\\");
        else if (b > 0x20 && b < 0x7f)
            added = std::snprintf(text + len, room, "%c", b);
        else
            added = std::snprintf(text + len, room, "\\x%02X", static_cast<unsigned>(b));
        len += static_cast<std::size_t>(added);
    }
    if (t.count > shown)
        (void)std::snprintf(text + len, sizeof text - len, "...");
}

bool report_token(long long n, const char *why, const token &t)
{
    quoted text;
    quote(t, text);
    return report_case(n, why, text);
}

// Standard input may be one of the case files (casegen < .1.in): opening
// that name would truncate the input while it is being read. Such a name is
// refused; and an input that shrank below what was read anyway (truncated
// through another name, or by another process) never ends in success.
#ifdef _WIN32
bool is_input(const char * /*name*/)
{
    return false; // msvcrt gives no file identity to compare
}

bool input_truncated()
{
    struct _stat64 st {};
    if (_fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    const long long at = _lseeki64(0, 0, SEEK_CUR);
    return at >= 0 && st.st_size < at;
}
#else
struct stat input_id {};
bool input_regular = false;

// The case-file names that are standard input, as a directory listing found
// them; past the table's room, every name is checked as it comes.
char input_names[8][25];
std::size_t input_name_count = 0;
bool input_names_overflow = false;

void identify_input()
{
    input_regular = fstat(STDIN_FILENO, &input_id) == 0 && S_ISREG(input_id.st_mode);
}

// A name the tool may open: ".N.in" or ".N.out", N without leading zeros
// and of at most 19 digits.
bool case_like(const char *name)
{
    if (*name++ != '.' || !digit(*name) || *name == '0')
        return false;
    const char *digits = name;
    while (digit(*name))
        ++name;
    return name - digits <= 19 && (std::strcmp(name, ".in") == 0 || std::strcmp(name, ".out") == 0);
}

bool same_as_input(int dir, const char *name)
{
    struct stat st {};
    return fstatat(dir, name, &st, 0) == 0 && st.st_dev == input_id.st_dev &&
        st.st_ino == input_id.st_ino;
}

// Lists the current directory once, before the first file is opened: a few
// system calls a run, and a status query only for a case-named entry that
// is a symbolic link, of unknown type, or the input's own inode.
void find_input_names()
{
    if (!input_regular)
        return;
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return; // unlisted: the size check below still tells
    for (const dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        if (!case_like(e->d_name))
            continue;
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN && e->d_ino != input_id.st_ino)
            continue;
        if (!same_as_input(dirfd(dir), e->d_name))
            continue;
        if (input_name_count == sizeof input_names / sizeof input_names[0]) {
            input_names_overflow = true;
            break;
        }
        // Fits: case_like bounds the length to 24.
        std::memcpy(input_names[input_name_count++], e->d_name, std::strlen(e->d_name) + 1);
    }
    (void)closedir(dir); // a directory opened for reading only
}

bool is_input(const char *name)
{
    if (input_names_overflow)
        return same_as_input(AT_FDCWD, name);
    for (std::size_t i = 0; i < input_name_count; ++i)
        if (std::strcmp(input_names[i], name) == 0)
            return true;
    return false;
}

bool input_truncated()
{
    if (!input_regular)
        return false;
    struct stat st {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && fstat(STDIN_FILENO, &st) == 0 && st.st_size < at;
}
#endif

bool report_truncated()
{
    return report("standard input", "truncated while being read (is it one of the case files?)");
}

// At the end of the input: reports a read error, or an input file cut
// short under the reader, and says whether there was one.
bool input_broken()
{
    if (std::ferror(stdin))
        return !report("standard input", std::strerror(errno));
    if (input_truncated())
        return !report_truncated();
    return false;
}

bool input_failed(long long n)
{
    return !input_broken() && report_case(n, "input ended");
}

// Reads case n's value (the case count when n is 0): white space, one
// optional sign, digits. The character after the digits stays on the input.
// Leading zeros do not count toward the range; a value outside the signed
// 64-bit range is an error.
bool readint(long long &value, long long n)
{
    int c = 0;
    do
        c = std::getc(stdin);
    while (space(c));
    if (c == EOF)
        return input_failed(n);

    token seen{};
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        keep(seen, c);
        c = std::getc(stdin);
    }
    if (!digit(c)) {
        // The run ends here, so the rest of the token is read only to quote it.
        while (c != EOF && !space(c) && seen.count <= shown) {
            keep(seen, c);
            c = std::getc(stdin);
        }
        if (c == EOF && input_broken())
            return false;
        return report_token(n, "not an integer", seen);
    }

    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    bool over = false;
    for (; digit(c); c = std::getc(stdin)) {
        keep(seen, c);
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10)
            over = true;
        else if (!over)
            magnitude = magnitude * 10 + d;
        // Enough is known to report it; a huge token is not read to its end.
        if (over && seen.count > shown)
            return report_token(n, "out of range", seen);
    }
    if (c != EOF)
        (void)std::ungetc(c, stdin); // one character of push-back always fits
    else if (input_broken()) // a token cut short is no value
        return false;
    if (over)
        return report_token(n, "out of range", seen);

    if (negative && magnitude != 0)
        value = -static_cast<long long>(magnitude - 1) - 1;
    else
        value = static_cast<long long>(magnitude);
    return true;
}

// (value + 1) / 2 truncated toward zero, without overflowing at the top.
long long answer(long long value)
{
    return value == LLONG_MAX ? value / 2 + 1 : (value + 1) / 2;
}

#ifdef _WIN32
// msvcrt's freopen closes the previous file itself and drops the result of
// that close; only the last file's close can be checked here, by fclose.
const char *last_name = nullptr; // the file standard output points at, if any
bool last_clean = false; // and whether it was written without a failure

bool open_file(const char *name)
{
    last_name = std::freopen(name, "w", stdout) != nullptr ? name : nullptr;
    if (last_name != nullptr)
        (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    return last_name != nullptr;
}

// A failed write may leave only the stream's error flag behind: msvcrt's
// fflush can then succeed.
bool close_file()
{
    last_clean = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return last_clean;
}

// Completes the last file, which the process exit would close unchecked; a
// file whose failure was reported already is not reported again.
bool finish()
{
    if (last_name == nullptr)
        return true;
    const bool closed = std::fclose(stdout) == 0;
    if (!closed && last_clean)
        return report(last_name, std::strerror(errno));
    last_name = nullptr;
    return closed;
}

void start() {}
void prepare() {}
#else
bool started = false;

// Before the first file.
void prepare()
{
    if (started)
        return;
    // The original standard output is never written to: let it go, so that
    // descriptor 1 is free for the files.
    (void)close(STDOUT_FILENO);
    (void)std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf); // else: slower, not wrong
    find_input_names();
    started = true;
}

// Opens `name` (created or truncated) as descriptor 1, under standard output.
bool open_file(const char *name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return false;
    if (fd != STDOUT_FILENO) {
        // Only when descriptor 1 was taken before the first file.
        const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
        const int saved = errno;
        (void)close(fd);
        errno = saved;
        if (!moved)
            return false;
    }
    std::clearerr(stdout);
    return true;
}

// Completes the file: a late write error (a network file system's, say)
// shows up only in close. On a failed flush the C library (glibc, musl)
// drops what it could not write, so the next file starts clean.
bool close_file()
{
    const bool flushed = std::fflush(stdout) == 0;
    const int saved = errno;
    const bool closed = close(STDOUT_FILENO) == 0;
    if (!flushed)
        errno = saved;
    return flushed && closed;
}

bool finish()
{
    return true; // every file was closed as soon as it was written
}

void start()
{
    // Past a file-size limit a write then fails with EFBIG, reported like
    // any other failed file, instead of killing the tool. The files never
    // go to a pipe, and a standard error whose reader has gone must not
    // kill the run either: its message is lost, the exit status still tells.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    (void)std::signal(SIGPIPE, SIG_IGN);
    identify_input();
}
#endif

// Writes `value` into the file `name` and completes it, or reports why not.
bool emit(const char *name, long long value)
{
    prepare();
    if (is_input(name))
        return report(name, "is standard input: not overwritten");
    if (!open_file(name))
        return report(name, std::strerror(errno));
    int err = 0;
    if (std::printf("%lld\n", value) < 0)
        err = errno;
    if (!close_file() && err == 0)
        err = errno;
    return err == 0 || report(name, std::strerror(err));
}

// Builds the name ".<n><suffix>" for case n (n > 0). Done by hand: parsing
// a format for every file is a noticeable share of the tool's own work.
void name(char *buf, long long n, const char *suffix)
{
    char digits[20];
    std::size_t len = 0;
    for (; n > 0; n /= 10)
        digits[len++] = static_cast<char>('0' + n % 10);
    *buf++ = '.';
    while (len > 0)
        *buf++ = digits[--len];
    while (*suffix != '\0')
        *buf++ = *suffix++;
    *buf = '\0';
}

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
                          "\n"
#ifdef _WIN32
                          "casegen /? is --help. The manual is casegen.txt, beside casegen.exe.\n";
#else
                          "The manual: man casegen\n";
#endif

int say(const char *text)
{
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        (void)report("standard output", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool is(const char *arg, const char *option)
{
    return std::strcmp(arg, option) == 0;
}

// casegen takes --help or --version alone; anything else is a usage error,
// before any input is read or any file touched.
int command_line(int argc, char **argv)
{
#ifdef _WIN32
    const bool help_asked = is(argv[1], "--help") || is(argv[1], "/?");
#else
    const bool help_asked = is(argv[1], "--help");
#endif
    if (argc == 2 && help_asked)
        return say(help);
    if (argc == 2 && is(argv[1], "--version"))
        return say("casegen " CASEGEN_VERSION "\n");
    const char *bad = argc > 2 && (help_asked || is(argv[1], "--version")) ? argv[2] : argv[1];
    token arg{};
    for (const char *c = bad; *c != '\0'; ++c)
        keep(arg, static_cast<unsigned char>(*c));
    quoted text;
    quote(arg, text);
    (void)report("unexpected argument", *bad != '\0' ? text : "\"\" (empty)");
    (void)std::fputs(USAGE, stderr); // as the report: nothing more to do if this fails
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        return command_line(argc, argv);
    start();
    long long count = 0;
    if (!readint(count, 0))
        return 1;

    bool ok = true;
    // Counted up before use: the test `n <= count` would never fail at the
    // largest count, and n would overflow.
    for (long long n = 0; n < count;) {
        ++n;
        long long value = 0;
        if (!readint(value, n)) {
            (void)finish(); // the run has failed already
            return 1;
        }
        name(infile, n, ".in");
        ok = emit(infile, value) && ok;
        name(outfile, n, ".out");
        ok = emit(outfile, answer(value)) && ok;
    }
    ok = finish() && ok;
    if (input_truncated())
        ok = report_truncated();
    return ok ? 0 : 1;
}
