// The lexer: Rust source text to token trees, the way the compiler hands them
// to a procedural macro. It follows the compiler's own lexer in every decision
// that changes the token sequence (where a number ends, lifetime or character,
// which comments are doc comments, when punctuation is joint).
//
// Spans: every token gets a fresh id from the SourceMap at the position of its
// first character. A group gets three ids: its opening delimiter, its closing
// delimiter, and the whole group (a separate id at the opening delimiter's
// position). The tokens of a doc comment's attribute all point at the comment.
//
// Nesting is tracked with an explicit stack of open groups, never recursion;
// nesting deeper than kMaxLexNesting is an error (deeper trees would be
// dangerous for every recursive consumer of the stream).

#include "syntax/lexer.h"

#include <cstring>

#include "syntax/ident.h"

#include "syntax/literal.h"

namespace vantel {

// ---------------------------------------------------------------- SourceMap

SourceMap::SourceMap() { positions_.push_back(SourcePos{0, 0}); }

// A map in this mode hands out the shared call-site id for every position, so nothing added to it
// can be traced back to a line and column.
SourceMap SourceMap::call_site_only() {
  SourceMap map;
  map.call_site_only_ = true;
  return map;
}

// Ids are indexes into positions_. The constructor fills slot 0 with 0:0, so the first position
// added gets id 1. Equal positions are not merged: two calls with the same position give two
// different ids.
SpanId SourceMap::add(SourcePos pos) {
  if (call_site_only_) return kCallSite;
  positions_.push_back(pos);
  return static_cast<SpanId>(positions_.size() - 1);
}

// An id this map never issued yields a default SourcePos instead of reading past the end of the
// vector.
SourcePos SourceMap::pos(SpanId id) const {
  if (id >= positions_.size()) return SourcePos{};
  return positions_[id];
}

std::string SourceMap::name(SpanId id) const {
  if (id == kCallSite) return "cs";
  if (id >= positions_.size()) return "#" + std::to_string(id);
  const SourcePos& p = positions_[id];
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

namespace {

// Pattern_White_Space, the compiler's notion of whitespace.
bool is_whitespace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case 0x0B: case 0x0C: case '\r': case ' ':
    case 0x85: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// The characters a procedural macro sees as Punct tokens.
bool is_punct_char(uint32_t c) {
  // strchr also matches the terminating NUL of its string, so c == 0 has to be excluded by hand.
  // The c < 0x80 test keeps non-ASCII characters and kEof out of the narrowing cast.
  return c < 0x80 && c != 0 && std::strchr("=<>!~+-*/%^&|@.,;:#$?'", static_cast<int>(c)) != nullptr;
}

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(uint32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// How a character is shown in an error message.
std::string describe_char(uint32_t c) {
  if (c >= 0x20 && c < 0x7F) return std::string("`") + static_cast<char>(c) + "`";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Walks six hex digits from the top and drops leading zeros. U+00E9 has its first nonzero digit
  // at shift 4 and gives "e9"; the shift == 0 case makes NUL print as "0" and not as an empty pair
  // of braces.
  for (int shift = 20; shift >= 0; shift -= 4) {
    if (!hex.empty() || ((c >> shift) & 0xF) != 0 || shift == 0) hex += kHex[(c >> shift) & 0xF];
  }
  return "`\\u{" + hex + "}`";
}

// ---------------------------------------------------------------- the lexer

constexpr size_t kMaxLexNesting = 2048;
// Exactly 255 hashes are accepted; the 256th makes the literal an error.
constexpr size_t kMaxRawHashes = 255;
// Lies above the last Unicode code point, 0x10FFFF, and belongs to none of the character classes
// above, so scanning loops that test for a class stop at the end of input without a separate
// check.
constexpr uint32_t kEof = 0xFFFFFFFF;

// Thrown from any depth inside Lexer and caught in lex(). decode_source fills one in and returns
// false instead of throwing.
struct LexFailure {
  SourcePos pos;
  std::string message;
};

// Decoded source: code points with their positions, so lookahead is cheap and
// error positions are exact.
struct Source {
  // chars, pos and offset run in parallel: index k describes the same character in all three. For
  // the text "é=" the offsets are 0, 2 and 3, the last one being the end entry.
  std::vector<uint32_t> chars;
  std::vector<SourcePos> pos;  // one more entry than chars: the end position
  std::vector<uint32_t> offset;  // byte offset of each char in `text`, plus the end
  std::string text;            // the normalised source (no BOM, no CR before LF)
};

// Decodes UTF-8, dropping a leading byte order mark and turning CR LF into LF
// as the compiler does when it loads a file.
bool decode_source(std::string_view in, Source& out, LexFailure& fail) {
  size_t i = 0;
  if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF &&
      static_cast<unsigned char>(in[1]) == 0xBB && static_cast<unsigned char>(in[2]) == 0xBF) {
    i = 3;
  }
  // Lines and columns start at 1, and a column counts code points, not bytes; a tab advances it by
  // one.
  uint32_t line = 1, col = 1;
  out.chars.reserve(in.size());
  out.pos.reserve(in.size() + 1);
  while (i < in.size()) {
    uint32_t c = 0;
    size_t len = decode_utf8(in, i, c);
    if (len == 0) {
      fail = LexFailure{SourcePos{line, col}, "invalid UTF-8 in source"};
      return false;
    }
    // Only the CR is skipped: the LF is decoded on the next round and advances the line. The CR
    // gets no entry and no column. A CR without a following LF is kept, so the lexer can reject it
    // inside literals and doc comments.
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;
      continue;
    }
    // The offset must be taken before the append, while text.size() is still the start of this
    // character.
    out.offset.push_back(static_cast<uint32_t>(out.text.size()));
    out.text.append(in.data() + i, len);
    out.chars.push_back(c);
    out.pos.push_back(SourcePos{line, col});
    if (c == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    i += len;
  }
  // The extra end entries let here() and text_from() work when the cursor stands just past the
  // last character, as when a literal ends the file.
  out.offset.push_back(static_cast<uint32_t>(out.text.size()));
  out.pos.push_back(SourcePos{line, col});
  return true;
}

class Lexer {
 public:
  Lexer(const Source& src, SourceMap& map) : src_(src), map_(map) {}

  // Trivia is skipped before the end test, so trailing whitespace and comments do not reach
  // lex_token(), which needs a real character under the cursor.
  TokenStream run() {
    while (true) {
      skip_trivia_and_docs();
      if (at_end()) break;
      lex_token();
    }
    // Groups still open at the end are reported through the innermost one: for `( [` the error
    // names `[` and points at it.
    if (!frames_.empty()) {
      const Frame& f = frames_.back();
      fail_at(f.pos, std::string("unclosed delimiter `") + open_char(f.delim) + "`");
    }
    return TokenStream(std::move(top_));
  }

 private:
  // A group that has been opened but not closed. Its finished child tokens collect in trees until
  // close_group() wraps them up.
  struct Frame {
    Delim delim;
    SpanId open, whole;
    SourcePos pos;
    std::vector<TokenTree> trees;
  };

  static char open_char(Delim d) { return d == Delim::Paren ? '(' : d == Delim::Brace ? '{' : '['; }
  static char close_char(Delim d) { return d == Delim::Paren ? ')' : d == Delim::Brace ? '}' : ']'; }

  bool at_end() const { return i_ >= src_.chars.size(); }
  uint32_t peek(size_t n = 0) const {
    return i_ + n < src_.chars.size() ? src_.chars[i_ + n] : kEof;
  }
  SourcePos here() const { return src_.pos[i_]; }
  // The source text from character index start up to, but not including, the cursor. The indexes
  // go through offset because text holds bytes.
  std::string text_from(size_t start) const {
    return src_.text.substr(src_.offset[start], src_.offset[i_] - src_.offset[start]);
  }

  [[noreturn]] void fail_at(SourcePos pos, std::string message) const {
    throw LexFailure{pos, std::move(message)};
  }
  [[noreturn]] void fail_here(std::string message) const { fail_at(here(), std::move(message)); }

  // The list that receives the next token: that of the innermost open group, or the top level. The
  // reference is good only until frames_ changes, since pushing may move the frames and popping
  // destroys one.
  std::vector<TokenTree>& out() { return frames_.empty() ? top_ : frames_.back().trees; }
  SpanId span_at(SourcePos pos) { return map_.add(pos); }

  // Joint when the next character starts another punctuation token right away:
  // not a lifetime or character quote, not a comment.
  Spacing spacing_after() const {
    // The cursor must already be past the punctuation character being judged. In `+= 1` the `+`
    // sees `=` and is Joint, while the `=` sees a space and is Alone. In `&'a` the `&` is Alone.
    uint32_t c = peek();
    if (!is_punct_char(c) || c == '\'') return Spacing::Alone;
    if (c == '/' && (peek(1) == '/' || peek(1) == '*')) return Spacing::Alone;
    return Spacing::Joint;
  }

  // Skips whitespace and comments; doc comments become attributes.
  void skip_trivia_and_docs() {
    while (!at_end()) {
      uint32_t c = peek();
      if (is_whitespace(c)) {
        ++i_;
      } else if (c == '/' && peek(1) == '/') {
        line_comment();
      } else if (c == '/' && peek(1) == '*') {
        block_comment();
      } else {
        return;
      }
    }
  }

  // The newline is left for the whitespace skipping, so it is not part of the doc text. Exactly
  // three slashes make an outer doc comment; `////` is a plain one.
  void line_comment() {
    SourcePos pos = here();
    size_t start = i_;
    i_ += 2;
    int style = 0;  // 0 plain, 1 outer doc, 2 inner doc
    if (peek() == '!') {
      style = 2;
    } else if (peek() == '/' && peek(1) != '/') {
      style = 1;
    }
    while (!at_end() && peek() != '\n') ++i_;
    if (style != 0) {
      // A nonzero style means a third marker character was seen, so start + 3 is within the
      // comment or at its end. A bare `///` gives empty content.
      size_t body = start + 3;
      std::string content = src_.text.substr(src_.offset[body], src_.offset[i_] - src_.offset[body]);
      check_doc(content, pos);
      emit_doc(style == 2, content, pos);
    }
  }

  void block_comment() {
    SourcePos pos = here();
    size_t start = i_;
    i_ += 2;
    int style = 0;
    if (peek() == '!') {
      style = 2;
    } else if (peek() == '*' && peek(1) != '*' && peek(1) != '/') {
      style = 1;
    }
    size_t depth = 1;
    while (!at_end()) {
      uint32_t c = peek();
      ++i_;
      if (c == '/' && peek() == '*') {
        ++i_;
        ++depth;
      } else if (c == '*' && peek() == '/') {
        ++i_;
        if (--depth == 0) break;
      }
    }
    if (depth != 0) fail_at(pos, "unterminated block comment");
    if (style != 0) {
      size_t body = start + 3;
      size_t end = i_ - 2;
      std::string content = src_.text.substr(src_.offset[body], src_.offset[end] - src_.offset[body]);
      check_doc(content, pos);
      emit_doc(style == 2, content, pos);
    }
  }

  // CR LF pairs were already reduced to LF when the source was decoded, so a CR found here stands
  // alone. Plain comments are not checked and may contain one.
  void check_doc(const std::string& content, SourcePos pos) const {
    if (content.find('\r') != std::string::npos) fail_at(pos, "bare CR not allowed in doc comment");
  }

  // `#[doc = "content"]`, or `#![doc = "content"]` for an inner doc comment.
  void emit_doc(bool inner, const std::string& content, SourcePos pos) {
    // Holding this reference is fine because nothing below opens or closes a group: the bracket
    // group is built directly, without a Frame. Doc tokens therefore land in whichever group
    // encloses the comment.
    std::vector<TokenTree>& o = out();
    o.push_back(TokenTree::make_punct('#', inner ? Spacing::Joint : Spacing::Alone, span_at(pos)));
    if (inner) o.push_back(TokenTree::make_punct('!', Spacing::Alone, span_at(pos)));
    SpanId open = span_at(pos);
    SpanId whole = span_at(pos);
    std::vector<TokenTree> body;
    body.push_back(TokenTree::make_ident("doc", span_at(pos)));
    body.push_back(TokenTree::make_punct('=', Spacing::Alone, span_at(pos)));
    body.push_back(TokenTree::make_literal(quote_string(content), span_at(pos)));
    SpanId close = span_at(pos);
    o.push_back(TokenTree::make_group(Delim::Bracket, TokenStream(std::move(body)), open, close, whole));
  }

  // Expects the cursor on a character that is neither whitespace nor the start of a comment. Each
  // branch consumes at least one character or throws, which is what keeps run() moving forward.
  void lex_token() {
    uint32_t c = peek();
    SourcePos pos = here();
    switch (c) {
      case '(': open_group(Delim::Paren); return;
      case '[': open_group(Delim::Bracket); return;
      case '{': open_group(Delim::Brace); return;
      case ')': close_group(Delim::Paren); return;
      case ']': close_group(Delim::Bracket); return;
      case '}': close_group(Delim::Brace); return;
      case '"': {
        size_t start = i_;
        ++i_;
        quoted_body('"', pos, QuoteKind::Str);
        literal_suffix();
        push_literal(start, pos);
        return;
      }
      case '\'':
        lifetime_or_char();
        return;
      default:
        break;
    }
    // Literals and identifiers are tried before punctuation, and quotes were handled in the
    // switch, so a `'` does not reach the punctuation branch.
    if (is_digit(c)) {
      number();
      return;
    }
    if (is_id_start(c)) {
      ident_or_prefixed_literal();
      return;
    }
    if (is_punct_char(c)) {
      // The cursor has to move first, because spacing_after() looks at the character under it.
      ++i_;
      out().push_back(TokenTree::make_punct(static_cast<char>(c), spacing_after(), span_at(pos)));
      return;
    }
    fail_here("unknown start of token: " + describe_char(c));
  }

  void open_group(Delim d) {
    // Checked before the push: 2048 groups may be open at once and the next opening delimiter
    // fails.
    if (frames_.size() >= kMaxLexNesting) fail_here("delimiters nested too deeply");
    SourcePos pos = here();
    ++i_;
    Frame f;
    f.delim = d;
    f.pos = pos;
    f.open = span_at(pos);
    f.whole = span_at(pos);
    frames_.push_back(std::move(f));
  }

  void close_group(Delim d) {
    SourcePos pos = here();
    if (frames_.empty()) {
      fail_here(std::string("unexpected closing delimiter `") + close_char(d) + "`");
    }
    // The frame is checked while it is still on the stack, so the message can name the delimiter
    // that was opened and where.
    if (frames_.back().delim != d) {
      const Frame& f = frames_.back();
      fail_here(std::string("mismatched closing delimiter `") + close_char(d) + "` for `" +
                open_char(f.delim) + "` at line " + std::to_string(f.pos.line) + ", column " +
                std::to_string(f.pos.column));
    }
    ++i_;
    // The frame is moved out and popped before out() is called, so the finished group goes to its
    // parent. With the frame still on the stack, out() would return the group's own list.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    SpanId close = span_at(pos);
    out().push_back(TokenTree::make_group(d, TokenStream(std::move(f.trees)), f.open, close, f.whole));
  }

  // The cursor must be past the whole literal. The text is taken as written, with prefix, quotes,
  // escapes and suffix, and start must be the first character of the prefix if there is one.
  void push_literal(size_t start, SourcePos pos) {
    out().push_back(TokenTree::make_literal(text_from(start), span_at(pos)));
  }

  // An identifier suffix right after a literal belongs to it (`1u8`, `"a"x`).
  void literal_suffix() {
    if (!is_id_start(peek())) return;
    ++i_;
    while (is_id_continue(peek())) ++i_;
  }

  // Takes the first character without testing it; callers have already checked that it can start
  // an identifier.
  void eat_ident_chars() {
    ++i_;
    while (is_id_continue(peek())) ++i_;
  }

  enum class QuoteKind { Str, ByteStr, CStr, Char, Byte };

  // The body of a quoted literal after its opening quote, up to and including
  // the closing quote; escapes are checked the way the compiler checks them.
  void quoted_body(uint32_t quote, SourcePos start, QuoteKind kind) {
    size_t units = 0;
    while (true) {
      if (at_end()) {
        fail_at(start, quote == '"' ? "unterminated double quote string"
                                    : "unterminated character literal");
      }
      uint32_t c = peek();
      if (c == quote) {
        ++i_;
        break;
      }
      // Stops an unclosed character literal at the end of its line, so a stray quote is reported
      // there and does not swallow the code that follows.
      if ((kind == QuoteKind::Char || kind == QuoteKind::Byte) && c == '\n') {
        fail_at(start, "unterminated character literal");
      }
      ++units;
      // escape() consumes the backslash and everything belonging to the escape. That is why an
      // escaped quote does not end the literal.
      if (c == '\\') {
        escape(kind);
        continue;
      }
      if (c == '\r') fail_here("bare CR not allowed in string, use \\r instead");
      if (kind == QuoteKind::Char || kind == QuoteKind::Byte) {
        if (c == '\t') fail_here("character constant must be escaped: `\\t`");
      }
      if ((kind == QuoteKind::ByteStr || kind == QuoteKind::Byte) && c >= 0x80) {
        fail_here("non-ASCII character in byte literal");
      }
      ++i_;
    }
    if (kind == QuoteKind::Char || kind == QuoteKind::Byte) {
      if (units == 0) fail_at(start, "empty character literal");
      if (units > 1) fail_at(start, "character literal may only contain one codepoint");
    }
  }

  // Starts with the cursor on the backslash and leaves it after the escape. Nothing is decoded
  // into a value for the caller; the escape is only validated, and errors point at the backslash.
  void escape(QuoteKind kind) {
    SourcePos pos = here();
    ++i_;  // the backslash
    uint32_t c = peek();
    bool is_str = kind == QuoteKind::Str || kind == QuoteKind::ByteStr || kind == QuoteKind::CStr;
    switch (c) {
      case 'n': case 'r': case 't': case '\\': case '0': case '\'': case '"':
        ++i_;
        return;
      case '\n':
        // In a character or byte literal this leaves the switch and ends in the unknown-escape
        // error below.
        if (!is_str) break;
        // A line continuation: the newline and the next line's leading
        // whitespace are skipped by the compiler; here the text stays as written.
        ++i_;
        return;
      case 'x': {
        ++i_;
        uint32_t h = peek(), l = peek(1);
        if (!is_hex(h) || !is_hex(l)) fail_at(pos, "invalid \\x escape: expected two hex digits");
        i_ += 2;
        // The first hex digit alone decides the range: `\x7f` has v = 7 and passes, `\x80` has v =
        // 8 and fails. Byte and C strings take values up to `\xff`.
        if (kind == QuoteKind::Str || kind == QuoteKind::Char) {
          // Setting bit 0x20 folds upper case to lower case, so `F` and `f` both give 15.
          uint32_t v = (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          if (v > 7) fail_at(pos, "out of range hex escape: must be a character in the range [\\x00-\\x7f]");
        }
        return;
      }
      case 'u': {
        if (kind == QuoteKind::Byte || kind == QuoteKind::ByteStr) {
          fail_at(pos, "unicode escape in byte string");
        }
        ++i_;
        if (peek() != '{') fail_at(pos, "incorrect unicode escape sequence: expected `{`");
        ++i_;
        uint32_t value = 0;
        int digits = 0;
        while (peek() != '}') {
          uint32_t d = peek();
          if (d == '_') {
            if (digits == 0) fail_at(pos, "invalid start of unicode escape: `_`");
            ++i_;
            continue;
          }
          if (!is_hex(d)) fail_at(pos, "invalid character in unicode escape");
          // Stopping at six digits keeps value at or below 0xFFFFFF, so it cannot overflow.
          // Underscores after the first digit are skipped and not counted.
          if (++digits > 6) fail_at(pos, "overlong unicode escape");
          value = value * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
          ++i_;
        }
        ++i_;
        if (digits == 0) fail_at(pos, "empty unicode escape");
        if (value > 0x10FFFF) fail_at(pos, "invalid unicode character escape: above 10FFFF");
        if (value >= 0xD800 && value <= 0xDFFF) {
          fail_at(pos, "invalid unicode character escape: surrogate");
        }
        return;
      }
      default:
        break;
    }
    // Reached when a backslash is the last character of the source; describe_char() would
    // otherwise print kEof as if it were a character.
    if (c == kEof) fail_at(pos, "unterminated escape");
    fail_at(pos, "unknown character escape: " + describe_char(c));
  }

  // `r"..."`, `r#"..."#`, ... starting at the first `#` or `"` after the prefix.
  void raw_string_body(SourcePos start, bool byte) {
    size_t hashes = 0;
    while (peek() == '#') {
      ++hashes;
      ++i_;
    }
    if (hashes > kMaxRawHashes) {
      fail_at(start, "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols");
    }
    if (peek() != '"') {
      fail_at(start, "found invalid character; only `#` is allowed in raw string delimitation");
    }
    ++i_;
    // A backslash has no meaning here; only a quote followed by enough hashes ends the literal.
    while (true) {
      if (at_end()) fail_at(start, "unterminated raw string");
      uint32_t c = peek();
      ++i_;
      if (c == '"') {
        size_t n = 0;
        while (n < hashes && peek(n) == '#') ++n;
        // The cursor passes the hashes only on a full match. In `r##"a"#b"##` the first inner
        // quote has one hash of the two needed, so it stays content and the scan resumes at that
        // hash.
        if (n == hashes) {
          i_ += n;
          return;
        }
      } else if (c == '\r') {
        // The cursor is already past the offending character, so its position is one back.
        fail_at(src_.pos[i_ - 1], "bare CR not allowed in raw string");
      } else if (byte && c >= 0x80) {
        fail_at(src_.pos[i_ - 1], "non-ASCII character in raw byte string literal");
      }
    }
  }

  // The order of the tests matters: `r#name` and `r#"text"#` share their first two characters, and
  // the third one decides. Plain identifiers come last, so names such as `r` or `bar` get there
  // only when no quote or hash pattern fits.
  void ident_or_prefixed_literal() {
    SourcePos pos = here();
    size_t start = i_;
    uint32_t c = peek(), n1 = peek(1), n2 = peek(2);
    // Raw identifiers and prefixed literals.
    if (c == 'r' && n1 == '#' && is_id_start(n2)) {
      i_ += 2;
      size_t name_start = i_;
      eat_ident_chars();
      std::string name = text_from(name_start);
      if (!can_be_raw(name)) fail_at(pos, "`" + name + "` cannot be a raw identifier");
      // The name is stored without its `r#`, and the last argument marks it as raw. The span still
      // points at the `r`.
      out().push_back(TokenTree::make_ident(std::move(name), span_at(pos), true));
      return;
    }
    if (c == 'r' && (n1 == '#' || n1 == '"')) {
      ++i_;
      raw_string_body(pos, false);
      literal_suffix();
      push_literal(start, pos);
      return;
    }
    if ((c == 'b' || c == 'c') && n1 == 'r' && (n2 == '#' || n2 == '"')) {
      i_ += 2;
      raw_string_body(pos, c == 'b');
      literal_suffix();
      push_literal(start, pos);
      return;
    }
    if ((c == 'b' || c == 'c') && n1 == '"') {
      i_ += 2;
      quoted_body('"', pos, c == 'b' ? QuoteKind::ByteStr : QuoteKind::CStr);
      literal_suffix();
      push_literal(start, pos);
      return;
    }
    if (c == 'b' && n1 == '\'') {
      i_ += 2;
      quoted_body('\'', pos, QuoteKind::Byte);
      literal_suffix();
      push_literal(start, pos);
      return;
    }
    eat_ident_chars();
    uint32_t next = peek();
    // An identifier touching a quote or hash is an error, as in `foo"bar"`. With a space between
    // them, `foo "bar"` is two tokens.
    if (next == '#' || next == '"' || next == '\'') {
      fail_at(pos, "prefix `" + text_from(start) + "` is unknown");
    }
    out().push_back(TokenTree::make_ident(text_from(start), span_at(pos)));
  }

  // After `'`: a lifetime or label (`'a`, `'static`, `'r#a`), or a character
  // literal. As in the compiler, `'x'` is a character and `'ab` a lifetime.
  void lifetime_or_char() {
    SourcePos pos = here();
    size_t start = i_;
    ++i_;
    uint32_t c = peek(), n1 = peek(1);
    if (c == 'r' && n1 == '#' && is_id_start(peek(2))) {
      // A lifetime becomes two tokens: a Joint `'` and then the name, each with a span at its own
      // first character.
      out().push_back(TokenTree::make_punct('\'', Spacing::Joint, span_at(pos)));
      SourcePos name_pos = src_.pos[i_];
      i_ += 2;
      size_t name_start = i_;
      eat_ident_chars();
      std::string name = text_from(name_start);
      if (!can_be_raw(name)) fail_at(pos, "`" + name + "` cannot be a raw lifetime");
      out().push_back(TokenTree::make_ident(std::move(name), span_at(name_pos), true));
      return;
    }
    // The character after next decides: `'a'` has a quote there and is a character, `'ab` does not
    // and is a lifetime. Digits are let through so that `'1a` gets the more exact message below.
    bool can_be_lifetime = n1 != '\'' && (is_id_start(c) || is_digit(c));
    if (!can_be_lifetime) {
      quoted_body('\'', pos, QuoteKind::Char);
      literal_suffix();
      push_literal(start, pos);
      return;
    }
    SourcePos name_pos = here();
    size_t name_start = i_;
    bool starts_with_number = is_digit(c);
    ++i_;
    while (is_id_continue(peek())) ++i_;
    if (peek() == '\'') {
      // `'ab'`: the compiler lexes a character literal and rejects its length.
      fail_at(pos, "character literal may only contain one codepoint");
    }
    // Tested after the closing quote, so `'12'` is reported as an overlong character literal and
    // `'12` as a lifetime that starts with a number.
    if (starts_with_number) fail_at(pos, "lifetimes cannot start with a number");
    out().push_back(TokenTree::make_punct('\'', Spacing::Joint, span_at(pos)));
    out().push_back(TokenTree::make_ident(text_from(name_start), span_at(name_pos)));
  }

  // Returns whether at least one digit (not just `_`) was eaten.
  bool eat_digits(bool hex) {
    bool any = false;
    while (true) {
      uint32_t c = peek();
      if (c == '_') {
        ++i_;
      } else if (hex ? is_hex(c) : is_digit(c)) {
        any = true;
        ++i_;
      } else {
        return any;
      }
    }
  }

  // The cursor must be past the `e`. The sign is optional but a digit is not, so `1e+` and `1e_`
  // both return false.
  bool eat_exponent() {
    if (peek() == '+' || peek() == '-') ++i_;
    return eat_digits(false);
  }

  void number() {
    SourcePos pos = here();
    size_t start = i_;
    uint32_t first = peek();
    ++i_;
    int base = 10;
    if (first == '0') {
      uint32_t c = peek();
      if (c == 'b' || c == 'o' || c == 'x') {
        base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
        ++i_;
        size_t digits_start = i_;
        if (!eat_digits(base == 16)) fail_at(pos, "no valid digits found for number");
        // Binary and octal digits are read as decimal ones and checked afterwards, so the error
        // can point at the bad digit. In `0b102` the last digit gives 2 >= 2 and is rejected at
        // its own position.
        if (base != 16) {
          for (size_t k = digits_start; k < i_; ++k) {
            uint32_t d = src_.chars[k];
            if (d != '_' && d - '0' >= static_cast<uint32_t>(base)) {
              fail_at(src_.pos[k], std::string("invalid digit for a base ") +
                                       std::to_string(base) + " literal");
            }
          }
        }
      } else if (is_digit(c) || c == '_') {
        eat_digits(false);
      }
    } else {
      eat_digits(false);
    }
    bool is_float = false;
    uint32_t c = peek();
    // Decides from the character after the dot, which is not consumed unless the number is a
    // float; otherwise lex_token() later reads the dot as punctuation.
    if (c == '.' && peek(1) != '.' && !is_id_start(peek(1))) {
      // `1.` and `1.5` are floats; `1..2` and `1.foo` are an integer followed by `.`.
      is_float = true;
      ++i_;
      if (is_digit(peek())) {
        eat_digits(false);
        if (peek() == 'e' || peek() == 'E') {
          ++i_;
          if (!eat_exponent()) fail_at(pos, "expected at least one digit in exponent");
        }
      }
    } else if (c == 'e' || c == 'E') {
      is_float = true;
      ++i_;
      if (!eat_exponent()) fail_at(pos, "expected at least one digit in exponent");
    }
    // Catches forms such as `0b1e3` and `0x1.0`, which were scanned as floats above only so that
    // they could be refused as a whole.
    if (is_float && base != 10) {
      fail_at(pos, std::string(base == 2 ? "binary" : base == 8 ? "octal" : "hexadecimal") +
                       " float literal is not supported");
    }
    literal_suffix();
    push_literal(start, pos);
  }

  // Both are references, so the source and the map must outlive the lexer.
  const Source& src_;
  SourceMap& map_;
  // Cursor as an index into src_.chars, not a byte offset. It may equal the size, which means the
  // end of input.
  size_t i_ = 0;
  std::vector<TokenTree> top_;
  // Open groups, outermost first. Empty means tokens go to top_.
  std::vector<Frame> frames_;
};

}  // namespace

// Turns both kinds of failure, the false return from decoding and the LexFailure thrown while
// lexing, into one result. On failure no partial stream is handed back, but spans added before the
// error stay in the map.
LexResult lex(std::string_view source, SourceMap& map) {
  LexResult result;
  Source src;
  LexFailure failure;
  bool decoded = decode_source(source, src, failure);
  if (decoded) {
    try {
      Lexer lexer(src, map);
      result.stream = lexer.run();
      return result;
    } catch (const LexFailure& f) {
      failure = f;
    }
  }
  result.ok = false;
  result.error_pos = failure.pos;
  // The error position is added to the map like that of a token, so the error carries a span of
  // its own; the line and column are also written into the message.
  result.error = Error(map.add(failure.pos), "line " + std::to_string(failure.pos.line) +
                                                 ", column " + std::to_string(failure.pos.column) +
                                                 ": " + failure.message);
  return result;
}

// For callers that prefer an exception: the Error built by lex() is passed on inside a ParseError.
TokenStream lex_or_throw(std::string_view source, SourceMap& map) {
  LexResult r = lex(source, map);
  if (!r.ok) throw ParseError(r.error);
  return std::move(r.stream);
}

}  // namespace vantel
