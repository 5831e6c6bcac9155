// Random bytes from the system's CSPRNG (getrandom), for secrets, nonces and cipher headers.
// There is no weaker fallback: when the system cannot give them, the caller hears it and the
// failure is logged. Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Fills `length` bytes of `data`. False (logged, the bytes unspecified) when the system's
// randomness failed; short reads and interruptions are retried.
bool FillRandomBytes(void* data, size_t length);

// `bytes` random bytes as 2 * `bytes` lower-case hexadecimal digits; empty when
// FillRandomBytes failed.
std::string RandomHex(size_t bytes);

// The system call behind FillRandomBytes, replaceable by tests (null restores getrandom). Set
// before other threads draw.
using RandomReadFn = ssize_t (*)(void* data, size_t length, unsigned flags);
void SetRandomReadForTesting(RandomReadFn read);
