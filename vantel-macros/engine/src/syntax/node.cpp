#include "syntax/node.h"

namespace vantel {

namespace {

struct KindInfo {
  const char* name;
  NodeCategory category;
};

const KindInfo kKinds[] = {
#define NODE(name, category) {#name, NodeCategory::category},
#include "nodes_items.def"
#include "nodes_expr.def"
#undef NODE
};

// Finds the first element with `role` among `elems` and the contents of their
// structured groups (depth first, in order), not inside child nodes.
const Element* find_element(const Elements& elems, Role role) {
  for (const Element& e : elems) {
    if (e.role == role) return &e;
    if (e.is_group()) {
      if (const Element* found = find_element(e.inner, role)) return found;
    }
  }
  return nullptr;
}

void collect(const Elements& elems, Role role, std::vector<const Element*>& out) {
  for (const Element& e : elems) {
    if (e.role == role) out.push_back(&e);
    if (e.is_group()) collect(e.inner, role, out);
  }
}

void print_elements(const Elements& elems, std::vector<TokenTree>& out);

void print_group(const Element& g, std::vector<TokenTree>& out) {
  std::vector<TokenTree> inner;
  print_elements(g.inner, inner);
  const TokenTree& original = g.token;
  if (original.origin != kNoOrigin && original.is_group() && same_input_trees(inner, original.stream())) {
    out.push_back(original);
    return;
  }
  const GroupData& d = *original.group;
  out.push_back(TokenTree::make_group(d.delim, TokenStream(std::move(inner)), d.open, d.close, original.span));
}

// The tokens of a token-level fragment, starting at elems[i], go back into
// their invisible group: the input group itself while they are unchanged.
// Returns how many elements that took, 0 when elems[i] starts no complete run
// of the fragment's tokens (it then prints on its own).
size_t print_token_fragment(const Elements& elems, size_t i, std::vector<TokenTree>& out) {
  const TokenTree& first = elems[i].token;
  const TokenTree& group = *first.fragment();
  size_t n = token_fragment(group).size();
  if (first.fragment_index != 0 || n == 0 || i + n > elems.size()) return 0;
  std::vector<TokenTree> inner;
  inner.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const Element& e = elems[i + k];
    if (!e.is_token() || e.token.group != first.group || e.token.fragment_index != k) return 0;
    inner.push_back(e.token);
  }
  out.push_back(regroup_fragment(group, std::move(inner)));
  return n;
}

void print_elements(const Elements& elems, std::vector<TokenTree>& out) {
  for (size_t i = 0; i < elems.size(); ++i) {
    const Element& e = elems[i];
    switch (e.kind) {
      case Element::Kind::Token:
        if (e.token.in_fragment()) {
          if (size_t taken = print_token_fragment(elems, i, out)) {
            i += taken - 1;
            break;
          }
          out.push_back(without_fragment(e.token));
          break;
        }
        out.push_back(e.token);
        break;
      case Element::Kind::Node: print(*e.node, out); break;
      case Element::Kind::Group: print_group(e, out); break;
    }
  }
}

bool same_elements(const Elements& a, const Elements& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Element& x = a[i];
    const Element& y = b[i];
    if (x.kind != y.kind || x.role != y.role) return false;
    switch (x.kind) {
      case Element::Kind::Token:
        if (!same_tokens(x.token, y.token)) return false;
        break;
      case Element::Kind::Node:
        if (!same_node(*x.node, *y.node)) return false;
        break;
      case Element::Kind::Group:
        if (x.token.delim() != y.token.delim() || !same_elements(x.inner, y.inner)) return false;
        break;
    }
  }
  return true;
}

SpanId first_span(const Elements& elems, bool& found) {
  for (const Element& e : elems) {
    switch (e.kind) {
      case Element::Kind::Token:
        found = true;
        return e.token.error_span();
      case Element::Kind::Group:
        found = true;
        return e.token.group->open;
      case Element::Kind::Node: {
        SpanId s = first_span(e.node->elems, found);
        if (found) return s;
        break;
      }
    }
  }
  return kCallSite;
}

}  // namespace

const char* kind_name(NodeKind kind) {
  size_t i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(NodeKind::Count_) ? kKinds[i].name : "?";
}

NodeCategory category(NodeKind kind) {
  size_t i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(NodeKind::Count_) ? kKinds[i].category : NodeCategory::Other;
}

Element::Element(const Element& other)
    : kind(other.kind),
      role(other.role),
      token(other.token),
      node(other.node ? std::make_unique<Node>(*other.node) : nullptr),
      inner(other.inner) {}

Element& Element::operator=(const Element& other) {
  if (this != &other) {
    Element copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Element::~Element() = default;

void add_token(Elements& into, TokenTree t, Role role) {
  Element e;
  e.kind = Element::Kind::Token;
  e.role = role;
  e.token = std::move(t);
  into.push_back(std::move(e));
}

void add_tokens(Elements& into, const std::vector<TokenTree>& ts, Role role) {
  for (const TokenTree& t : ts) add_token(into, t, role);
}

void add_node(Elements& into, Node n, Role role) {
  Element e;
  e.kind = Element::Kind::Node;
  e.role = role;
  e.node = std::make_unique<Node>(std::move(n));
  into.push_back(std::move(e));
}

void add_group(Elements& into, const TokenTree& group, Elements inner, Role role) {
  Element e;
  e.kind = Element::Kind::Group;
  e.role = role;
  e.token = group;
  e.inner = std::move(inner);
  into.push_back(std::move(e));
}

SpanId Node::span() const {
  bool found = false;
  return first_span(elems, found);
}

Node* Node::child(Role role) { return const_cast<Node*>(static_cast<const Node*>(this)->child(role)); }

const Node* Node::child(Role role) const {
  std::vector<const Element*> all;
  collect(elems, role, all);
  for (const Element* e : all)
    if (e->is_node()) return e->node.get();
  return nullptr;
}

std::vector<Node*> Node::children(Role role) {
  std::vector<Node*> out;
  for (const Node* n : static_cast<const Node*>(this)->children(role)) out.push_back(const_cast<Node*>(n));
  return out;
}

std::vector<const Node*> Node::children(Role role) const {
  std::vector<const Element*> all;
  collect(elems, role, all);
  std::vector<const Node*> out;
  for (const Element* e : all)
    if (e->is_node()) out.push_back(e->node.get());
  return out;
}

const TokenTree* Node::token(Role role) const {
  std::vector<const Element*> all;
  collect(elems, role, all);
  for (const Element* e : all)
    if (e->is_token()) return &e->token;
  return nullptr;
}

std::vector<const TokenTree*> Node::tokens(Role role) const {
  std::vector<const Element*> all;
  collect(elems, role, all);
  std::vector<const TokenTree*> out;
  for (const Element* e : all)
    if (e->is_token()) out.push_back(&e->token);
  return out;
}

const Element* Node::group(Role role) const {
  std::vector<const Element*> all;
  collect(elems, role, all);
  for (const Element* e : all)
    if (e->is_group()) return e;
  return nullptr;
}

Element* Node::group(Role role) { return const_cast<Element*>(static_cast<const Node*>(this)->group(role)); }

bool Node::has_keyword(std::string_view text) const {
  std::vector<const Element*> all;
  collect(elems, Role::Keyword, all);
  for (const Element* e : all)
    if (e->is_token() && e->token.is_ident(text)) return true;
  return false;
}

const TokenTree* Node::ident() const {
  const Element* e = find_element(elems, Role::Ident);
  while (e && !e->is_token()) e = nullptr;
  if (e) return &e->token;
  return token(Role::Ident);
}

void print(const Node& node, std::vector<TokenTree>& out) { print_elements(node.elems, out); }

TokenStream to_tokens(const Node& node) {
  std::vector<TokenTree> out;
  print(node, out);
  return TokenStream(std::move(out));
}

TokenStream to_tokens(const Elements& elems) {
  std::vector<TokenTree> out;
  print_elements(elems, out);
  return TokenStream(std::move(out));
}

bool same_node(const Node& a, const Node& b) { return a.kind == b.kind && same_elements(a.elems, b.elems); }

bool is_inner_attribute(const Node& attr) {
  for (const Element& e : attr.elems) {
    if (e.is_token() && e.token.is_punct('!')) return true;
    if (e.is_token() && e.token.is_group()) return false;
  }
  return false;
}

}  // namespace vantel
