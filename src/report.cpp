// Reports on standard error and the quoting of outside bytes in them.
#include "report.h"

#include <cstdio>

bool report(const char *what, const char *why, const char *found)
{
    // Nothing is left to tell if standard error itself fails; the exit status still does.
    (void)std::fprintf(stderr, "casegen: %s: %s%s%s\n", what, why, *found != '\0' ? ": " : "",
                       found);
    return false;
}

void quote(const unsigned char *bytes, std::size_t count, quoted &text)
{
    std::size_t len = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < count && i < quoted_bytes; ++i) {
        const unsigned char b = bytes[i];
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
    if (count > quoted_bytes)
        (void)std::snprintf(text + len, sizeof text - len, "...");
}
