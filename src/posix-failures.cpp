// Failures that only the end of the run can tell, kept until it asks.
#include "posix-failures.h"

#include <cstddef>
#include <cstring>

namespace platform::posix {

namespace {

// As many as a run names; any beyond are told as failures of no file in
// particular.
constexpr std::size_t named_max = 64;

struct failed_file {
    case_name name;
    int err;
};

struct failures {
    failed_file named[named_max];
    std::size_t count;
    std::size_t told;
    int deferred;
};

failures kept{};

} // namespace

void forget_failures()
{
    kept = failures{};
}

void fail_file(const char *name, int err)
{
    for (std::size_t i = 0; i < kept.count; ++i)
        if (std::strcmp(kept.named[i].name.text, name) == 0)
            return; // its first failure is told
    if (kept.count == named_max) {
        defer_error(err);
        return;
    }
    kept.named[kept.count++] = {name_of(name), err};
}

void defer_error(int err)
{
    if (kept.deferred == 0)
        kept.deferred = err;
}

int take_deferred_error()
{
    const int err = kept.deferred;
    kept.deferred = 0;
    return err;
}

bool next_failed(const char *&name, int &err)
{
    if (kept.told == kept.count)
        return false;
    const failed_file &f = kept.named[kept.told++];
    name = f.name.text;
    err = f.err;
    return true;
}

} // namespace platform::posix
