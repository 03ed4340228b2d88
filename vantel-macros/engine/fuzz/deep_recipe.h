// What the deep target and its seed writer share: the hash that puts each
// recipe in a budget class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantel::fuzz {

// Budgets of constructs in all, by class: the generated text stays below its
// budget, so that a run is bounded by the input's recipe.
constexpr size_t kSmallBudget = 24;
constexpr size_t kPastGuardBudget = 6000;  // the depth guard allows 2000 levels
constexpr size_t kLongestBudget = 70000;
// One recipe in this many is in the class.
constexpr uint64_t kPastGuardEvery = 256;
constexpr uint64_t kLongestEvery = 4096;

// FNV-1a: a mutation of any byte moves the recipe to a random class.
inline uint64_t recipe_hash(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

inline size_t budget_for(uint64_t hash) {
  if (hash % kLongestEvery == 0) return kLongestBudget;
  if (hash % kPastGuardEvery == 0) return kPastGuardBudget;
  return kSmallBudget;
}

// Whether a recipe runs from a thread with a small stack: one in 16.
inline bool on_small_stack(uint64_t hash) { return (hash >> 32) % 16 == 0; }

}  // namespace vantel::fuzz
