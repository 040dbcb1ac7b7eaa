// One case file on POSIX systems, from its open to its close.
#pragma once

#include "platform.h"

#include <cstddef>

namespace platform::posix {

// Forgets what an earlier run met.
void start_cases();

// platform::write_file(): writes the case file `name` to hold the `len`
// bytes of `line`, through descriptor 1, which must be free.
platform::outcome write_case(const char *name, const char *line, std::size_t len);

} // namespace platform::posix
