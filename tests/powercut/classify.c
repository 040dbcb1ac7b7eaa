/* logdisk classify: what a cut left in each case file, and whether a
 * reader could take it for a value the file never held (logdisk.h). */
#define _POSIX_C_SOURCE 200809L /* NOLINT: O_NOFOLLOW */
#include "logdisk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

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
    /* A bare sign or leading NUL bytes count as no integer: NULs are not among the white space
       skipped above. */
    if (i >= n || b[i] < '0' || b[i] > '9')
        return 0;
    unsigned long long m = 0;
    /* The magnitude is built unsigned, so a negative number may go one higher than a positive one,
       up to that of INT64_MIN. */
    unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < n && b[i] >= '0' && b[i] <= '9'; i++) {
        unsigned d = (unsigned)(b[i] - '0');
        /* Tested before multiplying, so m never passes limit. For a positive number with m at
           922337203685477580, a next digit 7 still fits, while 8 lowers the quotient to
           922337203685477579 and returns 2. */
        if (m > (limit - d) / 10)
            return 2;
        m = m * 10 + d;
    }
    *v = negative ? (m == limit ? INT64_MIN : -(long long)m) : (long long)m;
    return 1;
}

/* True for n == 0, so an empty or missing file passes any such test. */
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

/* The first match wins, so the order matters: missing and empty are settled before any byte of b
   is looked at, and exact matches come before the padded forms. old is NULL when the file had no
   earlier value. */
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
    /* The new line written over the start of a longer old one, whose tail is still there: old
       "100\n" and new "5\n" give "5\n0\n". */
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
        /* Quotes and backslashes go out as hex, so an escape in the report can't be mistaken for
           bytes of the file. */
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

int classify(const char *dir, const char *expect, const char *cut, int must_new)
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
    /* The widths leave room for the terminating NUL in each buffer. Reading ends at the first
       entry without three fields. */
    while (fscanf(e, "%255s %31s %31s", name, oldv, newv) == 3) {
        char oldline[34];
        char newline[34];
        int has_old = strcmp(oldv, "-") != 0;
        snprintf(oldline, sizeof oldline, "%s\n", oldv);
        snprintf(newline, sizeof newline, "%s\n", newv);
        snprintf(path, sizeof path, "%s/%s", dir, name);
        size_t n = 0;
        int missing = 0;
        /* With O_NOFOLLOW a symbolic link at this name fails with an error other than ENOENT, so
           it isn't counted as missing. */
        int fd = open(path, O_RDONLY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            missing = 1;
        } else if (fd < 0) {
            die(path);
        } else {
            ssize_t got;
            /* read may return less than asked, hence the loop; at most the first 65536 bytes are
               judged. */
            while (n < sizeof buf && (got = read(fd, buf + n, sizeof buf - n)) > 0)
                n += (size_t)got;
            close(fd);
        }
        const char *c = class_of(buf, n, missing, has_old ? oldline : NULL, newline);
        printf("class %s %s\n", c, name);

        /* Missing, empty and all-NUL files pass here, as no value can be read from them. With old
           100 and new 5, a file cut to "10" fails, since 10 is neither. */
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
