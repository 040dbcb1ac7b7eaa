// A small model of each way of making a re-run's rewritten files durable, to
// weigh them against each other (bench/durability runs it):
//
//   durability MODE N PASS
//
// rewrites N cases' files in the current directory in place (open without
// truncation, write, cut when shorter), with values that differ for every
// PASS, and prints the microseconds the rewrite and its durability took.
// MODE is one of
//   none       nothing made durable: the floor
//   truncate   each file opened truncating and written, nothing synced: what
//              a truncating tool does
//   syncfs     one syncfs of the directory's file system at the end: waits
//              for every program's unsynced data there too
//   writeout   each file's write-out started at its close
//              (sync_file_range WRITE); at the end each reopened and waited
//              for (WAIT_BEFORE|WRITE|WAIT_AFTER), then one fsync of the last
//              one, whose journal commit carries every file's metadata and
//              flushes the device's cache (so on a journalled file system
//              such as ext4)
//   batch      as writeout, but each file's descriptor kept open instead of
//              reopened at the end, and waited for (and closed) whenever 64
//              are open, the last one fsynced at the end
//   fdatasync  an fdatasync of each file before its close
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class mode { none, truncate, syncfs, writeout, batch, fdatasync };

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "durability: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

constexpr unsigned wait_all =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
int kept[64];
int kept_count = 0;
int last_kept = -1;

// Waits for the write-out of every kept descriptor; keeps the last one open.
void drain()
{
    for (int i = 0; i < kept_count; ++i) {
        if (sync_file_range(kept[i], 0, 0, wait_all) != 0)
            fail("sync_file_range");
        if (last_kept >= 0)
            (void)close(last_kept);
        last_kept = kept[i];
    }
    kept_count = 0;
}

void rewrite(mode m, const std::string &name, const std::string &line)
{
    const int flags = O_WRONLY | O_CREAT | (m == mode::truncate ? O_TRUNC : 0);
    const int fd = open(name.c_str(), flags, 0666);
    if (fd < 0)
        fail(name);
    struct stat st {};
    if (m != mode::truncate && fstat(fd, &st) != 0)
        fail(name);
    const auto len = static_cast<off_t>(line.size());
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        fail(name);
    if (m != mode::truncate && st.st_size > len && ftruncate(fd, len) != 0)
        fail(name);
    if ((m == mode::writeout || m == mode::batch) &&
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        fail(name);
    if (m == mode::batch) {
        if (kept_count == 64)
            drain();
        kept[kept_count++] = fd;
        return;
    }
    if (m == mode::fdatasync && fdatasync(fd) != 0)
        fail(name);
    if (close(fd) != 0)
        fail(name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: durability none|truncate|syncfs|writeout|batch|fdatasync N PASS\n");
        return 2;
    }
    const std::string name = argv[1];
    mode m = mode::none;
    if (name == "truncate")
        m = mode::truncate;
    else if (name == "syncfs")
        m = mode::syncfs;
    else if (name == "writeout")
        m = mode::writeout;
    else if (name == "batch")
        m = mode::batch;
    else if (name == "fdatasync")
        m = mode::fdatasync;
    else if (name != "none")
        fail("unknown mode " + name);
    const long n = std::atol(argv[2]);
    const long pass = std::atol(argv[3]);

    const double start = now();
    for (long i = 1; i <= n; ++i) {
        // Lengths vary with the pass, so that some files grow and some shrink.
        const long v = (i * 7919 + pass * 1000003) % (1L << (10 + (i + pass) % 40));
        rewrite(m, "." + std::to_string(i) + ".in", std::to_string(v) + "\n");
        rewrite(m, "." + std::to_string(i) + ".out", std::to_string((v + 1) / 2) + "\n");
    }
    if (m == mode::syncfs) {
        const int dir = open(".", O_RDONLY | O_DIRECTORY);
        if (dir < 0 || syncfs(dir) != 0)
            fail("syncfs");
        (void)close(dir);
    }
    if (m == mode::writeout) {
        int last = -1;
        for (long i = 1; i <= n; ++i) {
            for (const char *suffix : {".in", ".out"}) {
                const std::string file = "." + std::to_string(i) + suffix;
                const int fd = open(file.c_str(), O_WRONLY);
                if (fd < 0 || sync_file_range(fd, 0, 0, wait_all) != 0)
                    fail(file);
                if (last >= 0)
                    (void)close(last);
                last = fd;
            }
        }
        if (last >= 0 && (fsync(last) != 0 || close(last) != 0))
            fail("fsync");
    }
    if (m == mode::batch) {
        drain();
        if (last_kept >= 0 && (fsync(last_kept) != 0 || close(last_kept) != 0))
            fail("fsync");
    }
    std::printf("%.0f\n", now() - start);
    return 0;
}
