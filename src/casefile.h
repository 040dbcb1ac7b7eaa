// The case files: their names, the answer, and writing one.
#pragma once

// (value + 1) / 2 truncated toward zero, without overflowing at the top.
long long answer(long long value);

// Builds the name ".<n><suffix>" for case n (n > 0) in `buf`, which has room
// for 25 characters.
void name(char *buf, long long n, const char *suffix);

// Writes `value` into the file `name` and completes it, or reports why not.
bool emit(const char *name, long long value);
