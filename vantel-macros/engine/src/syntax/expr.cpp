// Expressions: precedence climbing over the binary operators, prefix and
// postfix operators, and every primary expression form. Nodes keep all their
// tokens; outer attributes are the first elements of the expression they
// belong to.
//
// Binding strength, loosest first: assignment (right associative), ranges
// (non-associative), `||`, `&&`, comparisons (non-associative), `|`, `^`, `&`,
// shifts, `+ -`, `* / %`, `as`, prefix operators, postfix operators.
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "syntax/compiler.h"
#include "syntax/expr_detail.h"
#include "syntax/grammar.h"
#include "syntax/literal.h"

namespace vantel {

namespace {

// Functions on the recursive path keep their frames small: the forms that are
// not on it (VANTEL_NOINLINE) live in their own frames instead of being inlined
// into them.

// What the surrounding construct forbids.
struct Restr {
  // No struct literal outside parentheses (heads of `if`, `while`, `match`, `for`).
  bool no_struct = false;
  // Statement position: a leading block-like expression is complete by itself.
  bool stmt = false;
};

// Operands after the first one are never at the start of a statement.
Restr operand(Restr r) {
  r.stmt = false;
  return r;
}

enum Prec : int {
  kPrecOr = 3,
  kPrecAnd = 4,
  kPrecCmp = 5,
  kPrecBitOr = 6,
  kPrecBitXor = 7,
  kPrecBitAnd = 8,
  kPrecShift = 9,
  kPrecAdd = 10,
  kPrecMul = 11,
  kPrecCast = 12,
};

enum class OpKind { None, Binary, Assign, Compound, Range, Cast };

struct OpInfo {
  OpKind kind = OpKind::None;
  std::string_view text;
  int prec = 0;
};

// The operator that follows an operand. Longer operators are tried first, and
// multi-character ones match only with joint spacing (`a >> b` is a shift only
// when the two `>` touch).
OpInfo peek_operator(const ParseStream& s) {
  const TokenTree* t = s.peek();
  if (!t) return {};
  if (t->kind == TokenKind::Ident) return t->is_ident("as") ? OpInfo{OpKind::Cast, "as", kPrecCast} : OpInfo{};
  if (!t->is_punct()) return {};
  struct Op {
    std::string_view text;
    OpKind kind;
    int prec;
  };
  // Per first character, longest first.
  static const Op kDot[] = {{"...", OpKind::None, 0}, {"..=", OpKind::Range, 0}, {"..", OpKind::Range, 0}};
  static const Op kLt[] = {{"<<=", OpKind::Compound, 0}, {"<=", OpKind::Binary, kPrecCmp},
                           {"<<", OpKind::Binary, kPrecShift}, {"<", OpKind::Binary, kPrecCmp}};
  static const Op kGt[] = {{">>=", OpKind::Compound, 0}, {">=", OpKind::Binary, kPrecCmp},
                           {">>", OpKind::Binary, kPrecShift}, {">", OpKind::Binary, kPrecCmp}};
  static const Op kEq[] = {{"=>", OpKind::None, 0}, {"==", OpKind::Binary, kPrecCmp}, {"=", OpKind::Assign, 0}};
  static const Op kBang[] = {{"!=", OpKind::Binary, kPrecCmp}};
  static const Op kAmp[] = {{"&&", OpKind::Binary, kPrecAnd}, {"&=", OpKind::Compound, 0},
                            {"&", OpKind::Binary, kPrecBitAnd}};
  static const Op kBar[] = {{"||", OpKind::Binary, kPrecOr}, {"|=", OpKind::Compound, 0},
                            {"|", OpKind::Binary, kPrecBitOr}};
  static const Op kPlus[] = {{"+=", OpKind::Compound, 0}, {"+", OpKind::Binary, kPrecAdd}};
  static const Op kMinus[] = {{"->", OpKind::None, 0}, {"-=", OpKind::Compound, 0}, {"-", OpKind::Binary, kPrecAdd}};
  static const Op kStar[] = {{"*=", OpKind::Compound, 0}, {"*", OpKind::Binary, kPrecMul}};
  static const Op kSlash[] = {{"/=", OpKind::Compound, 0}, {"/", OpKind::Binary, kPrecMul}};
  static const Op kPercent[] = {{"%=", OpKind::Compound, 0}, {"%", OpKind::Binary, kPrecMul}};
  static const Op kCaret[] = {{"^=", OpKind::Compound, 0}, {"^", OpKind::Binary, kPrecBitXor}};
  const Op* ops = nullptr;
  size_t n = 0;
  auto use = [&](const auto& table) {
    ops = table;
    n = std::size(table);
  };
  switch (t->punct) {
    case '.': use(kDot); break;
    case '<': use(kLt); break;
    case '>': use(kGt); break;
    case '=': use(kEq); break;
    case '!': use(kBang); break;
    case '&': use(kAmp); break;
    case '|': use(kBar); break;
    case '+': use(kPlus); break;
    case '-': use(kMinus); break;
    case '*': use(kStar); break;
    case '/': use(kSlash); break;
    case '%': use(kPercent); break;
    case '^': use(kCaret); break;
    default: return {};
  }
  for (size_t i = 0; i < n; ++i)
    if (s.peek_punct(ops[i].text)) return {ops[i].kind, ops[i].text, ops[i].prec};
  return {};
}

bool peek_range_op(const ParseStream& s) {
  return (s.peek_punct("..") || s.peek_punct("..=")) && !s.peek_punct("...");
}

// Reserved words that can start an expression.
bool keyword_starts_expr(std::string_view w) {
  static const std::string_view kWords[] = {"async", "break", "const",  "continue", "false", "for",
                                            "if",    "let",   "loop",   "match",    "move",  "return",
                                            "self",  "Self",  "super",  "crate",    "static", "true",
                                            "unsafe", "while", "yield", "become"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

// Whether the next token can start an expression; decides if `break`, `return`,
// `yield` and the open end of a range have an operand.
bool can_begin_expr(const ParseStream& s, Restr r) {
  const TokenTree* t = s.peek();
  if (!t) return false;
  switch (t->kind) {
    case TokenKind::Literal: return true;
    case TokenKind::Group: return !(r.no_struct && t->is_group(Delim::Brace));
    case TokenKind::Ident: return t->raw || !is_reserved_word(t->text) || keyword_starts_expr(t->text);
    case TokenKind::Punct:
      switch (t->punct) {
        case '!': case '-': case '*': case '&': case '|': case '<': case '#': case '\'':
          return true;
        case '.': return peek_range_op(s);
        case ':': return s.peek_punct("::");
        default: return false;
      }
  }
  return false;
}

void prepend(Elements& elems, Elements&& front) {
  if (front.empty()) return;
  elems.insert_moved(0, front.begin(), front.size());
}

Node make(NodeKind kind, Node child, Role role) {
  Node n(kind);
  add_node(n.elems, std::move(child), role);
  return n;
}

// A tuple index: decimal digits only, no suffix.
bool is_index_text(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// `0.1` after a `.`: two tuple indexes that the lexer read as one float.
bool is_index_pair_text(std::string_view t) {
  size_t dot = t.find('.');
  return dot != std::string_view::npos && is_index_text(t.substr(0, dot)) && is_index_text(t.substr(dot + 1));
}

Node parse_expr_r(ParseStream& s, Restr r);
Node parse_assign(ParseStream& s, Restr r);
Node parse_range(ParseStream& s, Restr r);
Node parse_binary(ParseStream& s, Restr r, int min_prec);
Node parse_operand(ParseStream& s, Restr r);
Node parse_unary(ParseStream& s, Restr r);
Node parse_postfix(ParseStream& s, Restr r, Node e);
Node parse_primary(ParseStream& s, Restr r);

// Left-associative chains (`a + b + c`, `x.f().g()`) are parsed by loops, but
// each link nests the tree one level deeper; the links count against the same
// depth limit as recursion, so every later walk over the tree stays bounded.
class ChainGuard {
 public:
  explicit ChainGuard(ParseStream& s) : s_(s) {}
  ~ChainGuard() { s_.ctx().depth -= links_; }
  ChainGuard(const ChainGuard&) = delete;
  ChainGuard& operator=(const ChainGuard&) = delete;
  void link() {
    ParseContext& ctx = s_.ctx();
    if (ctx.depth >= ctx.max_depth) s_.fail("nesting too deep to parse");
    ++ctx.depth;
    ++links_;
  }

 private:
  ParseStream& s_;
  int links_ = 0;
};

// A block-like expression at the start of a statement ends it.
bool complete(const Node& e, Restr r) { return r.stmt && detail::is_block_like(e); }

Node parse_expr_r(ParseStream& s, Restr r) { return parse_assign(s, r); }

// `a = b`, `a += b`: right associative, the loosest binding.
Node parse_assign(ParseStream& s, Restr r) {
  Node lhs = parse_range(s, r);
  if (complete(lhs, r)) return lhs;
  OpInfo op = peek_operator(s);
  if (op.kind != OpKind::Assign && op.kind != OpKind::Compound) return lhs;
  Node n(op.kind == OpKind::Assign ? NodeKind::ExprAssign : NodeKind::ExprCompoundAssign);
  add_node(n.elems, std::move(lhs), Role::Lhs);
  s.eat_punct(op.text, n.elems, Role::Op);
  DepthGuard guard(s);
  add_node(n.elems, parse_assign(s, operand(r)), Role::Rhs);
  return n;
}

// `..b`, `..=b`, `..`: a range with no start. The end binds like an operand of `||`.
VANTEL_NOINLINE Node parse_prefix_range(ParseStream& s, Restr r) {
  Node n = s.node(NodeKind::ExprRange);
  bool inclusive = s.peek_punct("..=");
  s.eat_punct(inclusive ? "..=" : "..", n.elems, Role::Op);
  if (inclusive || can_begin_expr(s, r)) add_node(n.elems, parse_binary(s, operand(r), kPrecOr), Role::Rhs);
  return n;
}

// `a..b`, `a..`, `a..=b`: non-associative.
Node parse_range(ParseStream& s, Restr r) {
  Node lhs = parse_binary(s, r, kPrecOr);
  if (complete(lhs, r) || !peek_range_op(s)) return lhs;
  Node n = s.node(NodeKind::ExprRange);
  add_node(n.elems, std::move(lhs), Role::Lhs);
  bool inclusive = s.peek_punct("..=");
  s.eat_punct(inclusive ? "..=" : "..", n.elems, Role::Op);
  if (inclusive || can_begin_expr(s, r)) add_node(n.elems, parse_binary(s, operand(r), kPrecOr), Role::Rhs);
  return n;
}

// Precedence climbing over the binary operators and `as`, all left
// associative except the comparisons, which do not chain.
Node parse_binary(ParseStream& s, Restr r, int min_prec) {
  Node lhs = parse_operand(s, r);
  if (complete(lhs, r)) return lhs;
  ChainGuard chain(s);
  for (;;) {
    OpInfo op = peek_operator(s);
    if (op.kind == OpKind::Cast && kPrecCast >= min_prec) {
      Node cast = s.node(NodeKind::ExprCast);
      add_node(cast.elems, std::move(lhs), Role::Expr);
      s.eat_ident("as", cast.elems);
      add_node(cast.elems, parse_type_no_bounds(s), Role::Ty);
      lhs = std::move(cast);
      chain.link();
      continue;
    }
    if (op.kind != OpKind::Binary || op.prec < min_prec) return lhs;
    Node bin = s.node(NodeKind::ExprBinary);
    add_node(bin.elems, std::move(lhs), Role::Lhs);
    s.eat_punct(op.text, bin.elems, Role::Op);
    add_node(bin.elems, parse_binary(s, operand(r), op.prec + 1), Role::Rhs);
    if (op.prec == kPrecCmp) {
      OpInfo next = peek_operator(s);
      if (next.kind == OpKind::Binary && next.prec == kPrecCmp) s.fail("comparison operators cannot be chained");
    }
    lhs = std::move(bin);
    // Counted after the right operand, so nesting inside it costs one level, not two.
    chain.link();
  }
}

// An operand of a binary operator: a prefix range or a unary expression.
Node parse_operand(ParseStream& s, Restr r) {
  if (peek_range_op(s)) {
    DepthGuard guard(s);
    return parse_prefix_range(s, r);
  }
  return parse_unary(s, r);
}

// After one `&`: `mut`, `raw const`/`raw mut`, then the operand.
VANTEL_NOINLINE Node parse_ref_rest(ParseStream& s, Restr r, Elements amp) {
  const TokenTree* raw = s.peek();
  const TokenTree* after = s.peek(1);
  if (raw && raw->is_ident("raw") && after && (after->is_ident("const") || after->is_ident("mut"))) {
    Node n = s.node(NodeKind::ExprRawRef);
    n.elems = std::move(amp);
    add_token(n.elems, s.next(), Role::Keyword);
    add_token(n.elems, s.next(), Role::Keyword);
    add_node(n.elems, parse_unary(s, operand(r)), Role::Expr);
    return n;
  }
  Node n = s.node(NodeKind::ExprRef);
  n.elems = std::move(amp);
  s.eat_ident("mut", n.elems);
  add_node(n.elems, parse_unary(s, operand(r)), Role::Expr);
  return n;
}

// `-x`, `!x`, `*x`, `&x`, `&mut x`, `&&x` (a reference to a reference), `&raw const x`.
VANTEL_NOINLINE Node parse_prefix_op(ParseStream& s, Restr r) {
  if (s.peek_punct("&&")) {
    Elements outer = s.elements(), inner = s.elements();
    add_token(outer, s.next(), Role::Op);
    add_token(inner, s.next(), Role::Op);
    Node e = s.node(NodeKind::ExprRef);
    e.elems = std::move(outer);
    add_node(e.elems, parse_ref_rest(s, r, std::move(inner)), Role::Expr);
    return e;
  }
  if (s.peek_punct("&")) {
    Elements amp = s.elements();
    add_token(amp, s.next(), Role::Op);
    return parse_ref_rest(s, r, std::move(amp));
  }
  Node e = s.node(NodeKind::ExprUnary);
  add_token(e.elems, s.next(), Role::Op);
  add_node(e.elems, parse_unary(s, operand(r)), Role::Expr);
  return e;
}

// Outer attributes, then prefix operators, then a postfix expression. The
// attributes belong to the whole prefix/postfix expression.
Node parse_unary(ParseStream& s, Restr r) {
  DepthGuard guard(s);
  Elements attrs = s.elements();
  parse_outer_attrs(s, attrs);
  const TokenTree* t = s.peek();
  bool prefix = t && t->is_punct() && (t->punct == '-' || t->punct == '!' || t->punct == '*' || t->punct == '&');
  Node e = prefix ? parse_prefix_op(s, r) : parse_postfix(s, r, parse_primary(s, r));
  prepend(e.elems, std::move(attrs));
  return e;
}

// `( a, b )` of a call or method call.
void parse_args(ParseStream& s, Elements& into) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  while (!in.is_empty()) {
    add_node(inner, parse_expr_r(in, Restr{}), Role::Arg);
    if (in.is_empty()) break;
    if (!in.eat_punct(",", inner)) in.expect_empty();
  }
  add_group(into, group, std::move(inner), Role::Args);
}

// After `.`: a field, a tuple index, `await`, or a method call.
VANTEL_NOINLINE Node parse_dot_suffix(ParseStream& s, Node e) {
  const TokenTree* t = s.peek(1);
  if (t && t->is_ident("await")) {
    Node n = make(NodeKind::ExprAwait, std::move(e), Role::Expr);
    add_token(n.elems, s.next(), Role::Punct);
    add_token(n.elems, s.next(), Role::Keyword);
    return n;
  }
  if (t && t->is_ident()) {
    TokenTree dot = s.next();
    TokenTree name = s.next();
    bool turbofish = s.peek_punct("::");
    if (!turbofish && !s.peek_group(Delim::Paren)) {
      Node n = make(NodeKind::ExprField, std::move(e), Role::Expr);
      add_token(n.elems, std::move(dot), Role::Punct);
      add_token(n.elems, std::move(name), Role::Member);
      return n;
    }
    Node n = make(NodeKind::ExprMethodCall, std::move(e), Role::Receiver);
    add_token(n.elems, std::move(dot), Role::Punct);
    add_token(n.elems, std::move(name), Role::Method);
    if (turbofish) {
      s.eat_punct("::", n.elems);
      if (!s.peek_punct("<")) s.fail("expected `<`");
      add_node(n.elems, parse_generic_args(s), Role::GenericArgs);
      if (!s.peek_group(Delim::Paren)) s.fail("expected `(`");
    }
    parse_args(s, n.elems);
    return n;
  }
  if (t && t->is_literal() && is_index_text(t->text)) {
    Node n = make(NodeKind::ExprField, std::move(e), Role::Expr);
    add_token(n.elems, s.next(), Role::Punct);
    add_token(n.elems, s.next(), Role::Member);
    return n;
  }
  if (t && t->is_literal() && is_index_pair_text(t->text)) {
    // `x.0.1`: the inner field keeps the whole literal `0.1` as its member
    // token (so printing gives back the single input token); the outer field
    // has no token of its own and stands for the index after the literal's dot.
    Node inner = make(NodeKind::ExprField, std::move(e), Role::Expr);
    add_token(inner.elems, s.next(), Role::Punct);
    add_token(inner.elems, s.next(), Role::Member);
    return make(NodeKind::ExprField, std::move(inner), Role::Expr);
  }
  s.next();  // the `.`
  s.fail("expected identifier or integer");
}

VANTEL_NOINLINE Node parse_postfix(ParseStream& s, Restr r, Node e) {
  ChainGuard chain(s);
  for (;; chain.link()) {
    if (s.peek_punct("?")) {
      e = make(NodeKind::ExprTry, std::move(e), Role::Expr);
      add_token(e.elems, s.next(), Role::Punct);
      continue;
    }
    if (s.peek_punct(".") && !s.peek_punct("..")) {
      e = parse_dot_suffix(s, std::move(e));
      continue;
    }
    // A block-like statement is not called or indexed: `{ f } (x)` is two statements.
    if (complete(e, r)) return e;
    if (s.peek_group(Delim::Paren)) {
      Node call = make(NodeKind::ExprCall, std::move(e), Role::Callee);
      parse_args(s, call.elems);
      e = std::move(call);
      continue;
    }
    if (s.peek_group(Delim::Bracket)) {
      Node index = make(NodeKind::ExprIndex, std::move(e), Role::Expr);
      TokenTree group = s.next();
      ParseStream in = s.enter(group);
      Elements inner = s.elements();
      add_node(inner, parse_expr_r(in, Restr{}), Role::Expr);
      in.expect_empty();
      add_group(index.elems, group, std::move(inner), Role::Index);
      e = std::move(index);
      continue;
    }
    return e;
  }
}

// `( )`, `( a )`, `( a , )`, `( a , b )`.
VANTEL_NOINLINE Node parse_paren(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  if (in.is_empty()) {
    Node n = s.node(NodeKind::ExprTuple);
    add_group(n.elems, group, std::move(inner), Role::Elem);
    return n;
  }
  Node first = parse_expr_r(in, Restr{});
  if (in.is_empty()) {
    Node n = s.node(NodeKind::ExprParen);
    add_node(inner, std::move(first), Role::Expr);
    add_group(n.elems, group, std::move(inner), Role::Expr);
    return n;
  }
  add_node(inner, std::move(first), Role::Elem);
  if (!in.eat_punct(",", inner)) in.expect_empty();
  while (!in.is_empty()) {
    add_node(inner, parse_expr_r(in, Restr{}), Role::Elem);
    if (in.is_empty()) break;
    if (!in.eat_punct(",", inner)) in.expect_empty();
  }
  Node n = s.node(NodeKind::ExprTuple);
  add_group(n.elems, group, std::move(inner), Role::Elem);
  return n;
}

// `[ ]`, `[ a , b ]`, `[ a ; n ]`.
VANTEL_NOINLINE Node parse_bracket(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  Node n = s.node(NodeKind::ExprArray);
  if (!in.is_empty()) {
    add_node(inner, parse_expr_r(in, Restr{}), Role::Elem);
    if (in.peek_punct(";")) {
      n.kind = NodeKind::ExprRepeat;
      in.eat_punct(";", inner);
      add_node(inner, parse_expr_r(in, Restr{}), Role::Len);
      in.expect_empty();
    } else {
      while (!in.is_empty()) {
        if (!in.eat_punct(",", inner)) in.expect_empty();
        if (in.is_empty()) break;
        add_node(inner, parse_expr_r(in, Restr{}), Role::Elem);
      }
    }
  }
  add_group(n.elems, group, std::move(inner), Role::Elem);
  return n;
}

// An invisible group (a macro fragment) is kept as a group around its expression.
Node block_expr(ParseStream& s, Elements prefix) {
  Node n = s.node(NodeKind::ExprBlock);
  n.elems = std::move(prefix);
  add_node(n.elems, parse_block(s), Role::Block);
  return n;
}

// `'a:` before a loop or block.
Node parse_label(ParseStream& s) {
  Node label = s.node(NodeKind::Label);
  add_node(label.elems, parse_lifetime(s), Role::Lifetime);
  s.expect_punct(":", label.elems);
  return label;
}

VANTEL_NOINLINE Node parse_if(ParseStream& s) {
  Node n = s.node(NodeKind::ExprIf);
  s.eat_ident("if", n.elems);
  add_node(n.elems, parse_expr_no_struct(s), Role::Cond);
  add_node(n.elems, parse_block(s), Role::Then);
  if (s.eat_ident("else", n.elems)) {
    if (s.peek_ident("if")) {
      DepthGuard guard(s);
      add_node(n.elems, parse_if(s), Role::Else);
    } else if (peek_block(s)) {
      add_node(n.elems, block_expr(s, {}), Role::Else);
    } else {
      s.fail("expected `{` or `if`");
    }
  }
  return n;
}

// `let PAT = EXPR` as a condition; the scrutinee binds tighter than `&&`, so
// `let A = b && c` is `(let A = b) && c`.
VANTEL_NOINLINE Node parse_let(ParseStream& s, Restr r) {
  Node n = s.node(NodeKind::ExprLet);
  s.eat_ident("let", n.elems);
  add_node(n.elems, parse_pat(s), Role::Pat);
  if (s.peek_punct("==") || s.peek_punct("=>")) s.fail("expected `=`");
  s.expect_punct("=", n.elems);
  add_node(n.elems, parse_binary(s, operand(r), kPrecCmp), Role::Expr);
  return n;
}

Node parse_match_arm(ParseStream& s) {
  Node arm = s.node(NodeKind::MatchArm);
  parse_outer_attrs(s, arm.elems);
  add_node(arm.elems, parse_pat(s), Role::Pat);
  if (s.eat_ident("if", arm.elems)) add_node(arm.elems, parse_expr_r(s, Restr{}), Role::Guard);
  s.expect_punct("=>", arm.elems);
  Restr body_restr;
  body_restr.stmt = true;
  Node body = parse_expr_r(s, body_restr);
  bool block_like = detail::is_block_like(body);
  add_node(arm.elems, std::move(body), Role::Expr);
  if (!s.eat_punct(",", arm.elems) && !block_like && !s.is_empty()) s.fail("expected `,`");
  return arm;
}

VANTEL_NOINLINE Node parse_match(ParseStream& s) {
  Node n = s.node(NodeKind::ExprMatch);
  s.eat_ident("match", n.elems);
  add_node(n.elems, parse_expr_no_struct(s), Role::Expr);
  TokenTree group = s.expect_group(Delim::Brace, "expected `{`");
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  parse_inner_attrs(in, inner);
  while (!in.is_empty()) add_node(inner, parse_match_arm(in), Role::Arm);
  add_group(n.elems, group, std::move(inner), Role::Body);
  return n;
}

// `while`, `for`, `loop` or a block after an optional label.
VANTEL_NOINLINE Node parse_loop_like(ParseStream& s, Elements label) {
  Node n = s.node(NodeKind::ExprLoop);
  n.elems = std::move(label);
  if (s.eat_ident("while", n.elems)) {
    n.kind = NodeKind::ExprWhile;
    add_node(n.elems, parse_expr_no_struct(s), Role::Cond);
  } else if (s.eat_ident("for", n.elems)) {
    n.kind = NodeKind::ExprFor;
    add_node(n.elems, parse_pat(s), Role::Pat);
    s.expect_ident("in", n.elems);
    add_node(n.elems, parse_expr_no_struct(s), Role::Expr);
  } else if (s.eat_ident("loop", n.elems)) {
    n.kind = NodeKind::ExprLoop;
  } else if (peek_block(s)) {
    n.kind = NodeKind::ExprBlock;
  } else {
    s.fail("expected `while`, `for`, `loop` or `{` after a label");
  }
  add_node(n.elems, parse_block(s), Role::Block);
  return n;
}

bool peek_closure_bar(const ParseStream& s, size_t n) { return s.peek_punct_at(n, "|"); }

// `static`? `async`? `move`? `|params|` (`-> T` block | expr).
VANTEL_NOINLINE Node parse_closure(ParseStream& s, Restr r) {
  Node n = s.node(NodeKind::ExprClosure);
  s.eat_ident("static", n.elems);
  s.eat_ident("async", n.elems);
  s.eat_ident("move", n.elems);
  if (!s.eat_punct("||", n.elems)) {
    s.expect_punct("|", n.elems);
    while (!s.eat_punct("|", n.elems)) {
      Node param = s.node(NodeKind::ClosureParam);
      parse_outer_attrs(s, param.elems);
      add_node(param.elems, parse_pat_single(s), Role::Pat);
      if (s.eat_punct(":", param.elems)) add_node(param.elems, parse_type(s), Role::Ty);
      add_node(n.elems, std::move(param), Role::Param);
      if (s.eat_punct("|", n.elems)) break;
      Lookahead la(s);
      if (la.peek_punct(",") || la.peek_punct("|")) {
        s.eat_punct(",", n.elems);
        continue;
      }
      throw ParseError(la.error());
    }
  }
  if (s.peek_punct("->")) {
    Node ret = s.node(NodeKind::ReturnType);
    s.eat_punct("->", ret.elems);
    add_node(ret.elems, parse_type_no_bounds(s), Role::Ty);
    add_node(n.elems, std::move(ret), Role::Ret);
    if (!peek_block(s)) s.fail("expected `{`");
    add_node(n.elems, block_expr(s, {}), Role::Expr);
  } else {
    add_node(n.elems, parse_expr_r(s, operand(r)), Role::Expr);
  }
  return n;
}

// `break`, `continue`, `return`, `yield`, `become` and their operands.
VANTEL_NOINLINE Node parse_jump(ParseStream& s, Restr r, NodeKind kind) {
  Node n = s.node(kind);
  add_token(n.elems, s.next(), Role::Keyword);
  if ((kind == NodeKind::ExprBreak || kind == NodeKind::ExprContinue) && s.peek_lifetime())
    add_node(n.elems, parse_lifetime(s), Role::Label);
  if (kind == NodeKind::ExprContinue) return n;
  if (kind == NodeKind::ExprBecome || can_begin_expr(s, r)) add_node(n.elems, parse_expr_r(s, operand(r)), Role::Expr);
  return n;
}

// `S { a, b: 1, 0: x, ..base }` after the path.
void parse_struct_fields(ParseStream& s, Elements& into) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  while (!in.is_empty()) {
    if (peek_range_op(in) && in.peek_punct("..") && !in.peek_punct("..=")) {
      in.eat_punct("..", inner, Role::Rest);
      if (!in.is_empty()) add_node(inner, parse_expr_r(in, Restr{}), Role::Rest);
      in.expect_empty();
      break;
    }
    Node field = s.node(NodeKind::FieldValue);
    parse_outer_attrs(in, field.elems);
    const TokenTree* t = in.peek();
    bool named = t && ((t->is_literal() && is_index_text(t->text)) || t->is_ident()) && in.peek_punct_at(1, ":") &&
                 !in.peek_punct_at(1, "::");
    if (named) {
      add_token(field.elems, in.next(), Role::Member);
      in.eat_punct(":", field.elems);
      add_node(field.elems, parse_expr_r(in, Restr{}), Role::Expr);
    } else {
      // Shorthand `a`: the field is the path expression of the same name.
      Node seg = s.node(NodeKind::PathSegment);
      add_token(seg.elems, in.parse_ident(), Role::Ident);
      Node path = s.node(NodeKind::Path);
      add_node(path.elems, std::move(seg), Role::Segment);
      add_node(field.elems, make(NodeKind::ExprPath, std::move(path), Role::Path), Role::Expr);
    }
    add_node(inner, std::move(field), Role::Field);
    if (in.is_empty()) break;
    if (!in.eat_punct(",", inner)) in.expect_empty();
  }
  add_group(into, group, std::move(inner), Role::Field);
}

// A path fragment that an expression continues: a macro's name, before `!`
// (the compiler takes no struct literal after a path fragment).
bool starts_macro_call(const TokenTree* after) { return after && after->is_punct('!'); }

// Paths, qualified paths, macro invocations and struct literals.
VANTEL_NOINLINE Node parse_path_expr(ParseStream& s, Restr r) {
  Elements el = s.elements();
  bool qualified = s.peek_punct("<");
  if (qualified) {
    add_node(el, parse_qself(s), Role::QSelf);
    s.expect_punct("::", el);
  }
  add_node(el, parse_path(s, PathStyle::Expr), Role::Path);
  if (!qualified && peek_macro_bang(s)) {
    Node n = s.node(NodeKind::ExprMacro);
    n.elems = std::move(el);
    s.eat_punct("!", n.elems);
    add_token(n.elems, s.next(), Role::Tokens);
    return n;
  }
  if (!r.no_struct && s.peek_group(Delim::Brace)) {
    Node n = s.node(NodeKind::ExprStruct);
    n.elems = std::move(el);
    parse_struct_fields(s, n.elems);
    return n;
  }
  Node n = s.node(NodeKind::ExprPath);
  n.elems = std::move(el);
  return n;
}

Node parse_primary(ParseStream& s, Restr r) {
  const TokenTree* t = s.peek();
  if (!t) s.fail("expected expression");
  switch (t->kind) {
    case TokenKind::Literal: {
      Node n = s.node(NodeKind::ExprLit);
      add_token(n.elems, s.next(), Role::Lit);
      return n;
    }
    case TokenKind::Group:
      switch (t->delim()) {
        case Delim::Paren: return parse_paren(s);
        case Delim::Bracket: return parse_bracket(s);
        case Delim::Brace: return block_expr(s, {});
        case Delim::None:
          // `$p!(..)`: a path fragment that names a macro.
          if (peek_path_fragment(s, starts_macro_call)) return parse_path_expr(s, r);
          return parse_invisible_group(s, NodeKind::ExprGroup, Role::Expr, parse_expr);
      }
      break;
    case TokenKind::Punct:
      if (t->punct == '|') return parse_closure(s, r);
      if (t->punct == '<' || s.peek_punct("::")) return parse_path_expr(s, r);
      if (s.peek_lifetime()) {
        Elements label = s.elements();
        add_node(label, parse_label(s), Role::Label);
        return parse_loop_like(s, std::move(label));
      }
      break;
    case TokenKind::Ident: {
      const std::string_view w = t->text;
      // Every keyword tested below is a reserved word: any other identifier
      // starts a path, decided by one lookup rather than each comparison.
      if (t->raw || !is_reserved_word(w)) return parse_path_expr(s, r);
      if (w == "true" || w == "false") {
        Node n = s.node(NodeKind::ExprLit);
        add_token(n.elems, s.next(), Role::Lit);
        return n;
      }
      if (w == "if") return parse_if(s);
      if (w == "match") return parse_match(s);
      if (w == "while" || w == "for" || w == "loop") return parse_loop_like(s, {});
      if (w == "let") return parse_let(s, r);
      if (w == "move") return parse_closure(s, r);
      if (w == "static" && (peek_closure_bar(s, 1) || s.peek_punct_at(1, "||") ||
                            (s.peek(1) && (s.peek(1)->is_ident("move") || s.peek(1)->is_ident("async")))))
        return parse_closure(s, r);
      if (w == "async") {
        const TokenTree* n1 = s.peek(1);
        bool mv = n1 && n1->is_ident("move");
        if (peek_block(s, mv ? 2 : 1)) {
          Node n = s.node(NodeKind::ExprAsync);
          s.eat_ident("async", n.elems);
          s.eat_ident("move", n.elems);
          add_node(n.elems, parse_block(s), Role::Block);
          return n;
        }
        if (peek_closure_bar(s, mv ? 2 : 1)) return parse_closure(s, r);
        s.next();
        if (mv) s.next();
        s.fail("expected `{` or a closure");
      }
      if (w == "unsafe") {
        Elements kw = s.elements();
        s.eat_ident("unsafe", kw);
        if (!peek_block(s)) s.fail("expected `{`");
        return block_expr(s, std::move(kw));
      }
      if (w == "const" && peek_block(s, 1)) {
        Node n = s.node(NodeKind::ExprConst);
        s.eat_ident("const", n.elems);
        add_node(n.elems, parse_block(s), Role::Block);
        return n;
      }
      if (w == "break") return parse_jump(s, r, NodeKind::ExprBreak);
      if (w == "continue") return parse_jump(s, r, NodeKind::ExprContinue);
      if (w == "return") return parse_jump(s, r, NodeKind::ExprReturn);
      if (w == "yield") return parse_jump(s, r, NodeKind::ExprYield);
      if (w == "become") return parse_jump(s, r, NodeKind::ExprBecome);
      if (w == "try" && s.peek_punct_at(1, "!") && !s.peek_punct_at(1, "!=") && s.peek(2) && s.peek(2)->is_group()) {
        // `try!(..)`: the 2015 edition's macro, where `try` is no keyword.
        Node seg = s.node(NodeKind::PathSegment);
        add_token(seg.elems, s.next(), Role::Ident);
        Node path = s.node(NodeKind::Path);
        add_node(path.elems, std::move(seg), Role::Segment);
        Node n = s.node(NodeKind::ExprMacro);
        add_node(n.elems, std::move(path), Role::Path);
        s.eat_punct("!", n.elems);
        add_token(n.elems, s.next(), Role::Tokens);
        return n;
      }
      if (w == "_") {
        Node n = s.node(NodeKind::ExprInfer);
        add_token(n.elems, s.next(), Role::Keyword);
        return n;
      }
      // `try::f()`: in the 2015 edition `try` may name a module.
      bool try_path = w == "try" && s.peek_punct_at(1, "::");
      if (w == "self" || w == "Self" || w == "super" || w == "crate" || try_path) return parse_path_expr(s, r);
      break;
    }
  }
  s.fail("expected expression");
}

}  // namespace

namespace detail {

Node parse_expr_stmt(ParseStream& s) {
  Restr r;
  r.stmt = true;
  return parse_expr_r(s, r);
}

bool is_block_like(const Node& e) {
  switch (e.kind) {
    case NodeKind::ExprBlock:
    case NodeKind::ExprIf:
    case NodeKind::ExprMatch:
    case NodeKind::ExprLoop:
    case NodeKind::ExprWhile:
    case NodeKind::ExprFor:
    case NodeKind::ExprConst:
    case NodeKind::ExprTryBlock:
      return true;
    case NodeKind::ExprMacro: {
      const TokenTree* body = e.token(Role::Tokens);
      return body && body->is_group(Delim::Brace);
    }
    case NodeKind::ExprGroup: {
      // A block fragment (`$b:block`) stands as a statement like the block.
      const Node* inner = e.child(Role::Expr);
      return inner && is_block_like(*inner);
    }
    default:
      return false;
  }
}

}  // namespace detail

namespace {

// An expression that reads the same without the group around it: a primary
// or postfix expression; a field is not, as the callee of a call
// (`⟦a.f⟧()` calls the field, `a.f()` a method).
bool binds_alone(const Node& e, bool callee) {
  switch (e.kind) {
    case NodeKind::ExprLit:
    case NodeKind::ExprPath:
    case NodeKind::ExprParen:
    case NodeKind::ExprTuple:
    case NodeKind::ExprArray:
    case NodeKind::ExprBlock:
    case NodeKind::ExprMacro:
    case NodeKind::ExprCall:
    case NodeKind::ExprMethodCall:
    case NodeKind::ExprIndex:
    case NodeKind::ExprTry:
    case NodeKind::ExprAwait:
      return true;
    case NodeKind::ExprField:
      return !callee;
    case NodeKind::ExprGroup: {
      const Node* inner = e.child(Role::Expr);
      return inner && binds_alone(*inner, callee);
    }
    default:
      return false;
  }
}

void make_groups_visible(Elements& elems, bool constraint);

void make_groups_visible(Node& n, bool outermost, bool callee) {
  if (!outermost && n.is(NodeKind::ExprGroup)) {
    const Node* inner = n.child(Role::Expr);
    Element* group = n.group(Role::Expr);
    if (inner && group && !binds_alone(*inner, callee)) {
      const TokenTree& g = group->token;
      group->token = TokenTree::make_group(Delim::Paren, g.stream(), g.group->open, g.group->close, g.span);
    }
  }
  make_groups_visible(n.elems, n.is(NodeKind::AssocItemConstraint));
}

// Recursion follows the tree, whose depth the parser's guard bounded. A const
// generic argument (also a constraint's value) stands between `<`, `,` and
// `>`, where nothing can bind into it: its group stays, as it must, since
// `g::<(-1)>` would read as a type.
void make_groups_visible(Elements& elems, bool constraint) {
  for (Element& e : elems) {
    bool delimited = e.role == Role::GenericArg || (constraint && e.role == Role::Expr);
    if (e.is_node()) make_groups_visible(*e.node, delimited, e.role == Role::Callee);
    if (e.is_group()) make_groups_visible(e.inner, false);
  }
}

bool holds_expr_group(const Elements& elems) {
  for (const Element& e : elems) {
    if (e.is_node() && (e.node->is(NodeKind::ExprGroup) || holds_expr_group(e.node->elems))) return true;
    if (e.is_group() && holds_expr_group(e.inner)) return true;
  }
  return false;
}

}  // namespace

TokenStream to_tokens_with_visible_groups(const Node& expr) {
  // Most values hold no fragment: no copy for them.
  if (!holds_expr_group(expr.elems)) return to_tokens(expr);
  Node copy = expr;
  make_groups_visible(copy, true, false);
  return to_tokens(copy);
}

Node parse_expr(ParseStream& s) { return parse_expr_r(s, Restr{}); }

Node parse_expr_no_struct(ParseStream& s) {
  Restr r;
  r.no_struct = true;
  return parse_expr_r(s, r);
}

}  // namespace vantel
