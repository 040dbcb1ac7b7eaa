/* logdisk's commands, one a file, and how they give up. */
#ifndef LOGDISK_LOGDISK_H
#define LOGDISK_LOGDISK_H

#include <stdint.h>

/* perror(WHAT), then exit status 2: the helper could not do its work.
 * GCC's noreturn, not C11's _Noreturn: cppcheck knows only the first. */
void die(const char *what) __attribute__((noreturn));

/* logdisk serve IMAGE LOG MOUNTPOINT (serve.c)
 *     A FUSE file system in the foreground with one file, MOUNTPOINT/disk,
 *     backed by IMAGE. Each WRITE is applied to IMAGE and appended to LOG
 *     (offset, length, data), each zeroing fallocate (a loop device's
 *     discard or write-zeroes) as a zero record, and each FSYNC as a flush
 *     marker, in the order they arrive. Single-threaded and direct I/O, so
 *     a request is in LOG before the kernel sees it done: a loop device
 *     on MOUNTPOINT/disk acknowledges nothing the log does not hold, and
 *     its cache flush (REQ_PREFLUSH) is an FSYNC of the file. */
int serve(const char *image, const char *log, const char *mountpoint);

/* logdisk scan LOG START END (replay.c)
 *     The records wholly inside bytes [START, END) of LOG: a line
 *     "flush I" for each flush marker (I counted from 0 at START), then
 *     "records N". */
int scan(const char *log, uint64_t start, uint64_t end);

/* logdisk apply LOG START N SEED IMAGE (replay.c)
 *     Applies the first N records from byte START of LOG to IMAGE. With a
 *     SEED other than 0, each write after the last flush among them is
 *     dropped or kept at random (an even chance, repeatable for a SEED):
 *     a disk may lose any write it was not told to flush. */
int apply(const char *log, uint64_t start, uint64_t n, uint64_t seed, const char *image);

/* logdisk classify DIR EXPECT CUT MUSTNEW (classify.c)
 *     Reads the case files EXPECT names (lines "NAME OLD NEW", OLD "-" for
 *     a file the run created) in DIR and prints "class C NAME" for each,
 *     C one of new old empty missing nuls new+nuls old+nuls new-over-old
 *     other. A file whose first integer is neither OLD nor NEW, or that
 *     has none but holds more than NULs and white space, gets a line
 *     "FAIL" with CUT and its bytes; so does, when MUSTNEW is 1, a
 *     rewritten file (OLD given) that is not new. Exit status 1 after a
 *     FAIL line. */
int classify(const char *dir, const char *expect, const char *cut, int must_new);

#endif
