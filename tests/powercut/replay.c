/* logdisk scan and logdisk apply: a log's records counted, and replayed on
 * a copy of an image, cut where the test says (logdisk.h). */
#define _GNU_SOURCE /* NOLINT: fallocate, FALLOC_FL_* */
#include "log.h"
#include "logdisk.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

int scan(const char *log, uint64_t start, uint64_t end)
{
    FILE *f = open_log(log, start);
    struct record r;
    char *data = NULL;
    size_t cap = 0;
    uint64_t pos = start;
    uint64_t n = 0;
    /* The number printed is the flush's place among all records, not among the flushes: write,
       write, flush, zero gives "flush 2" and "records 4", and apply with N = 3 replays up to and
       including that flush. */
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

/* The state must not be 0, since shifts and xors of 0 leave it at 0; apply draws only when the
   seed is not 0. */
static uint64_t next_random(uint64_t *state)
{
    /* xorshift64*: the same drops for the same seed on every machine. */
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * UINT64_C(2685821657736338717);
}

int apply(const char *log, uint64_t start, uint64_t n, uint64_t seed, const char *image)
{
    FILE *f = open_log(log, start);
    struct record r;
    char *data = NULL;
    size_t cap = 0;
    uint64_t pos = start;
    uint64_t i;
    uint64_t last_flush = 0; /* the records before it are kept */
    /* This first pass changes nothing: it checks that N records exist before the image is opened,
       and finds where the last flush ends. For write, flush, write, zero that is 2, so records 2
       and 3 may be dropped. */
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
        /* A number is drawn only for a record that may be dropped, and its top bit, set in half of
           the draws, decides. */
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
