// Sorted tables of names: each name with its place in a list, sorted by name
// and then by place, finds a name, or the repeats of one, without a hash
// table. One sort of plain entries serves every table, where sorting strings
// or pairs of them would compile a sort for each type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel {

struct NamePlace {
  std::string_view name;
  size_t place;
};

// Sorts by name, then by place.
void sort_names(std::vector<NamePlace>& table);
// The table of `names`, each with its index. It views the strings: `names`
// must stay as it is while the table is used.
std::vector<NamePlace> sorted_names(const std::vector<std::string>& names);
// In a sorted table, the index of the first entry that is not before
// (`name`, `place`); table.size() when every entry is.
size_t find_name(const std::vector<NamePlace>& table, std::string_view name, size_t place = 0);
// True when the sorted table holds `name`.
bool has_name(const std::vector<NamePlace>& table, std::string_view name);

}  // namespace vantel
