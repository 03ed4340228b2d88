// The model of an annotated function that the reassembly works from: its
// attributes, visibility and signature as syntax trees, its body only as the
// tokens between the braces. Built either by parsing the item with the body
// left raw, or from a function item whose body was parsed completely.
#pragma once

#include <optional>
#include <vector>

#include "syntax/node.h"
#include "syntax/parse_stream.h"
#include "syntax/token.h"

namespace vantel {

struct MaybeItemFnView;

struct MaybeItemFn {
  std::vector<Node> outer_attrs, inner_attrs;
  std::optional<Node> vis;                     // nullopt: the inherited visibility
  Node sig{NodeKind::Signature};               // Signature node
  TokenTree brace;                             // the body's brace group token (its spans: brace_span)
  TokenStream block;                           // everything between the braces
  // Outer attributes, visibility, signature, then a brace group whose contents
  // stay raw tokens. Throws "expected curly braces" at a token that is no brace
  // group. Does not require the stream to be consumed (use parse_all for that).
  static MaybeItemFn parse(ParseStream& s);
  // From a parsed ItemFn, which it consumes: attributes split by style (the
  // inner ones live in the body block), the body's statements printed back
  // into `block`.
  static MaybeItemFn from_item_fn(Node item_fn);
  MaybeItemFnView as_ref() const;
};

struct MaybeItemFnView {
  const std::vector<Node>& outer_attrs;
  const std::vector<Node>& inner_attrs;
  const std::optional<Node>& vis;
  const Node& sig;
  const TokenTree& brace;
  const TokenStream& block;
};

}  // namespace vantel
