/* Writing and reading the records of logdisk's log (log.h). */
#define _POSIX_C_SOURCE 200809L /* NOLINT: writev, fseeko */
#include "log.h"

#include "logdisk.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/uio.h>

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
        /* The count covers both buffers together, so those written whole are passed over first.
           With a 16-byte header and 8 bytes of data, a return of 20 drops the header and moves the
           data's start on by the 4 left. */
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

int log_record(int fd, uint32_t type, uint64_t off, const void *data, uint32_t len)
{
    struct record r = {type, len, off};
    /* Without data there is one buffer: the LEN of a zero record is only a range, and no bytes
       follow its header. */
    struct iovec iov[2] = {{&r, sizeof r}, {(void *)data, data ? len : 0}};
    return write_all(fd, iov, data ? 2 : 1);
}

FILE *open_log(const char *log, uint64_t start)
{
    FILE *f = fopen(log, "rb");
    if (!f)
        die(log);
    if (fseeko(f, (off_t)start, SEEK_SET) != 0)
        die("fseeko");
    return f;
}

int read_record(FILE *f, uint64_t *pos, uint64_t limit, struct record *r, char **data, size_t *cap)
{
    if (*pos + sizeof *r > limit || fread(r, sizeof *r, 1, f) != 1)
        return 0;
    uint32_t len = r->type == REC_WRITE ? r->len : 0;
    /* *pos moves only once a record is read whole, so after a 0 it still marks where the unread
       record starts. */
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
    /* fread of a zero-sized item returns 0, which would pass for the end of the log, so a write of
       no bytes skips it. */
    if (len && fread(*data, len, 1, f) != 1)
        return 0;
    *pos += sizeof *r + len;
    return 1;
}
