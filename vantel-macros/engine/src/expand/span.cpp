#include "expand/span.h"

#include <string>

#include "expand/params.h"
#include "expand/path_text.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"
#include "syntax/names.h"

namespace vantel {

namespace {

// An identifier's name in a table (names.h), viewing the token's text:
// identifiers are the same name when their texts and rawness agree.
NamePlace name_of(const TokenTree& ident, size_t place = 0) { return NamePlace{ident.text.view(), ident.raw, place}; }

TokenStream skip_error(const TokenTree& name) {
  TokenBuilder b(name.span);
  b.ident("compile_error").punct("!").open(Delim::Paren).str("attempting to skip non-existent parameter").close();
  return b.finish();
}

}  // namespace

void IdentAndTypesRenamer::visit_type(Node& node) {
  for (const auto& [text, replacement] : type_renames) {
    if (node.is(NodeKind::TypePath) && path_to_string(node) == text) node = replacement;
  }
}

void IdentAndTypesRenamer::set_ident_renames(const std::vector<std::pair<TokenTree, TokenTree>>& renames) {
  // The renames' names with their places, sorted by name and then by place.
  rename_from_.clear();
  rename_from_.reserve(renames.size());
  for (const auto& rename : renames) rename_from_.push_back(rename.first);
  std::vector<NamePlace> from;
  from.reserve(renames.size());
  for (size_t i = 0; i < rename_from_.size(); ++i) from.push_back(name_of(rename_from_[i], i));
  sort_names(from);
  // From the last rename back: rename i ends where the first later rename
  // that matches its result ends, or at its result when none does.
  std::vector<const TokenTree*> ends(renames.size());
  for (size_t i = renames.size(); i-- > 0;) {
    const NamePlace after = name_of(renames[i].second, i + 1);
    size_t next = find_name(from, after);
    bool found = next < from.size() && same_name(from[next], after);
    ends[i] = found ? ends[from[next].place] : &renames[i].second;
  }
  // An identifier meets the first rename of its key.
  result_keys_.clear();
  results_.clear();
  result_keys_.reserve(from.size());
  results_.reserve(from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    if (i > 0 && same_name(from[i], from[i - 1])) continue;
    result_keys_.push_back(NamePlace{from[i].name, from[i].raw, results_.size()});
    results_.push_back(*ends[from[i].place]);
  }
}

void IdentAndTypesRenamer::visit_ident(TokenTree& ident) {
  const NamePlace key = name_of(ident);
  size_t at = find_name(result_keys_, key);
  if (at < result_keys_.size() && same_name(result_keys_[at], key)) ident = results_[result_keys_[at].place];
}

TokenStream gen_span(const Node& sig, const Node* self_type, InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name) {
  std::vector<ParamEntry> entries = param_entries(sig, self_type);

  // Every skipped name must be a parameter; the first one that is not becomes
  // the only error, at that name.
  std::vector<NamePlace> field_names;
  field_names.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) field_names.push_back(name_of(entries[i].field_name, i));
  sort_names(field_names);
  for (const TokenTree& skipped : args.skips.idents) {
    if (!has_name(field_names, name_of(skipped))) return skip_error(skipped);
  }

  TokenStream target = args.target();

  // Skipped parameters, and those a custom field of the same single name replaces.
  std::vector<NamePlace> dropped_names;
  dropped_names.reserve(args.skips.idents.size() + (args.fields ? args.fields->entries.size() : 0));
  for (const TokenTree& skipped : args.skips.idents) dropped_names.push_back(name_of(skipped));
  if (args.fields) {
    for (const Field& f : args.fields->entries)
      if (f.single_ident()) dropped_names.push_back(name_of(f.first_ident()));
  }
  sort_names(dropped_names);
  auto dropped = [&](const ParamEntry& e) { return args.skip_all || has_name(dropped_names, name_of(e.field_name)); };

  if (args.fields) {
    IdentAndTypesRenamer renamer;
    if (self_type) renamer.type_renames.emplace_back("Self", *self_type);
    std::vector<std::pair<TokenTree, TokenTree>> renames;
    for (const ParamEntry& e : entries) renames.emplace_back(e.field_name, e.binding);
    renamer.set_ident_renames(renames);
    for (Field& f : args.fields->entries)
      if (f.value) renamer.visit(*f.value);
  }

  TokenBuilder b;
  b.punct("::").ident("vantel").punct("::").ident("span").punct("!").open(Delim::Paren);
  b.ident("target").punct(":").append(target).punct(",");
  if (args.parent) b.ident("parent").punct(":").append(to_tokens_with_visible_groups(*args.parent)).punct(",");
  level.to_tokens(b);
  b.punct(",");
  b.append(span_name).punct(",");
  for (const ParamEntry& e : entries) {
    if (dropped(e)) continue;
    e.to_tokens(b);
    b.punct(",");
  }
  if (args.fields) args.fields->to_tokens(b);
  b.close();
  return b.finish();
}

}  // namespace vantel

