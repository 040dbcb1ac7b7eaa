/* logdisk: a disk that remembers what reached it, for the power-cut replay
 * test (tests/powercut-test.sh). This is its command line; logdisk.h tells
 * what each command does, and the files beside it do it:
 *
 *   log.h, log.c   the log's records: their format, writing, reading
 *   serve.c        the FUSE file system that serves the disk and logs
 *   replay.c       scan and apply: a log read, and replayed on an image
 *   classify.c     what a cut left in each case file
 */
#include "logdisk.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void die(const char *what)
{
    perror(what);
    exit(2);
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
