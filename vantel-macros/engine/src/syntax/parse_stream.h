// ParseStream: a cursor over one level of a token stream, with one-token
// lookahead, multi-character punctuation, entry into delimited groups and the
// error rules every parse follows:
//  - an error "at the current position" points at the next token (a group at
//    its opening delimiter) with the message unchanged;
//  - at the end of the stream the message becomes "unexpected end of input, "
//    + message, at the stream's scope: the call site at top level, the closing
//    delimiter inside a group.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "node.h"
#include "token.h"

namespace vantel {

// State shared by every stream of one parse: the arena its nodes go to, the
// recursion depth and the first token left over in an entered group
// (reported after a successful parse).
struct ParseContext {
  // A new arena, or `arena` (an expansion's, shared by its parses).
  explicit ParseContext(Arena* arena = nullptr) : arena(arena) {}
  ArenaRef arena;
  int depth = 0;
  int max_depth = 2000;
  std::optional<ErrorMessage> leftover;
};

// Counts one level of recursion; throws a ParseError at the current position
// when the input nests deeper than the context allows.
class DepthGuard {
 public:
  explicit DepthGuard(const class ParseStream& s);
  ~DepthGuard();
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  ParseContext& ctx_;
};

// The reserved words of the language (strict and reserved keywords, `_`
// included); identifiers that `parse_ident` refuses.
bool is_reserved_word(std::string_view text);

// A custom keyword: matches one non-raw identifier with exactly this text.
struct Keyword {
  const char* text;
  // "`text`", as a lookahead lists it.
  std::string display() const;
};

class ParseStream {
 public:
  // A top-level stream: its end-of-input errors point at the call site.
  ParseStream(TokenStream tokens, ParseContext& ctx);

  ParseContext& ctx() const { return *ctx_; }
  // A node and an element list in the parse's arena.
  Node node(NodeKind kind) const { return Node(kind, ctx_->arena.get()); }
  Elements elements() const { return Elements(ctx_->arena.get()); }
  // The span end-of-input errors point at.
  SpanId scope() const { return scope_; }

  bool is_empty() const { return pos_ >= tokens_.size(); }
  // The token n positions ahead, or nullptr past the end. Inline: every
  // lookahead test starts here.
  const TokenTree* peek(size_t n = 0) const { return pos_ + n < tokens_.size() ? &tokens_[pos_ + n] : nullptr; }
  // Multi-character punctuation matches only where every character but the
  // last is joint: peek_punct("::") is true for `::` but not for `: :`.
  bool peek_punct(std::string_view op) const { return peek_punct_at(0, op); }
  // Like peek_punct, starting n tokens ahead. Inline: most tests fail on
  // the first character, so only an operator of two or more characters whose
  // first one matched goes on out of line.
  bool peek_punct_at(size_t n, std::string_view op) const {
    const TokenTree* t = peek(n);
    if (!t || op.empty() || !t->is_punct(op[0])) return false;
    return op.size() == 1 || peek_punct_rest(n, op);
  }
  // A non-raw identifier with this text (keywords included).
  bool peek_ident(std::string_view text) const;
  bool peek_keyword(const Keyword& kw) const { return peek_ident(kw.text); }
  // Any identifier token, raw or not, reserved or not.
  bool peek_any_ident() const;
  // An identifier that parse_ident would accept (raw, or not reserved).
  bool peek_plain_ident() const;
  bool peek_string_literal() const;
  bool peek_int_literal() const;
  bool peek_group(Delim d) const;
  // `'` joint with an identifier.
  bool peek_lifetime() const;

  // Consumes one token tree; at the end, throws "unexpected end of input, expected token tree".
  TokenTree next();
  // Consumes the operator's characters if they are next; appends them to `into`.
  bool eat_punct(std::string_view op, Elements& into, Role role = Role::Punct);
  // Consumes the operator or throws "expected `op`" at the current position.
  std::vector<TokenTree> expect_punct(std::string_view op);
  void expect_punct(std::string_view op, Elements& into, Role role = Role::Punct);
  // Keywords and reserved words as Keyword tokens.
  bool eat_ident(std::string_view text, Elements& into, Role role = Role::Keyword);
  TokenTree expect_ident(std::string_view text);  // throws "expected `text`"
  void expect_ident(std::string_view text, Elements& into, Role role = Role::Keyword);
  // An identifier that is not a reserved word (raw identifiers always pass),
  // also inside an invisible group that holds only it. Throws "expected identifier", or "expected identifier, found keyword `fn`".
  TokenTree parse_ident();
  // Any identifier, reserved words included. Throws "expected identifier".
  TokenTree parse_any_ident();
  // A custom keyword; throws "expected `text`".
  TokenTree parse_keyword(const Keyword& kw);
  // The next token if it is a group with this delimiter; otherwise throws `message`.
  TokenTree expect_group(Delim d, std::string_view message);

  // A stream over a group's contents; its end-of-input errors point at the
  // group's closing delimiter.
  ParseStream enter(const TokenTree& group) const;
  // Throws "unexpected token, expected `)`" (the closing delimiter of this
  // stream's group) at the first leftover token, if any.
  void expect_empty() const;
  // Records the first leftover token, if any, in the context instead of
  // throwing; the caller of the whole parse reports it after success.
  void defer_leftover() const;

  // Copies of a stream move independently; advance_to() commits a fork.
  ParseStream fork() const { return *this; }
  void advance_to(const ParseStream& fork) { pos_ = fork.pos_; }
  size_t position() const { return pos_; }

  // An error at the current position, following the end-of-input rule.
  Error error(std::string_view message) const;
  [[noreturn]] void fail(std::string_view message) const;
  // An error at a given token (a group at its opening delimiter).
  static Error error_at(const TokenTree& t, std::string_view message);

 private:
  ParseStream(TokenStream tokens, ParseContext* ctx, SpanId scope, char close);
  std::optional<TokenTree> take_wrapped_ident();
  // peek_punct_at for an operator of two or more characters whose first
  // character is at n.
  bool peek_punct_rest(size_t n, std::string_view op) const;

  TokenStream tokens_;
  size_t pos_ = 0;
  ParseContext* ctx_;
  SpanId scope_ = kCallSite;
  char close_ = 0;  // the closing delimiter of the group this stream is in, 0 at top level
};

// One-token lookahead that remembers the display name of every alternative it
// tested, to build "expected X", "expected X or Y" or "expected one of: X, Y, Z".
class Lookahead {
 public:
  explicit Lookahead(const ParseStream& s) : s_(s) {}

  bool peek(const Keyword& kw);
  bool peek_punct(std::string_view op);        // display "`op`"
  bool peek_string_literal();                  // display "string literal"
  bool peek_int_literal();                     // display "integer literal"
  bool peek_plain_ident();                     // display "identifier"
  // A custom test with a display name.
  bool test(bool matched, std::string_view display);

  Error error() const;

 private:
  void note(std::string display);

  const ParseStream& s_;
  std::vector<std::string> tried_;
};

// The end of a whole parse by `s`, a top-level stream: throws a ParseError at
// a leftover token, or at the leftover the parse deferred in a group.
void finish_parse(const ParseStream& s);

// Parses `tokens` completely with `parse` (a function of ParseStream&), then
// reports leftover tokens at top level and deferred group leftovers. The
// nodes go to `arena`, or to a new one. Throws ParseError. The checks are
// out of line: each instantiation is code compiled anew.
template <class F>
auto parse_all(const TokenStream& tokens, F&& parse, Arena* arena = nullptr)
    -> decltype(parse(std::declval<ParseStream&>())) {
  ParseContext ctx(arena);
  ParseStream s(tokens, ctx);
  auto result = parse(s);
  finish_parse(s);
  return result;
}

}  // namespace vantel
