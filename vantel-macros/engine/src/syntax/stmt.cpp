// Blocks and statements: `let` (with `else`), items, expression statements
// under the block-like rules, macro statements and empty statements. The last
// expression statement of a block without `;` is its tail expression.
#include <utility>

#include "syntax/expr_detail.h"
#include "syntax/grammar.h"

namespace vantel {

namespace {

// `let PAT (: TYPE)? (= EXPR (else BLOCK)?)? ;` after its attributes. A `let`
// that a statement fragment holds ends with the fragment, its `;` outside.
Node parse_local(ParseStream& s, Elements attrs, bool in_fragment = false) {
  Node n = s.node(NodeKind::StmtLocal);
  n.elems = std::move(attrs);
  s.eat_ident("let", n.elems);
  add_node(n.elems, parse_pat(s), Role::Pat);
  if (s.peek_punct(":") && !s.peek_punct("::")) {
    s.eat_punct(":", n.elems);
    add_node(n.elems, parse_type(s), Role::Ty);
  }
  if (s.peek_punct("=") && !s.peek_punct("==") && !s.peek_punct("=>")) {
    s.eat_punct("=", n.elems);
    Node init = parse_expr(s);
    add_node(n.elems, std::move(init), Role::Init);
    if (s.eat_ident("else", n.elems)) {
      // The `else` block recurses into statements without passing an expression.
      DepthGuard guard(s);
      add_node(n.elems, parse_block(s), Role::Else);
    }
  }
  if (in_fragment && s.is_empty()) return n;
  s.expect_punct(";", n.elems, Role::Semi);
  return n;
}

// An invisible group around a `let` statement (`$s:stmt`): a whole statement,
// with or without a `;` inside or after it.
bool peek_local_fragment(const ParseStream& s) {
  const TokenTree* t = s.peek();
  if (!t || !t->is_group(Delim::None)) return false;
  ParseStream in = s.enter(*t);
  Elements attrs = s.elements();
  parse_outer_attrs(in, attrs);
  return in.peek_ident("let");
}

Node parse_local_fragment(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements attrs = s.elements();
  parse_outer_attrs(in, attrs);
  Node local = parse_local(in, std::move(attrs), true);
  in.expect_empty();
  bool has_semi = local.token(Role::Semi) != nullptr;
  Node n = s.node(NodeKind::StmtLocal);
  add_group(n.elems, group, std::move(local.elems), Role::Fragment);
  if (!has_semi) s.eat_punct(";", n.elems, Role::Semi);
  return n;
}

// `name!` other than `macro_rules! name`, which declares a macro (an item).
// A keyword cannot name a macro (`impl ! {}` implements for the never type),
// except `try`, which is the 2015 edition's macro.
bool peek_macro_statement(const ParseStream& s) {
  if (!(s.peek_plain_ident() || s.peek_ident("try")) || !s.peek_punct_at(1, "!") || s.peek_punct_at(1, "!="))
    return false;
  const TokenTree* third = s.peek(2);
  return !(s.peek_ident("macro_rules") && third && third->is_ident());
}

}  // namespace

Node parse_stmt(ParseStream& s) {
  if (s.peek_punct(";")) {
    Node n = s.node(NodeKind::StmtEmpty);
    add_token(n.elems, s.next(), Role::Semi);
    return n;
  }
  if (peek_local_fragment(s)) return parse_local_fragment(s);
  {
    // Items and `let` are told apart after the attributes, which belong to them.
    ParseStream ahead = s.fork();
    Elements attrs = s.elements();
    parse_outer_attrs(ahead, attrs);
    if (ahead.peek_ident("let")) {
      s.advance_to(ahead);
      return parse_local(s, std::move(attrs));
    }
    if (!peek_macro_statement(ahead) && peek_item_start(ahead)) {
      Node n = s.node(NodeKind::StmtItem);
      add_node(n.elems, parse_item(s), Role::Item);
      return n;
    }
  }
  Node e = detail::parse_expr_stmt(s);
  const TokenTree* macro_body = e.is(NodeKind::ExprMacro) ? e.token(Role::Tokens) : nullptr;
  if (macro_body && (s.peek_punct(";") || macro_body->is_group(Delim::Brace))) {
    // `name!(..);`, `name![..];`, `name! { .. }`: the attributes move to the statement.
    Node n = s.node(NodeKind::StmtMacro);
    size_t attrs = 0;
    while (attrs < e.elems.size() && e.elems[attrs].role == Role::Attr) ++attrs;
    for (size_t i = 0; i < attrs; ++i) n.elems.push_back(std::move(e.elems[i]));
    e.elems.erase(0, attrs);
    add_node(n.elems, std::move(e), Role::Expr);
    s.eat_punct(";", n.elems, Role::Semi);
    return n;
  }
  Node n = s.node(NodeKind::StmtExpr);
  bool block_like = detail::is_block_like(e);
  add_node(n.elems, std::move(e), Role::Expr);
  if (!s.eat_punct(";", n.elems, Role::Semi) && !block_like && !s.is_empty()) s.fail("expected `;`");
  return n;
}

void parse_block_contents(ParseStream& s, Elements& into) {
  parse_inner_attrs(s, into);
  while (!s.is_empty()) add_node(into, parse_stmt(s), Role::Stmt);
}

namespace {

// The invisible groups around one brace group, from `t` inwards: the brace
// group, or nullptr when `t` is no block. A loop, since nesting has no bound.
const TokenTree* block_inside(const TokenTree* t) {
  while (t && t->is_group(Delim::None) && t->stream().size() == 1) t = &t->stream()[0];
  return t && t->is_group(Delim::Brace) ? t : nullptr;
}

}  // namespace

bool peek_block(const ParseStream& s, size_t n) { return block_inside(s.peek(n)) != nullptr; }

TokenTree take_block_group(ParseStream& s, std::string_view message) {
  const TokenTree* block = block_inside(s.peek());
  if (!block) s.fail(message);
  TokenTree group = *block;
  s.next();
  return group;
}

namespace {

// While it lives, the parse's nodes go to a new arena sized for one statement.
class StatementArena {
 public:
  explicit StatementArena(ParseContext& ctx) : ctx_(ctx), outer_(ctx.arena) { ctx_.arena = ArenaRef(kRoom); }
  ~StatementArena() { ctx_.arena = outer_; }
  StatementArena(const StatementArena&) = delete;
  StatementArena& operator=(const StatementArena&) = delete;

 private:
  static constexpr size_t kRoom = 8192;
  ParseContext& ctx_;
  ArenaRef outer_;
};

// A block; with an observer, its statements are shown to it as they are parsed.
Node parse_block_observed(ParseStream& s, BodyObserver* observer) {
  if (s.peek_group(Delim::None) && peek_block(s)) return parse_transparent_group(s, parse_block);
  Node n = s.node(NodeKind::Block);
  TokenTree group = s.expect_group(Delim::Brace, "expected `{`");
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  if (observer) {
    parse_inner_attrs(in, inner);
    for (size_t index = 0; !in.is_empty(); ++index) {
      // Each statement's tree in an arena of its own, freed when the
      // observer lets the statement go: a long body's trees then take the
      // memory of one statement, not of the whole body.
      StatementArena own(s.ctx());
      add_node(inner, parse_stmt(in), Role::Stmt);
      observer->statement(group, index, *inner.back().node);
    }
  } else {
    parse_block_contents(in, inner);
  }
  add_group(n.elems, group, std::move(inner), Role::Body);
  return n;
}

}  // namespace

Node parse_block(ParseStream& s) { return parse_block_observed(s, nullptr); }

Node parse_fn_body(ParseStream& s, BodyObserver& observer) { return parse_block_observed(s, &observer); }

}  // namespace vantel
