#include "syntax/parse_stream.h"

#include <algorithm>
#include <cstring>

#include "syntax/literal.h"

namespace vantel {

namespace {

// The reserved words, found by a perfect hash of the length and the first,
// middle and last characters: a lookup reads one slot and compares one word,
// where a scan of the words of the same length compared up to fourteen. The
// table is built at compile time, which fails if two words share a slot.
constexpr std::string_view kReservedWords[] = {
    "_",        "as",       "do",       "fn",      "if",      "in",      "box",     "dyn",    "for",   "let",
    "mod",      "mut",      "pub",      "ref",     "try",     "use",     "Self",    "else",   "enum",  "impl",
    "loop",     "move",     "priv",     "self",    "true",    "type",    "async",   "await",  "break", "const",
    "crate",    "false",    "final",    "macro",   "match",   "super",   "trait",   "where",  "while", "yield",
    "become",   "extern",   "return",   "static",  "struct",  "typeof",  "unsafe",  "unsized", "virtual",
    "abstract", "continue", "override",
};
constexpr size_t kReservedSlots = 256;

constexpr size_t reserved_slot(std::string_view w) {
  auto at = [w](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(w[i])); };
  return (at(0) + 2 * at(w.size() / 2) + 13 * at(w.size() - 1) + 14 * w.size()) % kReservedSlots;
}

struct ReservedTable {
  uint8_t word[kReservedSlots] = {};  // 1 + the index of the word in the slot, 0 for none
};

constexpr ReservedTable reserved_table() {
  ReservedTable t;
  for (size_t i = 0; i < std::size(kReservedWords); ++i) {
    size_t slot = reserved_slot(kReservedWords[i]);
    if (t.word[slot] != 0) throw "two reserved words share a slot: change reserved_slot";
    t.word[slot] = static_cast<uint8_t>(i + 1);
  }
  return t;
}
constexpr ReservedTable kReservedTable = reserved_table();

std::string close_text(char close) { return std::string("`") + close + "`"; }

// The stream as the grammar reads it: an invisible group that holds a literal
// or a lifetime stands wherever its tokens may stand, so it is replaced by
// them. A group holding one identifier stays, since it may be a type or an
// expression fragment, which keep their group; the identifier readers look
// into it. A stream without such a group is kept as it is.
TokenStream open_token_fragments(const TokenStream& tokens) {
  const TokenStream& trees = tokens;
  // Most streams hold no invisible group at all: one quick pass, no copy.
  auto invisible = [](const TokenTree& t) { return t.kind == TokenKind::Group && t.group->delim == Delim::None; };
  if (std::none_of(trees.begin(), trees.end(), invisible)) return tokens;
  std::vector<TokenTree> out;
  bool changed = false;
  for (size_t i = 0; i < trees.size(); ++i) {
    const TokenTree& t = trees[i];
    std::vector<TokenTree> inner;
    if (t.is_group(Delim::None)) inner = token_fragment(t);
    if (inner.size() == 1 && inner[0].is_ident()) inner.clear();
    if (inner.empty()) {
      if (changed) out.push_back(t);
      continue;
    }
    if (!changed) {
      out.reserve(trees.size() + 1);
      out.assign(trees.begin(), trees.begin() + static_cast<long>(i));
      changed = true;
    }
    for (TokenTree& marked : read_out_of(t, std::move(inner))) out.push_back(std::move(marked));
  }
  return changed ? TokenStream(std::move(out)) : tokens;
}

}  // namespace

bool is_reserved_word(std::string_view text) {
  if (text.empty()) return false;
  uint8_t word = kReservedTable.word[reserved_slot(text)];
  return word != 0 && kReservedWords[word - 1] == text;
}

std::string Keyword::display() const { return std::string("`") + text + "`"; }

DepthGuard::DepthGuard(const ParseStream& s) : ctx_(s.ctx()) {
  // The check comes before the increment: a throwing constructor gets no destructor call, so the
  // depth must still be unchanged here. With a limit of 2000, the 2000th nested guard passes and
  // the next one throws.
  if (ctx_.depth >= ctx_.max_depth) s.fail("nesting too deep to parse");
  ++ctx_.depth;
}

DepthGuard::~DepthGuard() { --ctx_.depth; }

ParseStream::ParseStream(TokenStream tokens, ParseContext& ctx)
    : tokens_(open_token_fragments(tokens)), ctx_(&ctx), scope_(kCallSite), close_(0) {}

// Used by enter(). Each level opens its own invisible groups on construction, so those nested
// deeper stay closed until their level is entered.
ParseStream::ParseStream(TokenStream tokens, ParseContext* ctx, SpanId scope, char close)
    : tokens_(open_token_fragments(tokens)), ctx_(ctx), scope_(scope), close_(close) {}

bool ParseStream::peek_punct_rest(size_t n, std::string_view op) const {
  for (size_t i = 0; i < op.size(); ++i) {
    const TokenTree* t = peek(n + i);
    if (!t || !t->is_punct(op[i])) return false;
    if (i + 1 < op.size() && !t->joint()) return false;
  }
  return !op.empty();
}

bool ParseStream::peek_ident(std::string_view text) const {
  const TokenTree* t = peek();
  return t && t->is_ident(text);
}

bool ParseStream::peek_any_ident() const {
  const TokenTree* t = peek();
  return t && t->is_ident();
}

bool ParseStream::peek_plain_ident() const {
  const TokenTree* t = peek();
  // `r#fn` passes because it is raw, while a bare `fn` does not.
  return t && t->is_ident() && (t->raw || !is_reserved_word(t->text));
}

bool ParseStream::peek_string_literal() const {
  const TokenTree* t = peek();
  return t && t->is_literal() && is_string_literal(t->text);
}

bool ParseStream::peek_int_literal() const {
  const TokenTree* t = peek();
  return t && t->is_literal() && is_int_literal(t->text);
}

bool ParseStream::peek_group(Delim d) const {
  const TokenTree* t = peek();
  return t && t->is_group(d);
}

bool ParseStream::peek_lifetime() const {
  const TokenTree* q = peek();
  const TokenTree* i = peek(1);
  // The quote and the name are separate tokens, so a caller that consumes a lifetime must take
  // two.
  return q && q->is_punct('\'') && q->joint() && i && i->is_ident();
}

TokenTree ParseStream::next() {
  if (is_empty()) fail("expected token");
  return tokens_[pos_++];
}

bool ParseStream::eat_punct(std::string_view op, Elements& into, Role role) {
  if (!peek_punct(op)) return false;
  // Each character becomes its own element, so `::` adds two tokens with the same role.
  for (size_t i = 0; i < op.size(); ++i) add_token(into, tokens_[pos_++], role);
  return true;
}

std::vector<TokenTree> ParseStream::expect_punct(std::string_view op) {
  if (!peek_punct(op)) fail("expected `" + std::string(op) + "`");
  // The tokens are copied out before the cursor moves past them.
  std::vector<TokenTree> out(tokens_.begin() + static_cast<long>(pos_),
                             tokens_.begin() + static_cast<long>(pos_ + op.size()));
  pos_ += op.size();
  return out;
}

void ParseStream::expect_punct(std::string_view op, Elements& into, Role role) {
  if (!eat_punct(op, into, role)) fail("expected `" + std::string(op) + "`");
}

bool ParseStream::eat_ident(std::string_view text, Elements& into, Role role) {
  if (!peek_ident(text)) return false;
  add_token(into, tokens_[pos_++], role);
  return true;
}

TokenTree ParseStream::expect_ident(std::string_view text) {
  if (!peek_ident(text)) fail("expected `" + std::string(text) + "`");
  return tokens_[pos_++];
}

void ParseStream::expect_ident(std::string_view text, Elements& into, Role role) {
  add_token(into, expect_ident(text), role);
}

// An invisible group holding one identifier, read where an identifier must
// stand (a name): the identifier, marked with its group.
std::optional<TokenTree> ParseStream::take_wrapped_ident() {
  // Returns nullopt without moving the cursor unless the group holds exactly one identifier, so
  // callers can go on to report an error at the group.
  const TokenTree* g = peek();
  if (!g || !g->is_group(Delim::None)) return std::nullopt;
  std::vector<TokenTree> inner = token_fragment(*g);
  if (inner.size() != 1 || !inner[0].is_ident()) return std::nullopt;
  ++pos_;
  return read_out_of(*g, std::move(inner)).front();
}

TokenTree ParseStream::parse_ident() {
  const TokenTree* t = peek();
  if (t && t->is_group(Delim::None)) {
    if (auto wrapped = take_wrapped_ident()) {
      if (!wrapped->raw && is_reserved_word(wrapped->text)) {
        // The group has already been consumed; stepping back makes the error point at it and not
        // at whatever follows, or at the end of the stream.
        --pos_;
        fail("expected identifier, found keyword `" + wrapped->text + "`");
      }
      return *wrapped;
    }
  }
  // An invisible group with other contents also ends up here and is refused, since a group is no
  // identifier.
  if (!t || !t->is_ident()) fail("expected identifier");
  if (!t->raw && is_reserved_word(t->text)) fail("expected identifier, found keyword `" + t->text + "`");
  return tokens_[pos_++];
}

TokenTree ParseStream::parse_any_ident() {
  if (peek_group(Delim::None)) {
    if (auto wrapped = take_wrapped_ident()) return *wrapped;
  }
  if (!peek_any_ident()) fail("expected identifier");
  return tokens_[pos_++];
}

TokenTree ParseStream::parse_keyword(const Keyword& kw) {
  if (!peek_keyword(kw)) fail("expected " + kw.display());
  return tokens_[pos_++];
}

TokenTree ParseStream::expect_group(Delim d, std::string_view message) {
  if (!peek_group(d)) fail(message);
  return tokens_[pos_++];
}

// This stream's cursor does not move; the caller consumes the group separately, for instance with
// expect_group(), which returns it.
ParseStream ParseStream::enter(const TokenTree& group) const {
  char close = 0;
  switch (group.delim()) {
    case Delim::Paren: close = ')'; break;
    case Delim::Brace: close = '}'; break;
    case Delim::Bracket: close = ']'; break;
    case Delim::None: close = 0; break;
  }
  // An invisible group has no closing token of its own; its end points at the group.
  SpanId scope = group.delim() == Delim::None ? group.span : group.group->close;
  return ParseStream(group.stream(), ctx_, scope, close);
}

void ParseStream::expect_empty() const {
  if (is_empty()) return;
  // Top-level streams and invisible groups both have no closing character to name, hence the
  // shorter message.
  if (close_ == 0) throw ParseError(error_at(*peek(), "unexpected token"));
  throw ParseError(error_at(*peek(), "unexpected token, expected " + close_text(close_)));
}

void ParseStream::defer_leftover() const {
  // An earlier leftover is never overwritten, so the one reported is the first recorded during the
  // parse.
  if (is_empty() || ctx_->leftover) return;
  std::string message = close_ == 0 ? "unexpected token" : "unexpected token, expected " + close_text(close_);
  ctx_->leftover = ErrorMessage{peek()->error_span(), message};
}

void finish_parse(const ParseStream& s) {
  if (!s.is_empty()) throw ParseError(ParseStream::error_at(*s.peek(), "unexpected token"));
  const std::optional<ErrorMessage>& leftover = s.ctx().leftover;
  if (leftover) throw ParseError(Error(leftover->span, leftover->message));
}

Error ParseStream::error(std::string_view message) const {
  // An empty stream has no token to point at, so the scope stands in for it.
  if (is_empty()) return Error(scope_, std::string("unexpected end of input, ").append(message));
  return Error(peek()->error_span(), std::string(message));
}

void ParseStream::fail(std::string_view message) const { throw ParseError(error(message)); }

Error ParseStream::error_at(const TokenTree& t, std::string_view message) {
  return Error(t.error_span(), std::string(message));
}

// The display names are built only for alternatives that did not match: a
// lookahead usually tests several before one matches, and most never report.
bool Lookahead::peek(const Keyword& kw) {
  if (s_.peek_keyword(kw)) return true;
  note(kw.display());
  return false;
}
bool Lookahead::peek_punct(std::string_view op) {
  if (s_.peek_punct(op)) return true;
  note(std::string("`").append(op).append("`"));
  return false;
}
bool Lookahead::peek_string_literal() { return test(s_.peek_string_literal(), "string literal"); }
bool Lookahead::peek_int_literal() { return test(s_.peek_int_literal(), "integer literal"); }
bool Lookahead::peek_plain_ident() { return test(s_.peek_plain_ident(), "identifier"); }

bool Lookahead::test(bool matched, std::string_view display) {
  if (!matched) note(std::string(display));
  return matched;
}

void Lookahead::note(std::string display) {
  // Room for the alternatives of the longest lookahead at once, rather than
  // growing through 1, 2, 4 and 8.
  if (tried_.empty()) tried_.reserve(12);
  tried_.push_back(std::move(display));
}

// The position is read from the referenced stream when this is called, so call it before that
// stream advances. After failed tests for `,` and an identifier the text is "expected `,` or
// identifier"; a third failure switches to the "one of" form.
Error Lookahead::error() const {
  std::string message;
  if (tried_.empty()) {
    message = "unexpected token";
  } else if (tried_.size() == 1) {
    message = "expected " + tried_[0];
  } else if (tried_.size() == 2) {
    message = "expected " + tried_[0] + " or " + tried_[1];
  } else {
    message = "expected one of: ";
    for (size_t i = 0; i < tried_.size(); ++i) {
      if (i) message += ", ";
      message += tried_[i];
    }
  }
  return s_.error(message);
}

}  // namespace vantel
