#include "expand/span.h"

#include <string>
#include <unordered_set>

#include "expand/params.h"
#include "expand/path_text.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"

namespace vantel {

namespace {

// Identifiers are the same name when their texts and rawness agree; the key
// of that name in a hash table.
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
  // From the last rename back: rename i ends where the first later rename
  // that matches its result ends, or at its result when none does.
  std::unordered_map<std::string, size_t> first_from;  // key -> first index among those seen
  std::vector<const TokenTree*> ends(renames.size());
  for (size_t i = renames.size(); i-- > 0;) {
    auto next = first_from.find(ident_key(renames[i].second));
    ends[i] = next == first_from.end() ? &renames[i].second : ends[next->second];
    first_from[ident_key(renames[i].first)] = i;
  }
  ident_results_.clear();
  for (const auto& [key, i] : first_from) ident_results_.emplace(key, *ends[i]);
}

void IdentAndTypesRenamer::visit_ident(TokenTree& ident) {
  auto result = ident_results_.find(ident_key(ident));
  if (result != ident_results_.end()) ident = result->second;
}

TokenStream gen_span(const Node& sig, const Node* self_type, InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name) {
  std::vector<ParamEntry> entries = param_entries(sig, self_type);

  // Every skipped name must be a parameter; the first one that is not becomes
  // the only error, at that name.
  std::unordered_set<std::string> field_names;
  for (const ParamEntry& e : entries) field_names.insert(ident_key(e.field_name));
  for (const TokenTree& skipped : args.skips.idents) {
    if (!field_names.count(ident_key(skipped))) return skip_error(skipped);
  }

  TokenStream target = args.target();

  // Skipped parameters, and those a custom field of the same single name replaces.
  std::unordered_set<std::string> dropped_names;
  for (const TokenTree& skipped : args.skips.idents) dropped_names.insert(ident_key(skipped));
  if (args.fields) {
    for (const Field& f : args.fields->entries)
      if (f.single_ident()) dropped_names.insert(ident_key(f.first_ident()));
  }
  auto dropped = [&](const ParamEntry& e) { return args.skip_all || dropped_names.count(ident_key(e.field_name)); };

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

