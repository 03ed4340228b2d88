#include "lib/maybe_item_fn.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "syntax/grammar.h"

namespace vantel {

namespace {

// Attribute nodes split by style, each part in its written order; the nodes
// are moved out of the item, which the conversion consumes.
void split_attrs(const std::vector<Node*>& attrs, std::vector<Node>& outer, std::vector<Node>& inner) {
  for (Node* attr : attrs) {
    bool is_inner = is_inner_attribute(*attr);
    (is_inner ? inner : outer).push_back(std::move(*attr));
  }
}

}  // namespace

void BodyReader::statement(const TokenTree& body, size_t index, Node& stmt) {
  if (stopped_ || index != printed_.stmts || !body.is_group()) {
    stopped_ = true;
    return;
  }
  size_t end = printed_.trees;
  if (!prints_as_input_at(stmt, body.stream(), end)) {
    stopped_ = true;
    return;
  }
  printed_.stmts = index + 1;
  printed_.trees = end;
  if (stmt.is(NodeKind::StmtItem)) return;
  if (stmt.is(NodeKind::StmtExpr)) {
    if (last_expr_) release(*last_expr_);
    last_expr_ = &stmt;
    return;
  }
  release(stmt);
}

void BodyReader::release(Node& stmt) {
  stmt = Node(stmt.kind);
  released_ = true;
}

MaybeItemFn MaybeItemFn::parse(ParseStream& s) {
  MaybeItemFn f;
  Elements attrs = s.elements();
  parse_outer_attrs(s, attrs);
  for (Element& e : attrs)
    if (e.is_node()) f.outer_attrs.push_back(std::move(*e.node));
  f.vis = parse_visibility(s);
  f.sig = parse_signature(s);
  f.brace = take_block_group(s, "expected curly braces");
  f.block = f.brace.stream();
  return f;
}

MaybeItemFn MaybeItemFn::from_item_fn(Node item_fn, PrintedPrefix known) {
  MaybeItemFn f;
  // Attributes written before the function.
  split_attrs(item_fn.children(Role::Attr), f.outer_attrs, f.inner_attrs);
  if (Node* vis = item_fn.child(Role::Vis)) f.vis = std::move(*vis);
  if (Node* sig = item_fn.child(Role::Sig)) f.sig = std::move(*sig);
  Node* block = item_fn.child(Role::Block);
  const Element* body = block ? block->group(Role::Body) : nullptr;
  if (!body) {
    // A parsed function item always has a body; keep an empty one at the call
    // site rather than failing if a caller hands over a declaration.
    f.brace = TokenTree::make_group(Delim::Brace, TokenStream(), kCallSite, kCallSite, kCallSite);
    return f;
  }
  f.brace = body->token;
  // Inner attributes live at the start of the body's brace group; the
  // statements after them are printed back as the body tokens.
  split_attrs(block->children(Role::Attr), f.outer_attrs, f.inner_attrs);
  // When the statements print back to exactly the input tokens between the
  // braces, keep the input stream itself, so the output can name it whole.
  // Each statement is checked and then released at once, while its tree is
  // still in the cache: for a long body, a second pass over the whole tree
  // (checking first, freeing later) reads it all from memory twice.
  std::vector<Node*> stmt_nodes = block->children(Role::Stmt);
  const TokenStream& original = f.brace.stream();
  // Statements [0, matched) print as original[0, pos).
  size_t matched = std::min(known.stmts, stmt_nodes.size());
  size_t pos = matched == known.stmts ? std::min(known.trees, original.size()) : 0;
  if (matched != known.stmts) matched = 0;
  if (f.inner_attrs.empty()) {
    for (; matched < stmt_nodes.size(); ++matched) {
      size_t end = pos;
      if (!prints_as_input_at(*stmt_nodes[matched], original, end)) break;
      pos = end;
      *stmt_nodes[matched] = Node(stmt_nodes[matched]->kind);
    }
    if (matched == stmt_nodes.size() && pos == original.size()) {
      f.block = original;
      return f;
    }
  }
  // The statements known or found above to print as the input trees they
  // matched (and perhaps released): those trees stand for them, the rest are
  // printed.
  std::vector<TokenTree> stmts(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(pos));
  for (size_t i = matched; i < stmt_nodes.size(); ++i) print(*stmt_nodes[i], stmts);
  f.block = TokenStream(std::move(stmts));
  return f;
}

MaybeItemFnView MaybeItemFn::as_ref() const {
  return MaybeItemFnView{outer_attrs, inner_attrs, vis, sig, brace, block};
}

}  // namespace vantel
