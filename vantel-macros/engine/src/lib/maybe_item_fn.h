// The model of an annotated function that the reassembly works from: its
// attributes, visibility and signature as syntax trees, its body only as the
// tokens between the braces. Built either by parsing the item with the body
// left raw, or from a function item whose body was parsed completely.
#pragma once

#include <optional>
#include <vector>

#include "syntax/grammar.h"
#include "syntax/node.h"
#include "syntax/parse_stream.h"
#include "syntax/token.h"

namespace vantel {

struct MaybeItemFnView;

// The leading statements of a function body known to print as the body's
// leading input trees: statements [0, stmts) as trees [0, trees).
struct PrintedPrefix {
  size_t stmts = 0;
  size_t trees = 0;
};

// Reads a function body along with parse_item_fn: checks each statement
// against the input as soon as it is parsed and, while every statement so far
// prints as the body's input trees, releases those no later step looks into
// (leaving an empty node of the same kind). It keeps the item statements and
// the last expression statement, all that async detection
// (AsyncInfo::from_fn) reads. The check, done while the statement's tree is
// fresh in the cache, and the release keep a long body from being held whole
// and read back from memory later.
class BodyReader final : public BodyObserver {
 public:
  void statement(const TokenTree& body, size_t index, Node& stmt) override;
  PrintedPrefix printed() const { return printed_; }
  // Whether a statement was released: a step that prints every statement
  // (the re-emission of an async shape) needs the item parsed again.
  bool released() const { return released_; }

 private:
  void release(Node& stmt);

  PrintedPrefix printed_;
  bool stopped_ = false;  // a statement did not print as its input trees
  bool released_ = false;
  Node* last_expr_ = nullptr;  // the last expression statement of the prefix
};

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
  // into `block`. `known`: the statements already known to print as input
  // trees, which may have been released (BodyReader).
  static MaybeItemFn from_item_fn(Node item_fn, PrintedPrefix known = {});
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
