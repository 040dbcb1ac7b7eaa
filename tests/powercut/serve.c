/* logdisk serve: the FUSE file system with one file, the disk, that logs
 * every write, zeroing and flush before it answers (logdisk.h). */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE /* NOLINT: fallocate, FALLOC_FL_* */
#include "log.h"
#include "logdisk.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* serve opens both descriptors before fuse_main runs, and the callbacks share them from then on. */
static int image_fd = -1;
static int log_fd = -1;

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
    /* An offset of 0 passed to fill hands over the whole listing in one call, which is why OFF can
       be ignored. */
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
    /* pread may return less than asked, and with direct I/O a short answer reaches the reader as a
       short read, so the loop goes on until SIZE bytes or the image's end. */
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
        /* A return of 0 counts as a failure too: going on would repeat the same call with nothing
           gained. */
        if (put <= 0)
            return -EIO;
        done += (size_t)put;
    }
    /* The record is logged only once all SIZE bytes are in the image, and the answer waits for
       both. */
    if (log_record(log_fd, REC_WRITE, (uint64_t)off, buf, (uint32_t)size) != 0)
        return -EIO;
    return (int)size;
}

static int disk_fsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    (void)path;
    (void)datasync;
    (void)fi;
    /* Only the marker is written here; the image is not synced. apply takes the last marker as the
       point before which no record is dropped. */
    return log_record(log_fd, REC_FLUSH, 0, NULL, 0) == 0 ? 0 : -EIO;
}

/* A loop device turns discard and write-zeroes into these; either leaves
 * zeros here (what a discarded block reads as is the drive's choice). */
static int disk_fallocate(const char *path, int mode, off_t off, off_t len,
                          struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    const int zeroing = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE | 0x80 /* WRITE_ZEROES */;
    /* KEEP_SIZE is required, so a request cannot change the disk's size. Plain preallocation (mode
       0) is refused as well, since it zeroes nothing. */
    if (!(mode & zeroing) || !(mode & FALLOC_FL_KEEP_SIZE))
        return -EOPNOTSUPP;
    /* Whichever zeroing mode was asked for, a hole is punched: the same call apply makes for a
       zero record, so image and replay agree. */
    if (fallocate(image_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len) != 0)
        return -errno;
    if (log_record(log_fd, REC_ZERO, (uint64_t)off, NULL, (uint32_t)len) != 0)
        return -EIO;
    return 0;
}

static void *disk_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    cfg->direct_io = 1;
    return NULL;
}

int serve(const char *image, const char *log, const char *mountpoint)
{
    image_fd = open(image, O_RDWR);
    if (image_fd < 0)
        die(image);
    /* O_TRUNC empties the log at each start, so byte positions in it count from this run; O_APPEND
       puts each record at the end. */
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
    /* The 6 leaves out the closing NULL. The call serves requests until the file system is
       unmounted or a signal ends it, and its result becomes the exit status. */
    return fuse_main(6, argv, &ops, NULL);
}
