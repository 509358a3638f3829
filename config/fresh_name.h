// Fresh names, the same on every system: the names a save gives the files it makes beside
// the target, which nobody can guess in advance, and how a name a killed save left is told
// from every other. Each file edge makes the files with its own calls (fresh_file.h on
// POSIX, file_ops_windows.cpp on Windows) and gives its system's random numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The fresh files of a save are "<target>.new-" and this many random letters and digits.
inline constexpr const char* FreshInfix = ".new-";
inline constexpr size_t FreshLetters = 6;

// A lock is made complete under "<target>.lock-" and random letters, then given its name.
inline constexpr const char* FreshLockInfix = ".lock-";

// A name that is taken already is passed over for another this many times before a save
// gives up: nothing but a folder filled on purpose takes that many.
inline constexpr int MaxFreshTries = 100;

// The infix and random letters nobody can guess in advance: what a fresh name adds to the
// target's. Only making the file where no name is (O_EXCL, CREATE_NEW) makes it this run's.
std::string FreshSuffix(const char* infix = FreshInfix);

// A fresh name beside the target: base and a fresh suffix.
std::string FreshName(const std::string& base, const char* infix = FreshInfix);

// Whether a folder's entry has the form of a fresh name of base with that infix, as one a
// killed save left has.
bool IsFreshName(std::string_view base, const char* infix, std::string_view entry);

// Each edge's own: count bytes from the system's random numbers, or false where it has none
// to give yet (early at boot).
bool SystemRandomBytes(unsigned char* bytes, size_t count);

// Each edge's own: a number from the clock and the process, which makes the letters where
// the system gives no random numbers. A name from it is still tried where no name is, so a
// guess costs an attacker nothing but the save a retry.
unsigned long long ClockAndProcess();
