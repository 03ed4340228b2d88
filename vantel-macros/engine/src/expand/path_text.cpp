/*
 * Turns a path's syntax tree into plain text by reading only the identifier of each segment, so
 * generic arguments never reach the result.
 */
#include "expand/path_text.h"

namespace vantel {

namespace {

const Node* path_part(const Node& n) { return n.is(NodeKind::Path) ? &n : n.child(Role::Path); }

}  // namespace

std::string ident_to_string(const TokenTree& ident) { return ident.raw ? "r#" + ident.text : ident.text.str(); }

std::string path_to_string(const Node& node) {
  const Node* path = path_part(node);
  // A node without a path part gives an empty string.
  if (!path) return std::string();
  std::string out;
  bool first = true;
  for (const Node* seg : path->children(Role::Segment)) {
    const TokenTree* name = seg->ident();
    // Skipped before the separator, so no stray `::` appears.
    if (!name) continue;
    if (!first) out += "::";
    first = false;
    out += ident_to_string(*name);
  }
  return out;
}

}  // namespace vantel
