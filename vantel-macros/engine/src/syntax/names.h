// Sorted tables of names: each name with its place in a list, sorted by name
// and then by place, finds a name, or the repeats of one, without a hash
// table. One sort of plain entries serves every table, where sorting strings
// or pairs of them would compile a sort for each type. The entries view
// their texts, which must stay where they are while the table is used.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantel {

struct NamePlace {
  std::string_view name;
  // A raw identifier (`r#name`), a name apart from the plain one.
  bool raw;
  size_t place;
};

// Both the same name: texts and rawness agree.
inline bool same_name(const NamePlace& a, const NamePlace& b) { return a.raw == b.raw && a.name == b.name; }
// Sorts by name (text, then rawness), then by place.
void sort_names(std::vector<NamePlace>& table);
// In a sorted table, the index of the first entry that is not before `key`;
// table.size() when every entry is.
size_t find_name(const std::vector<NamePlace>& table, const NamePlace& key);
// True when the sorted table holds the name of `key`, at any place.
bool has_name(const std::vector<NamePlace>& table, const NamePlace& key);

}  // namespace vantel
