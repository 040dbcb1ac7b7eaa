/* logdisk: a disk that remembers what reached it, for the power-cut replay
 * test (tests/powercut-test.sh).
 *
 *   logdisk serve IMAGE LOG MOUNTPOINT
 *       A FUSE file system in the foreground with one file, MOUNTPOINT/disk,
 *       backed by IMAGE. Each WRITE is applied to IMAGE and appended to LOG
 *       (offset, length, data), each zeroing fallocate (a loop device's
 *       discard or write-zeroes) as a zero record, and each FSYNC as a flush
 *       marker, in the order they arrive. Single-threaded and direct I/O, so
 *       a request is in LOG before the kernel sees it done: a loop device
 *       on MOUNTPOINT/disk acknowledges nothing the log does not hold, and
 *       its cache flush (REQ_PREFLUSH) is an FSYNC of the file.
 *   logdisk scan LOG START END
 *       The records wholly inside bytes [START, END) of LOG: a line
 *       "flush I" for each flush marker (I counted from 0 at START), then
 *       "records N".
 *   logdisk apply LOG START N SEED IMAGE
 *       Applies the first N records from byte START of LOG to IMAGE. With a
 *       SEED other than 0, each write after the last flush among them is
 *       dropped or kept at random (an even chance, repeatable for a SEED):
 *       a disk may lose any write it was not told to flush.
 *   logdisk classify DIR EXPECT CUT MUSTNEW
 *       Reads the case files EXPECT names (lines "NAME OLD NEW", OLD "-" for
 *       a file the run created) in DIR and prints "class C NAME" for each,
 *       C one of new old empty missing nuls new+nuls old+nuls new-over-old
 *       other. A file whose first integer is neither OLD nor NEW, or that
 *       has none but holds more than NULs and white space, gets a line
 *       "FAIL" with CUT and its bytes; so does, when MUSTNEW is 1, a
 *       rewritten file (OLD given) that is not new. Exit status 1 after a
 *       FAIL line.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE /* NOLINT: fallocate, FALLOC_FL_* */
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { REC_WRITE = 'W', REC_ZERO = 'Z', REC_FLUSH = 'F' };

/* One record of the log: this header, then LEN bytes of data for a write. */
struct record {
    uint32_t type;
    uint32_t len;
    uint64_t off;
};

static int image_fd = -1;
static int log_fd = -1;

static void die(const char *what)
{
    perror(what);
    exit(2);
}

/* Writes all of an iovec array, however the kernel splits it. */
static int write_all(int fd, struct iovec *iov, int n)
{
    while (n > 0) {
        ssize_t done = writev(fd, iov, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        size_t left = (size_t)done;
        while (n > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            n--;
        }
        if (n > 0) {
            iov->iov_base = (char *)iov->iov_base + left;
            iov->iov_len -= left;
        }
    }
    return 0;
}

static int log_record(uint32_t type, uint64_t off, const void *data, uint32_t len)
{
    struct record r = {type, len, off};
    struct iovec iov[2] = {{&r, sizeof r}, {(void *)data, data ? len : 0}};
    return write_all(log_fd, iov, data ? 2 : 1);
}

static int disk_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/disk") != 0)
        return -ENOENT;
    struct stat image;
    if (fstat(image_fd, &image) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image.st_size;
    st->st_blocks = image.st_blocks;
    return 0;
}

static int disk_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)off;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, "disk", NULL, 0, 0);
    return 0;
}

static int disk_open(const char *path, struct fuse_file_info *fi)
{
    if (strcmp(path, "/disk") != 0)
        return -ENOENT;
    /* No page cache between the loop device and the log. */
    fi->direct_io = 1;
    return 0;
}

static int disk_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(image_fd, buf + done, size - done, off + (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -errno;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (int)done;
}

static int disk_write(const char *path, const char *buf, size_t size, off_t off,
                      struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    size_t done = 0;
    while (done < size) {
        ssize_t put = pwrite(image_fd, buf + done, size - done, off + (off_t)done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -EIO;
        done += (size_t)put;
    }
    if (log_record(REC_WRITE, (uint64_t)off, buf, (uint32_t)size) != 0)
        return -EIO;
    return (int)size;
}

static int disk_fsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    (void)path;
    (void)datasync;
    (void)fi;
    return log_record(REC_FLUSH, 0, NULL, 0) == 0 ? 0 : -EIO;
}

/* A loop device turns discard and write-zeroes into these; either leaves
 * zeros here (what a discarded block reads as is the drive's choice). */
static int disk_fallocate(const char *path, int mode, off_t off, off_t len,
                          struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    const int zeroing = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE | 0x80 /* WRITE_ZEROES */;
    if (!(mode & zeroing) || !(mode & FALLOC_FL_KEEP_SIZE))
        return -EOPNOTSUPP;
    if (fallocate(image_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len) != 0)
        return -errno;
    if (log_record(REC_ZERO, (uint64_t)off, NULL, (uint32_t)len) != 0)
        return -EIO;
    return 0;
}

static void *disk_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    cfg->direct_io = 1;
    return NULL;
}

static int serve(const char *image, const char *log, const char *mountpoint)
{
    image_fd = open(image, O_RDWR);
    if (image_fd < 0)
        die(image);
    log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0600);
    if (log_fd < 0)
        die(log);
    static const struct fuse_operations ops = {
        .getattr = disk_getattr,
        .readdir = disk_readdir,
        .open = disk_open,
        .read = disk_read,
        .write = disk_write,
        .fsync = disk_fsync,
        .fallocate = disk_fallocate,
        .init = disk_init,
    };
    /* In the foreground, one thread: requests logged in the order they come. */
    char prog[] = "logdisk";
    char foreground[] = "-f";
    char single[] = "-s";
    char o[] = "-o";
    char opts[] = "fsname=logdisk";
    char *argv[] = {prog, foreground, single, o, opts, (char *)mountpoint, NULL};
    return fuse_main(6, argv, &ops, NULL);
}

/* Reads one record's header (and its data into *data, grown as needed).
 * Returns 0 at a clean end, or at a record that does not fit before LIMIT
 * (one written while the log was read), 1 when a record was read. */
static int read_record(FILE *f, uint64_t *pos, uint64_t limit, struct record *r, char **data,
                       size_t *cap)
{
    if (*pos + sizeof *r > limit || fread(r, sizeof *r, 1, f) != 1)
        return 0;
    uint32_t len = r->type == REC_WRITE ? r->len : 0;
    if (*pos + sizeof *r + len > limit)
        return 0;
    if (r->type != REC_WRITE && r->type != REC_ZERO && r->type != REC_FLUSH) {
        fprintf(stderr, "logdisk: bad record at byte %" PRIu64 "\n", *pos);
        exit(2);
    }
    if (len > *cap) {
        *cap = len;
        *data = realloc(*data, *cap);
        if (!*data)
            die("realloc");
    }
    if (len && fread(*data, len, 1, f) != 1)
        return 0;
    *pos += sizeof *r + len;
    return 1;
}

static FILE *open_log(const char *log, uint64_t start)
{
    FILE *f = fopen(log, "rb");
    if (!f)
        die(log);
    if (fseeko(f, (off_t)start, SEEK_SET) != 0)
        die("fseeko");
    return f;
}

static uint64_t number(const char *s)
{
    char *end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno || end == s || *end) {
        fprintf(stderr, "logdisk: not a number: %s\n", s);
        exit(2);
    }
    return (uint64_t)v;
}

static int scan(const char *log, uint64_t start, uint64_t end)
{
    FILE *f = open_log(log, start);
    struct record r;
    char *data = NULL;
    size_t cap = 0;
    uint64_t pos = start;
    uint64_t n = 0;
    while (read_record(f, &pos, end, &r, &data, &cap)) {
        if (r.type == REC_FLUSH)
            printf("flush %" PRIu64 "\n", n);
        n++;
    }
    printf("records %" PRIu64 "\n", n);
    free(data);
    fclose(f);
    return 0;
}

static uint64_t next_random(uint64_t *state)
{
    /* xorshift64*: the same drops for the same seed on every machine. */
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * UINT64_C(2685821657736338717);
}

static int apply(const char *log, uint64_t start, uint64_t n, uint64_t seed, const char *image)
{
    FILE *f = open_log(log, start);
    struct record r;
    char *data = NULL;
    size_t cap = 0;
    uint64_t pos = start;
    uint64_t i;
    uint64_t last_flush = 0; /* the records before it are kept */
    for (i = 0; i < n && read_record(f, &pos, UINT64_MAX, &r, &data, &cap); i++)
        if (r.type == REC_FLUSH)
            last_flush = i + 1;
    if (i < n) {
        fprintf(stderr, "logdisk: the log holds %" PRIu64 " records, not %" PRIu64 "\n", i, n);
        exit(2);
    }
    int fd = open(image, O_WRONLY);
    if (fd < 0)
        die(image);
    if (fseeko(f, (off_t)start, SEEK_SET) != 0)
        die("fseeko");
    pos = start;
    uint64_t state = seed;
    uint64_t dropped = 0;
    for (i = 0; i < n && read_record(f, &pos, UINT64_MAX, &r, &data, &cap); i++) {
        if (seed && i >= last_flush && r.type != REC_FLUSH && (next_random(&state) >> 63)) {
            dropped++;
            continue;
        }
        if (r.type == REC_WRITE && pwrite(fd, data, r.len, (off_t)r.off) != (ssize_t)r.len)
            die("pwrite");
        if (r.type == REC_ZERO &&
            fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)r.off, r.len) != 0)
            die("fallocate");
    }
    printf("applied %" PRIu64 " dropped %" PRIu64 "\n", n - dropped, dropped);
    free(data);
    fclose(f);
    return close(fd) == 0 ? 0 : 2;
}

/* The first integer as a reader finds it: white space skipped, an optional
 * sign, digits. Returns 0 when there is none; 2 when it does not fit. */
static int first_integer(const char *b, size_t n, long long *v)
{
    size_t i = 0;
    while (i < n && (b[i] == ' ' || (b[i] >= '\t' && b[i] <= '\r')))
        i++;
    int negative = i < n && b[i] == '-';
    if (i < n && (b[i] == '-' || b[i] == '+'))
        i++;
    if (i >= n || b[i] < '0' || b[i] > '9')
        return 0;
    unsigned long long m = 0;
    unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < n && b[i] >= '0' && b[i] <= '9'; i++) {
        unsigned d = (unsigned)(b[i] - '0');
        if (m > (limit - d) / 10)
            return 2;
        m = m * 10 + d;
    }
    *v = negative ? (m == limit ? INT64_MIN : -(long long)m) : (long long)m;
    return 1;
}

static int only(const char *b, size_t n, int (*allowed)(char))
{
    for (size_t i = 0; i < n; i++)
        if (!allowed(b[i]))
            return 0;
    return 1;
}
static int is_nul(char c)
{
    return c == 0;
}
static int is_nul_or_space(char c)
{
    return c == 0 || c == ' ' || (c >= '\t' && c <= '\r');
}

static const char *class_of(const char *b, size_t n, int missing, const char *old, const char *new)
{
    size_t lo = old ? strlen(old) : 0;
    size_t ln = strlen(new);
    if (missing)
        return "missing";
    if (n == 0)
        return "empty";
    if (n == ln && memcmp(b, new, ln) == 0)
        return "new";
    if (old && n == lo && memcmp(b, old, lo) == 0)
        return "old";
    if (only(b, n, is_nul))
        return "nuls";
    if (n > ln && memcmp(b, new, ln) == 0 && only(b + ln, n - ln, is_nul))
        return "new+nuls";
    if (old && n > lo && memcmp(b, old, lo) == 0 && only(b + lo, n - lo, is_nul))
        return "old+nuls";
    if (old && n == lo && lo > ln && memcmp(b, new, ln) == 0 &&
        memcmp(b + ln, old + ln, lo - ln) == 0)
        return "new-over-old";
    return "other";
}

static void print_bytes(const char *b, size_t n)
{
    putchar('"');
    for (size_t i = 0; i < n && i < 80; i++) {
        unsigned char c = (unsigned char)b[i];
        if (c == '\n')
            fputs("\\n", stdout);
        else if (c == 0)
            fputs("\\0", stdout);
        else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            printf("\\x%02x", c);
        else
            putchar(c);
    }
    printf("\"%s (%zu bytes)", n > 80 ? "..." : "", n);
}

static int classify(const char *dir, const char *expect, const char *cut, int must_new)
{
    FILE *e = fopen(expect, "r");
    if (!e)
        die(expect);
    char name[256];
    char oldv[32];
    char newv[32];
    char path[4096];
    char buf[65536];
    int failed = 0;
    while (fscanf(e, "%255s %31s %31s", name, oldv, newv) == 3) {
        char oldline[34];
        char newline[34];
        int has_old = strcmp(oldv, "-") != 0;
        snprintf(oldline, sizeof oldline, "%s\n", oldv);
        snprintf(newline, sizeof newline, "%s\n", newv);
        snprintf(path, sizeof path, "%s/%s", dir, name);
        size_t n = 0;
        int missing = 0;
        int fd = open(path, O_RDONLY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            missing = 1;
        } else if (fd < 0) {
            die(path);
        } else {
            ssize_t got;
            while (n < sizeof buf && (got = read(fd, buf + n, sizeof buf - n)) > 0)
                n += (size_t)got;
            close(fd);
        }
        const char *c = class_of(buf, n, missing, has_old ? oldline : NULL, newline);
        printf("class %s %s\n", c, name);

        long long v = 0;
        int found = first_integer(buf, n, &v);
        const char *why = NULL;
        if (found == 2)
            why = "its first integer is out of range";
        else if (found == 0 && !only(buf, n, is_nul_or_space))
            why = "it holds no integer, yet more than NULs";
        else if (found == 1 && v != strtoll(newv, NULL, 10) &&
                 (!has_old || v != strtoll(oldv, NULL, 10)))
            why = "its first integer is neither its old value nor its new one";
        else if (must_new && has_old && strcmp(c, "new") != 0)
            why = "rewritten, not new, though casegen had exited 0";
        if (why) {
            printf("FAIL %s at %s: %s (%s): ", name, cut, why, c);
            print_bytes(buf, n);
            printf(", old %s, new %s\n", has_old ? oldv : "none", newv);
            failed = 1;
        }
    }
    fclose(e);
    return failed;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "scan") == 0)
        return scan(argv[2], number(argv[3]), number(argv[4]));
    if (argc == 7 && strcmp(argv[1], "apply") == 0)
        return apply(argv[2], number(argv[3]), number(argv[4]), number(argv[5]), argv[6]);
    if (argc == 6 && strcmp(argv[1], "classify") == 0)
        return classify(argv[2], argv[3], argv[4], strcmp(argv[5], "1") == 0);
    fprintf(stderr,
            "usage: logdisk serve IMAGE LOG MOUNTPOINT | scan LOG START END |"
            " apply LOG START N SEED IMAGE | classify DIR EXPECT CUT MUSTNEW\n");
    return 2;
}
