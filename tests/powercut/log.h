/* The log logdisk keeps of what reached its disk: records in the order
 * they came, each this header, then LEN bytes of data for a write. */
#ifndef LOGDISK_LOG_H
#define LOGDISK_LOG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum { REC_WRITE = 'W', REC_ZERO = 'Z', REC_FLUSH = 'F' };

/* A write: LEN bytes at OFF. A zero record: LEN bytes at OFF that read as
 * zeros from then on. A flush marker: the disk's cache flushed. */
struct record {
    uint32_t type;
    uint32_t len;
    uint64_t off;
};

/* Appends a record to the log open on FD, with DATA (LEN bytes) for a
 * write, NULL for the others. Returns 0, or -1 with errno set. */
int log_record(int fd, uint32_t type, uint64_t off, const void *data, uint32_t len);

/* The log at LOG opened for reading from byte START; exits on failure. */
FILE *open_log(const char *log, uint64_t start);

/* Reads one record's header (and its data into *data, grown as needed).
 * Returns 0 at a clean end, or at a record that does not fit before LIMIT
 * (one written while the log was read), 1 when a record was read. Exits
 * on a record of no known type. */
int read_record(FILE *f, uint64_t *pos, uint64_t limit, struct record *r, char **data, size_t *cap);

#endif
