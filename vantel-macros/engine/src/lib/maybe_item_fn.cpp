#include "lib/maybe_item_fn.h"

#include <utility>

#include "syntax/grammar.h"

namespace vantel {

namespace {

// The attribute nodes among a list of elements, in order.
void take_attrs(const Elements& elems, std::vector<Node>& outer, std::vector<Node>& inner) {
  for (const Element& e : elems) {
    if (!e.is_node() || !e.node->is(NodeKind::Attribute)) continue;
    (is_inner_attribute(*e.node) ? inner : outer).push_back(*e.node);
  }
}

const Node* direct_child(const Node& n, NodeKind kind) {
  for (const Element& e : n.elems)
    if (e.is_node() && e.node->is(kind)) return e.node.get();
  return nullptr;
}

}  // namespace

MaybeItemFn MaybeItemFn::parse(ParseStream& s) {
  MaybeItemFn f;
  Elements attrs;
  parse_outer_attrs(s, attrs);
  for (Element& e : attrs)
    if (e.is_node()) f.outer_attrs.push_back(std::move(*e.node));
  f.vis = parse_visibility(s);
  f.sig = parse_signature(s);
  f.brace = s.expect_group(Delim::Brace, "expected curly braces");
  f.block = f.brace.stream();
  return f;
}

MaybeItemFn MaybeItemFn::from_item_fn(const Node& item_fn) {
  MaybeItemFn f;
  // Attributes written before the function.
  take_attrs(item_fn.elems, f.outer_attrs, f.inner_attrs);
  if (const Node* vis = direct_child(item_fn, NodeKind::Visibility)) f.vis = *vis;
  if (const Node* sig = direct_child(item_fn, NodeKind::Signature)) f.sig = *sig;
  const Node* block = direct_child(item_fn, NodeKind::Block);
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
  take_attrs(body->inner, f.outer_attrs, f.inner_attrs);
  std::vector<TokenTree> stmts;
  for (const Element& e : body->inner) {
    if (e.is_node()) {
      if (!e.node->is(NodeKind::Attribute)) print(*e.node, stmts);
    } else if (e.is_token()) {
      stmts.push_back(e.token);
    } else {
      Elements one{e};
      for (const TokenTree& t : to_tokens(one)) stmts.push_back(t);
    }
  }
  // When the statements print back to exactly the input tokens between the
  // braces, keep the input stream itself, so the output can name it whole.
  const TokenStream& original = f.brace.stream();
  bool same = f.inner_attrs.empty() && original.size() == stmts.size();
  for (size_t i = 0; same && i < stmts.size(); ++i)
    same = stmts[i].origin != kNoOrigin && stmts[i].origin == original[i].origin;
  f.block = same ? original : TokenStream(std::move(stmts));
  return f;
}

MaybeItemFnView MaybeItemFn::as_ref() const {
  return MaybeItemFnView{outer_attrs, inner_attrs, vis, sig, brace, block};
}

}  // namespace vantel
