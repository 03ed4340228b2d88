#include "syntax/names.h"

#include <algorithm>

namespace vantel {

namespace {

bool before(const NamePlace& a, const NamePlace& b) {
  int order = a.name.compare(b.name);
  return order < 0 || (order == 0 && a.place < b.place);
}

}  // namespace

void sort_names(std::vector<NamePlace>& table) { std::sort(table.begin(), table.end(), before); }

std::vector<NamePlace> sorted_names(const std::vector<std::string>& names) {
  std::vector<NamePlace> table;
  table.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) table.push_back(NamePlace{names[i], i});
  sort_names(table);
  return table;
}

size_t find_name(const std::vector<NamePlace>& table, std::string_view name, size_t place) {
  const NamePlace key{name, place};
  return static_cast<size_t>(std::lower_bound(table.begin(), table.end(), key, before) - table.begin());
}

bool has_name(const std::vector<NamePlace>& table, std::string_view name) {
  size_t at = find_name(table, name);
  return at < table.size() && table[at].name == name;
}

}  // namespace vantel
