#include "expand/span.h"

#include "expand/params.h"
#include "expand/path_text.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"

namespace vantel {

namespace {

bool same_ident(const TokenTree& a, const TokenTree& b) { return a.raw == b.raw && a.text == b.text; }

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

void IdentAndTypesRenamer::visit_ident(TokenTree& ident) {
  for (const auto& [from, to] : ident_renames) {
    if (same_ident(ident, from)) ident = to;
  }
}

TokenStream gen_span(const Node& sig, const Node* self_type, InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name) {
  std::vector<ParamEntry> entries = param_entries(sig, self_type);

  // Every skipped name must be a parameter; the first one that is not becomes
  // the only error, at that name.
  for (const TokenTree& skipped : args.skips.idents) {
    bool found = false;
    for (const ParamEntry& e : entries) found = found || same_ident(e.field_name, skipped);
    if (!found) return skip_error(skipped);
  }

  TokenStream target = args.target();

  auto dropped = [&](const ParamEntry& e) {
    if (args.skip_all) return true;
    for (const TokenTree& skipped : args.skips.idents)
      if (same_ident(skipped, e.field_name)) return true;
    if (args.fields) {
      for (const Field& f : args.fields->entries)
        if (f.single_ident() && same_ident(f.first_ident(), e.field_name)) return true;
    }
    return false;
  };

  if (args.fields) {
    IdentAndTypesRenamer renamer;
    if (self_type) renamer.type_renames.emplace_back("Self", *self_type);
    for (const ParamEntry& e : entries) renamer.ident_renames.emplace_back(e.field_name, e.binding);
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

