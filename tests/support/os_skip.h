// Marks a test that needs what only POSIX has (FIFOs, symbolic links, flock,
// a shell's ulimit, /proc): on other systems it is reported as skipped.
//
//   TEST(Dos, FindSkipsFifos) { VT_POSIX_ONLY("mkfifo"); ... }
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define VT_POSIX_ONLY(what) GTEST_SKIP() << "POSIX only: " << (what)
#else
#define VT_POSIX_ONLY(what) static_cast<void>(what)
#endif
