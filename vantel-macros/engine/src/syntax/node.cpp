#include "syntax/node.h"

#include <new>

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

// The first element with `role` that satisfies `pred`, in the order
// collect_nodes() and collect_tokens() list them; nothing is allocated.
template <typename Pred>
const Element* find_first(const Elements& elems, Role role, const Pred& pred) {
  for (const Element& e : elems) {
    if (e.role == role && pred(e)) return &e;
    if (e.is_group()) {
      if (const Element* found = find_first(e.inner, role, pred)) return found;
    }
  }
  return nullptr;
}

bool is_node_element(const Element& e) { return e.is_node(); }
bool is_token_element(const Element& e) { return e.is_token(); }
bool is_group_element(const Element& e) { return e.is_group(); }

// The child nodes and the tokens with `role`, in the order find_first meets
// them, straight into the answer (no list of elements to filter first).
void collect_nodes(const Elements& elems, Role role, std::vector<const Node*>& out) {
  for (const Element& e : elems) {
    if (e.role == role && e.is_node()) out.push_back(e.node);
    if (e.is_group()) collect_nodes(e.inner, role, out);
  }
}

void collect_tokens(const Elements& elems, Role role, std::vector<const TokenTree*>& out) {
  for (const Element& e : elems) {
    if (e.role == role && e.is_token()) out.push_back(&e.token);
    if (e.is_group()) collect_tokens(e.inner, role, out);
  }
}

void print_elements(const Elements& elems, std::vector<TokenTree>& out);

bool group_prints_as_input(const Element& g);

// The number of elements from elems[i] on that are a complete run of the
// tokens of elems[i]'s fragment, 0 when elems[i] starts none; `unchanged`
// tells whether they are the fragment's tokens as the input has them (same
// origins, spans and texts). Nothing is copied.
size_t fragment_run(const Elements& elems, size_t i, bool& unchanged) {
  const TokenTree& first = elems[i].token;
  FragmentTokens was = fragment_tokens(*first.fragment());
  size_t n = was.size;
  if (first.fragment_index != 0 || n == 0 || i + n > elems.size()) return 0;
  unchanged = true;
  for (size_t k = 0; k < n; ++k) {
    const Element& e = elems[i + k];
    if (!e.is_token() || e.token.group != first.group || e.token.fragment_index != k) return 0;
    const TokenTree& now = e.token;
    unchanged = unchanged && now.origin == was.data[k].origin && now.span == was.data[k].span &&
                same_tokens(now, was.data[k]);
  }
  return n;
}

// The tokens of a token-level fragment, starting at elems[i], go back into
// their invisible group: the input group itself while they are unchanged,
// else a new group with its delimiter and spans around them. Returns how many
// elements that took, 0 when elems[i] starts no complete run of the
// fragment's tokens (it then prints on its own).
size_t print_token_fragment(const Elements& elems, size_t i, std::vector<TokenTree>& out) {
  bool unchanged = false;
  size_t n = fragment_run(elems, i, unchanged);
  if (n == 0) return 0;
  const TokenTree& group = *elems[i].token.fragment();
  if (unchanged) {
    out.push_back(group);
    return n;
  }
  std::vector<TokenTree> inner;
  inner.reserve(n);
  for (size_t k = 0; k < n; ++k) inner.push_back(without_fragment(elems[i + k].token));
  const GroupData& d = *group.group;
  out.push_back(TokenTree::make_group(d.delim, TokenStream(std::move(inner)), d.open, d.close, group.span));
  return n;
}

// Whether `elems` print, tree by tree from `pos` on, as unchanged copies of
// `input`'s trees (same origins); advances `pos` past what they print. Nothing
// is copied: an untouched group comes back whole without printing it first.
bool elements_print_as(const Elements& elems, const TokenStream& input, size_t& pos) {
  for (size_t i = 0; i < elems.size(); ++i) {
    const Element& e = elems[i];
    switch (e.kind) {
      case Element::Kind::Token: {
        // A token read out of a fragment prints as print_elements prints it:
        // back in its invisible group (the input group itself while its
        // tokens are unchanged, else a new one), or on its own with its origin.
        uint32_t origin = e.token.origin;
        size_t taken = 0;
        if (e.token.in_fragment()) {
          bool unchanged = false;
          taken = fragment_run(elems, i, unchanged);
          if (taken) origin = unchanged ? e.token.fragment()->origin : kNoOrigin;
        }
        if (pos >= input.size() || origin == kNoOrigin || origin != input[pos].origin) return false;
        ++pos;
        if (taken) i += taken - 1;
        break;
      }
      case Element::Kind::Node:
        if (!elements_print_as(e.node->elems, input, pos)) return false;
        break;
      case Element::Kind::Group:
        if (pos >= input.size() || e.token.origin != input[pos].origin || !group_prints_as_input(e)) return false;
        ++pos;
        break;
    }
  }
  return true;
}

// A structured group prints as its input group when its contents print as
// that group's contents.
bool group_prints_as_input(const Element& g) {
  const TokenTree& original = g.token;
  if (original.origin == kNoOrigin || !original.is_group()) return false;
  size_t pos = 0;
  return elements_print_as(g.inner, original.stream(), pos) && pos == original.stream().size();
}

void print_group(const Element& g, std::vector<TokenTree>& out) {
  const TokenTree& original = g.token;
  if (group_prints_as_input(g)) {
    out.push_back(original);
    return;
  }
  std::vector<TokenTree> inner;
  print_elements(g.inner, inner);
  const GroupData& d = *original.group;
  out.push_back(TokenTree::make_group(d.delim, TokenStream(std::move(inner)), d.open, d.close, original.span));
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

Elements::Elements(const Elements& other) : arena_(other.arena_) {
  if (arena_) arena_->retain();
  reserve(other.size_);
  for (const Element& e : other) new (data_ + size_++) Element(e);
}

Elements& Elements::operator=(const Elements& other) {
  if (this == &other) return *this;
  clear();
  if (!arena_ && other.arena_) {
    arena_ = other.arena_;
    arena_->retain();
  }
  reserve(other.size_);
  for (const Element& e : other) new (data_ + size_++) Element(e);
  return *this;
}

Elements& Elements::operator=(Elements&& other) noexcept {
  if (this == &other) return *this;
  clear();
  if (arena_) arena_->release();
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  arena_ = other.arena_;
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
  other.arena_ = nullptr;
  return *this;
}

Arena* Elements::arena() {
  if (!arena_) arena_ = Arena::create();
  return arena_;
}

void Elements::grow(size_t n) {
  if (n > UINT32_MAX) throw std::bad_alloc();
  Element* to = static_cast<Element*>(arena()->allocate(n * sizeof(Element)));
  // Moving an element cannot fail; the old room stays in the arena unused.
  for (uint32_t i = 0; i < size_; ++i) {
    new (to + i) Element(std::move(data_[i]));
    data_[i].~Element();
  }
  data_ = to;
  capacity_ = static_cast<uint32_t>(n);
}

void Elements::reserve(size_t n) {
  if (n > capacity_) grow(n);
}

// A list starts with room for four elements, which most never outgrow, then
// doubles. Measured against starting at one, three, six and eight elements,
// four takes the fewest instructions per expansion.
// Moves the token straight into its element: no default token first, no
// assignment.
void Elements::append_token(TokenTree&& t, Role role) {
  if (size_ == capacity_) grow(capacity_ ? size_t{capacity_} * 2 : 4);
  new (data_ + size_) Element(role, std::move(t));
  ++size_;
}

Element& Elements::emplace_back_grown() {
  grow(capacity_ ? size_t{capacity_} * 2 : 4);
  return *new (data_ + size_++) Element();
}

void Elements::push_back(Element e) { emplace_back() = std::move(e); }

void Elements::destroy_all() {
  for (uint32_t i = size_; i-- > 0;) data_[i].~Element();
  size_ = 0;
}

void Elements::insert_moved(size_t pos, Element* first, size_t n) {
  reserve(size_ + n);
  for (size_t i = 0; i < n; ++i) emplace_back();
  // The tail moves right by n, then the new elements move into the gap.
  for (size_t i = size_; i-- > pos + n;) data_[i] = std::move(data_[i - n]);
  for (size_t i = 0; i < n; ++i) data_[pos + i] = std::move(first[i]);
}

void Elements::erase(size_t from, size_t to) {
  size_t n = to - from;
  for (size_t i = from; i + n < size_; ++i) data_[i] = std::move(data_[i + n]);
  for (size_t i = 0; i < n; ++i) pop_back();
}

namespace {

// A node lives in an arena, which it holds; the arena's address is kept in
// front of the node, so that the node is freed with the arena it came from
// whichever list its element moves to.
constexpr size_t kHomeSize = sizeof(Arena*) > alignof(Node) ? sizeof(Arena*) : alignof(Node);

Arena*& home_of(Node* node) { return *reinterpret_cast<Arena**>(reinterpret_cast<char*>(node) - kHomeSize); }

// Room for a node in `arena`, holding it.
void* node_room(Arena* arena) {
  char* p = static_cast<char*>(arena->allocate(kHomeSize + sizeof(Node)));
  *reinterpret_cast<Arena**>(p) = arena;
  arena->retain();
  return p + kHomeSize;
}


// A copy of `node` in the arena of its own elements.
Node* copy_node(const Node& node) {
  void* room = node_room(const_cast<Node&>(node).elems.arena());
  try {
    return new (room) Node(node);
  } catch (...) {
    home_of(static_cast<Node*>(room))->release();
    throw;
  }
}

}  // namespace

Element::Element(const Element& other)
    : kind(other.kind),
      role(other.role),
      token(other.token),
      node(other.node ? copy_node(*other.node) : nullptr),
      inner(other.inner) {}

Element& Element::operator=(const Element& other) {
  if (this != &other) {
    Element copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Element& Element::operator=(Element&& other) noexcept {
  if (this != &other) {
    if (node) drop_node(node);
    kind = other.kind;
    role = other.role;
    token = std::move(other.token);
    node = other.node;
    other.node = nullptr;
    inner = std::move(other.inner);
  }
  return *this;
}

void Element::drop_node(Node* node) {
  Arena* home = home_of(node);
  node->~Node();
  home->release();
}

// Elements are built in place in the list (an Element is large to move);
// whatever may throw happens before the element is added, so a failed add
// leaves the list as it was.

namespace {

Element& append(Elements& into) { return into.emplace_back(); }

}  // namespace

void add_token(Elements& into, const TokenTree& t, Role role) { into.append_token(TokenTree(t), role); }

void add_token(Elements& into, TokenTree&& t, Role role) { into.append_token(std::move(t), role); }

void add_tokens(Elements& into, const std::vector<TokenTree>& ts, Role role) {
  into.reserve(into.size() + ts.size());
  for (const TokenTree& t : ts) add_token(into, t, role);
}

void add_node(Elements& into, Node n, Role role) {
  // A list without an arena takes the node's (a node made around a child).
  if (!into.bound()) into.bind(n.elems.arena());
  Node* node = new (node_room(into.arena())) Node(std::move(n));
  Element* e;
  try {
    e = &append(into);
  } catch (...) {
    Element::drop_node(node);
    throw;
  }
  e->kind = Element::Kind::Node;
  e->role = role;
  e->node = node;
}

void add_group(Elements& into, const TokenTree& group, Elements inner, Role role) {
  TokenTree token = group;
  if (!into.bound() && inner.bound()) into.bind(inner.arena());
  Element& e = append(into);
  e.kind = Element::Kind::Group;
  e.role = role;
  e.token = std::move(token);
  e.inner = std::move(inner);
}

SpanId Node::span() const {
  bool found = false;
  return first_span(elems, found);
}

Node* Node::child(Role role) { return const_cast<Node*>(static_cast<const Node*>(this)->child(role)); }

const Node* Node::child(Role role) const {
  const Element* e = find_first(elems, role, is_node_element);
  return e ? e->node : nullptr;
}

std::vector<Node*> Node::children(Role role) {
  std::vector<Node*> out;
  for (const Node* n : static_cast<const Node*>(this)->children(role)) out.push_back(const_cast<Node*>(n));
  return out;
}

std::vector<const Node*> Node::children(Role role) const {
  std::vector<const Node*> out;
  collect_nodes(elems, role, out);
  return out;
}

const TokenTree* Node::token(Role role) const {
  const Element* e = find_first(elems, role, is_token_element);
  return e ? &e->token : nullptr;
}

std::vector<const TokenTree*> Node::tokens(Role role) const {
  std::vector<const TokenTree*> out;
  collect_tokens(elems, role, out);
  return out;
}

const Element* Node::group(Role role) const { return find_first(elems, role, is_group_element); }

Element* Node::group(Role role) { return const_cast<Element*>(static_cast<const Node*>(this)->group(role)); }

bool Node::has_keyword(std::string_view text) const {
  return find_first(elems, Role::Keyword, [text](const Element& e) { return e.is_token() && e.token.is_ident(text); });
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

bool prints_as_input(const std::vector<const Node*>& nodes, const TokenStream& input) {
  size_t pos = 0;
  for (const Node* n : nodes)
    if (!elements_print_as(n->elems, input, pos)) return false;
  return pos == input.size();
}

bool prints_as_input_at(const Node& node, const TokenStream& input, size_t& pos) {
  return elements_print_as(node.elems, input, pos);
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
