// Durability on POSIX systems: how a rewritten case file reaches the
// storage, by its file system, before a run exits 0. One implementation for
// Linux (durability-linux.cpp), whose journalled ext4 takes batches, and one
// for the other systems (durability-portable.cpp), which sync each file.
//
// A file that grows must have its new size on the storage before any byte
// of its new line, and a file that shrinks its new line before its cut:
// otherwise a power cut could leave a number that is neither its old value
// nor its new one (`92` of `9223372036854775806`, its new line under its old
// size). The case file (posix-casefile.cpp) extends and cuts; this room
// orders the syncs.
#pragma once

#include <cstddef>

#include <sys/stat.h>

namespace platform::posix {

enum class sync_kind {
    none, // memory only (tmpfs, ramfs): nothing to reach
    // ext4: the files' write-out started a batch at a time and waited for
    // a batch later, then one fsync at the end. A journal commit holds every
    // earlier transaction (each file's size and mtime) and ends with the
    // device's cache flush, so once every file's data is written, one
    // commit makes them all durable. POSIX does not promise this; ext4's
    // journal does. (ext2, and ext4 made without a journal, share ext4's
    // type number and are taken as journalled too: see DESIGN.md.)
    journalled,
    // Any other file system, FUSE included, whose daemon only a file's own
    // sync reaches: an fdatasync of each rewritten file before its close.
    each,
};

// Forgets every file of an earlier run.
void start_durability();

// How the file open on `fd`, of device `dev`, reaches the storage: asked
// of the system once per device.
sync_kind sync_of(int fd, dev_t dev);

// One file's own sync: its data, and the size that reaches it, on the
// storage itself. False, with errno set, on a failure.
bool sync_each(int fd);

// The file's data and metadata on the storage; on a journalled file system
// a commit of the journal up to the file's last change.
bool sync_all(int fd);

// Makes the completed file on descriptor 1, of kind `kind` on device `dev`,
// durable now, or keeps a descriptor of it for a write-out the run waits for
// later (a failure there names the file, `name`). False, with errno set, on
// a failure.
bool make_durable(sync_kind kind, dev_t dev, const char *name);

// The grown file on descriptor 1 (`s` its status, extended from `old_size`
// to the `len` bytes of `line`) on a journalled file system: moved off
// descriptor 1 to wait for a commit of its size, after which write_grown()
// writes its line. False, leaving it on descriptor 1, when no descriptor is
// to be had.
bool wait_for_commit(const struct stat &s, off_t old_size, const char *line, std::size_t len,
                     const char *name);

// Writes the lines of the grown files waiting for their commit, once it is
// made; each is then kept like any rewritten file. Called inside a file's
// window or where the run ends by a signal.
void write_grown();

// Whether the file of status `s` waits for its line.
bool is_growing(const struct stat &s);

// Once write_grown() has written the lines still waiting (inside a window):
// every kept file's write-out waited for and committed. 0, or the first
// errno of a failure of no file in particular; the files that failed are
// told by next_failed() (posix-failures.h).
int finish_durability();

} // namespace platform::posix
