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

// Also marks the function rarely called, so that its callers' code is laid
// out for the other path (failure paths built out of line).
#if defined(__GNUC__) || defined(__clang__)
#define VANTEL_COLD __attribute__((cold, noinline))
#else
#define VANTEL_COLD VANTEL_NOINLINE
#endif
