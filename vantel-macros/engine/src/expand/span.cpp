#include "expand/span.h"

#include <string>

#include "expand/params.h"
#include "expand/path_text.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"
#include "syntax/names.h"

namespace vantel {

namespace {

// Identifiers are the same name when their texts and rawness agree; the key
// of that name in a sorted table.
std::string ident_key(const TokenTree& ident) { return (ident.raw ? "r#" : "") + ident.text; }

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
  // The renames' keys with their places, sorted by key and then by place.
  rename_keys_.clear();
  rename_keys_.reserve(renames.size());
  for (const auto& rename : renames) rename_keys_.push_back(ident_key(rename.first));
  const std::vector<NamePlace> from = sorted_names(rename_keys_);
  // From the last rename back: rename i ends where the first later rename
  // that matches its result ends, or at its result when none does.
  std::vector<const TokenTree*> ends(renames.size());
  for (size_t i = renames.size(); i-- > 0;) {
    const std::string after = ident_key(renames[i].second);
    size_t next = find_name(from, after, i + 1);
    bool found = next < from.size() && from[next].name == after;
    ends[i] = found ? ends[from[next].place] : &renames[i].second;
  }
  // An identifier meets the first rename of its key.
  result_keys_.clear();
  results_.clear();
  for (size_t i = 0; i < from.size(); ++i) {
    if (i > 0 && from[i].name == from[i - 1].name) continue;
    result_keys_.push_back(NamePlace{from[i].name, results_.size()});
    results_.push_back(*ends[from[i].place]);
  }
}

void IdentAndTypesRenamer::visit_ident(TokenTree& ident) {
  const std::string key = ident_key(ident);
  size_t at = find_name(result_keys_, key);
  if (at < result_keys_.size() && result_keys_[at].name == key) ident = results_[result_keys_[at].place];
}

TokenStream gen_span(const Node& sig, const Node* self_type, InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name) {
  std::vector<ParamEntry> entries = param_entries(sig, self_type);

  // Every skipped name must be a parameter; the first one that is not becomes
  // the only error, at that name.
  std::vector<std::string> field_keys;
  field_keys.reserve(entries.size());
  for (const ParamEntry& e : entries) field_keys.push_back(ident_key(e.field_name));
  const std::vector<NamePlace> field_names = sorted_names(field_keys);
  for (const TokenTree& skipped : args.skips.idents) {
    if (!has_name(field_names, ident_key(skipped))) return skip_error(skipped);
  }

  TokenStream target = args.target();

  // Skipped parameters, and those a custom field of the same single name replaces.
  std::vector<std::string> dropped_keys;
  for (const TokenTree& skipped : args.skips.idents) dropped_keys.push_back(ident_key(skipped));
  if (args.fields) {
    for (const Field& f : args.fields->entries)
      if (f.single_ident()) dropped_keys.push_back(ident_key(f.first_ident()));
  }
  const std::vector<NamePlace> dropped_names = sorted_names(dropped_keys);
  auto dropped = [&](const ParamEntry& e) { return args.skip_all || has_name(dropped_names, ident_key(e.field_name)); };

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

