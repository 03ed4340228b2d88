// Compiler-specific attributes under one spelling for GCC, Clang and MSVC.
#pragma once

// Keeps a function out of its callers, so that its frame is not added to
// theirs.
#if defined(_MSC_VER) && !defined(__clang__)
#define VANTEL_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define VANTEL_NOINLINE __attribute__((noinline))
#else
#define VANTEL_NOINLINE
#endif
