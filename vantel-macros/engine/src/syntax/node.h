// The concrete syntax tree. A node keeps every token it was parsed from, so
// printing an untouched node gives back the user's tokens with their spans and
// origins. Children are elements: a token, a child node, or a delimited group
// whose contents are themselves elements.
#pragma once

#include <new>
#include <string_view>
#include <vector>

#include "arena.h"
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
struct Element;

// A node's list of elements, in an arena (arena.h), which the list holds; a
// list made without one gets a new arena when its first element comes.
// Copies go to the same arena. A child node lives in the arena of its own
// list, which holds it in turn.
class Elements {
 public:
  Elements() = default;
  explicit Elements(Arena* arena) : arena_(arena) {
    if (arena_) arena_->retain();
  }
  Elements(const Elements& other);
  Elements(Elements&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), arena_(other.arena_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.arena_ = nullptr;
  }
  Elements& operator=(const Elements& other);
  Elements& operator=(Elements&& other) noexcept;
  ~Elements() {
    clear();
    if (arena_) arena_->release();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  inline Element* begin();
  inline Element* end();
  inline const Element* begin() const;
  inline const Element* end() const;
  inline Element& operator[](size_t i);
  inline const Element& operator[](size_t i) const;
  Element& front() { return (*this)[0]; }
  const Element& front() const { return (*this)[0]; }
  Element& back() { return (*this)[size_ - 1]; }
  const Element& back() const { return (*this)[size_ - 1]; }

  // A new default element at the end.
  inline Element& emplace_back();
  void push_back(Element e);
  // A token element with `role`.
  void append_token(TokenTree&& t, Role role);
  void reserve(size_t n);
  inline void pop_back();
  void clear() {
    if (size_) destroy_all();
  }
  // Moves `n` elements from `first` in front of the element at `pos`.
  void insert_moved(size_t pos, Element* first, size_t n);
  // Removes the elements [from, to).
  void erase(size_t from, size_t to);

  // The arena the list is bound to, binding it to a new one if it has none.
  Arena* arena();
  bool bound() const { return arena_ != nullptr; }
  // Binds a list that has no arena yet to `arena`.
  void bind(Arena* arena) {
    if (arena_) return;
    arena_ = arena;
    arena_->retain();
  }

 private:
  void grow(size_t n);
  Element& emplace_back_grown();
  void destroy_all();

  Element* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  Arena* arena_ = nullptr;
};

struct Element {
  enum class Kind : uint8_t { Token, Node, Group };

  Kind kind = Kind::Token;
  Role role = Role::None;
  // Token: the token tree (a leaf; a group here is kept as raw tokens and is
  // never looked into). Group: the group as parsed (delimiter, spans, origin).
  TokenTree token;
  Node* node = nullptr;  // Kind::Node: owned, in an arena
  Elements inner;        // Kind::Group: the parsed contents

  Element() = default;
  Element(Role r, TokenTree&& t) : role(r), token(std::move(t)) {}
  Element(const Element& other);
  Element& operator=(const Element& other);
  Element(Element&& other) noexcept
      : kind(other.kind), role(other.role), token(std::move(other.token)), node(other.node),
        inner(std::move(other.inner)) {
    other.node = nullptr;
  }
  Element& operator=(Element&& other) noexcept;
  ~Element() {
    if (node) drop_node(node);
  }
  // Destroys `node`, whose memory stays in its arena, and lets the arena go.
  static void drop_node(Node* node);

  bool is_token() const { return kind == Kind::Token; }
  bool is_node() const { return kind == Kind::Node; }
  bool is_group() const { return kind == Kind::Group; }
};

inline Element* Elements::begin() { return data_; }
inline Element* Elements::end() { return data_ + size_; }
inline const Element* Elements::begin() const { return data_; }
inline const Element* Elements::end() const { return data_ + size_; }
inline Element& Elements::operator[](size_t i) { return data_[i]; }
inline const Element& Elements::operator[](size_t i) const { return data_[i]; }
inline Element& Elements::emplace_back() {
  if (size_ == capacity_) return emplace_back_grown();
  return *new (data_ + size_++) Element();
}
inline void Elements::pop_back() { data_[--size_].~Element(); }

// Appending to an element list; used by the grammar while it parses.
void add_token(Elements& into, const TokenTree& t, Role role);
void add_token(Elements& into, TokenTree&& t, Role role);
void add_tokens(Elements& into, const std::vector<TokenTree>& ts, Role role);
void add_node(Elements& into, Node n, Role role);
// A structured group: `group` is the group token as parsed, `inner` its parsed contents.
void add_group(Elements& into, const TokenTree& group, Elements inner, Role role);

struct Node {
  NodeKind kind;
  Elements elems;

  // A node whose elements get an arena of their own (tests, tools); the
  // grammar makes its nodes in the parse's arena (ParseStream::node).
  explicit Node(NodeKind k) : kind(k) {}
  Node(NodeKind k, Arena* arena) : kind(k), elems(arena) {}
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
