// The concrete syntax tree. A node keeps every token it was parsed from, so
// printing an untouched node gives back the user's tokens with their spans and
// origins. Children are elements: a token, a child node, or a delimited group
// whose contents are themselves elements.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "token.h"

namespace vantel {

enum class NodeKind : uint16_t {
#define NODE(name, category) name,
#include "nodes_items.def"
#include "nodes_expr.def"
#undef NODE
  Count_
};

enum class NodeCategory : uint8_t { Other, Type, Expr, Pat, Stmt, Item };

// What an element is to its node. Accessors find elements by role.
enum class Role : uint8_t {
#define ROLE(name) name,
#include "roles.def"
#undef ROLE
  Count_
};

const char* kind_name(NodeKind kind);
NodeCategory category(NodeKind kind);

struct Node;

struct Element {
  enum class Kind : uint8_t { Token, Node, Group };

  Kind kind = Kind::Token;
  Role role = Role::None;
  // Token: the token tree (a leaf; a group here is kept as raw tokens and is
  // never looked into). Group: the group as parsed (delimiter, spans, origin).
  TokenTree token;
  std::unique_ptr<Node> node;   // Kind::Node
  std::vector<Element> inner;   // Kind::Group: the parsed contents

  Element() = default;
  Element(const Element& other);
  Element& operator=(const Element& other);
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  ~Element();

  bool is_token() const { return kind == Kind::Token; }
  bool is_node() const { return kind == Kind::Node; }
  bool is_group() const { return kind == Kind::Group; }
};

using Elements = std::vector<Element>;

// Appending to an element list; used by the grammar while it parses.
void add_token(Elements& into, TokenTree t, Role role);
void add_tokens(Elements& into, const std::vector<TokenTree>& ts, Role role);
void add_node(Elements& into, Node n, Role role);
// A structured group: `group` is the group token as parsed, `inner` its parsed contents.
void add_group(Elements& into, const TokenTree& group, Elements inner, Role role);

struct Node {
  NodeKind kind;
  Elements elems;

  explicit Node(NodeKind k) : kind(k) {}
  // Copies are deep.
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;

  NodeCategory category() const { return vantel::category(kind); }
  bool is(NodeKind k) const { return kind == k; }

  // The span of the node: its first token's span (kCallSite for an empty node).
  SpanId span() const;

  // Lookups by role. They search this node's own elements and the contents of
  // its structured groups, never inside child nodes.
  Node* child(Role role);
  const Node* child(Role role) const;
  std::vector<Node*> children(Role role);
  std::vector<const Node*> children(Role role) const;
  const TokenTree* token(Role role) const;
  std::vector<const TokenTree*> tokens(Role role) const;
  const Element* group(Role role) const;
  Element* group(Role role);
  // True when a Keyword token with this text is among the node's own elements
  // (outside child nodes); e.g. has_keyword("async") on a Signature.
  bool has_keyword(std::string_view text) const;
  // The first identifier token with role Ident (a path segment's name, a
  // binding's name, a function's name, ...).
  const TokenTree* ident() const;
};

// Appends the node's tokens. Untouched groups are re-emitted as the input group.
void print(const Node& node, std::vector<TokenTree>& out);
TokenStream to_tokens(const Node& node);
TokenStream to_tokens(const Elements& elems);

// True when `nodes`, printed one after another, are exactly the unchanged
// trees of `input` (same origins), so `input` itself may stand for them.
// Prints nothing.
bool prints_as_input(const std::vector<const Node*>& nodes, const TokenStream& input);
// The same for one node whose trees start at input[pos]: when it prints as
// input[pos, pos + k), advances `pos` by k and returns true. Prints nothing;
// `pos` says nothing after a false answer.
bool prints_as_input_at(const Node& node, const TokenStream& input, size_t& pos);

// Structural equality: kinds, roles, token texts and nesting; spans never count.
bool same_node(const Node& a, const Node& b);

// An attribute written `#![...]`.
bool is_inner_attribute(const Node& attr);

}  // namespace vantel
