#include "syntax/names.h"

#include <algorithm>

namespace vantel {

namespace {

// A type rather than a function pointer, so that the sort calls it inline.
struct Before {
  bool operator()(const NamePlace& a, const NamePlace& b) const {
    int order = a.name.compare(b.name);
    if (order != 0) return order < 0;
    if (a.raw != b.raw) return b.raw;
    return a.place < b.place;
  }
};

}  // namespace

void sort_names(std::vector<NamePlace>& table) { std::sort(table.begin(), table.end(), Before()); }

size_t find_name(const std::vector<NamePlace>& table, const NamePlace& key) {
  return static_cast<size_t>(std::lower_bound(table.begin(), table.end(), key, Before()) - table.begin());
}

bool has_name(const std::vector<NamePlace>& table, const NamePlace& key) {
  size_t at = find_name(table, NamePlace{key.name, key.raw, 0});
  return at < table.size() && same_name(table[at], key);
}

}  // namespace vantel
