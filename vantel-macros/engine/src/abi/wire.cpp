#include "abi/wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <initializer_list>

#include "syntax/compiler.h"
#include "syntax/ident.h"

namespace vantel::wire {

namespace {

// ---------------------------------------------------------------- helpers

// One of =<>!~+-*/%^&|@.,;:#$?' (a switch: asked for every punctuation tree).
bool is_punct_char(uint8_t c) {
  switch (c) {
    case '=': case '<': case '>': case '!': case '~': case '+': case '-': case '*': case '/': case '%':
    case '^': case '&': case '|': case '@': case '.': case ',': case ';': case ':': case '#': case '$':
    case '?': case '\'':
      return true;
    default:
      return false;
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t c;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Smallest code point for each sequence length, indexed by `len`. The bytes C0 80 give len 2
    // and c 0, below 0x80, so they are refused as overlong; ED A0 80 gives 0xD800, a surrogate; F4
    // 90 80 80 gives 0x110000, past the upper limit.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A string literal's value that is written as is between the quotes: no
// backslash, quote or control character, valid UTF-8. The bridge builds such a
// literal from its value without asking the compiler to lex it.
bool plain_string_value(std::string_view v) {
  for (char ch : v) {
    // Where char is signed, a byte of 0x80 or more would be negative and fail the `< 0x20` test;
    // as unsigned it passes here and is left to the UTF-8 check.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return valid_utf8(v);
}

// The characters of a plain ASCII name (see valid_ident) by byte: 1 a letter or `_`, 2 a digit, 0 any other.
struct NameChars {
  uint8_t of[256];
};
constexpr NameChars name_chars() {
  NameChars t{};
  for (int c = 'a'; c <= 'z'; ++c) t.of[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t.of[c] = 1;
  for (int c = '0'; c <= '9'; ++c) t.of[c] = 2;
  t.of[static_cast<unsigned char>('_')] = 1;
  return t;
}
constexpr NameChars kNameChar = name_chars();

// An identifier the compiler accepts, checked cheaply for the common case: a
// non-raw ASCII name (letters, digits, `_`, not starting with a digit) is
// always one; anything else takes the full check.
bool valid_ident(std::string_view text, bool raw) {
  if (!raw && !text.empty() && kNameChar.of[static_cast<unsigned char>(text[0])] == 1) {
    size_t i = 1;
    while (i < text.size() && kNameChar.of[static_cast<unsigned char>(text[i])] != 0) ++i;
    if (i == text.size()) return true;
  }
  return is_ident_text(text, raw);
}

// The reader's field reads and the writer's room lie on every path of the
// decoder's and encoder's loops, which are too large for the compiler to
// inline them into by itself.
#if defined(__GNUC__) || defined(__clang__)
#define VANTEL_WIRE_READ __attribute__((always_inline)) inline
#else
#define VANTEL_WIRE_READ inline
#endif

class Reader {
 public:
  Reader(const uint8_t* data, size_t len) : data_(data), len_(data ? len : 0) {}

  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == len_; }
  size_t left() const { return len_ - pos_; }

  VANTEL_WIRE_READ bool u8(uint8_t& v) {
    if (len_ - pos_ < 1) return false;
    v = data_[pos_++];
    return true;
  }
  VANTEL_WIRE_READ bool u32(uint32_t& v) {
    if (len_ - pos_ < 4) return false;
    v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
        (static_cast<uint32_t>(data_[pos_ + 2]) << 16) | (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  // The next n bytes, in place.
  VANTEL_WIRE_READ bool bytes(uint32_t n, std::string_view& out) {
    if (len_ - pos_ < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

// Writes a buffer through a cursor into storage from malloc that is never
// zero-filled: the buffer grows by doubling, a field costs a bounds test and a
// store rather than a vector insertion, and the C ABI hands the storage to its
// caller as it is (take()) instead of copying it once more.
class Writer {
 public:
  // Room for `expected` bytes at first.
  explicit Writer(size_t expected = 256) { grow(expected); }
  ~Writer() { std::free(buf_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  VANTEL_WIRE_READ void u8(uint8_t v) { *room(1) = v; }
  VANTEL_WIRE_READ void u32(uint32_t v) { put_u32(room(4), v); }
  // The next n bytes of the buffer, for a record's fixed fields at once.
  VANTEL_WIRE_READ uint8_t* record(size_t n) { return room(n); }
  static void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
  }
  size_t size() const { return len_; }
  // Drops what was written after the first `n` bytes.
  void truncate(size_t n) { len_ = n < len_ ? n : len_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_), len_}; }
  VANTEL_WIRE_READ void raw(std::string_view s) {
    if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
  }
  // Writes `v` over the four bytes at `at`.
  void patch_u32(size_t at, uint32_t v) { put_u32(buf_ + at, v); }
  // Inserts `s` at byte `at`, moving what follows.
  void insert(size_t at, std::string_view s) {
    if (s.empty()) return;
    size_t tail = len_ - at;
    room(s.size());
    std::memmove(buf_ + at + s.size(), buf_ + at, tail);
    std::memcpy(buf_ + at, s.data(), s.size());
  }
  // Appends what was written to `out`.
  void finish(std::vector<uint8_t>& out) const { out.insert(out.end(), buf_, buf_ + len_); }
  // Hands the written bytes over; the caller releases them with free().
  OutputBuffer take() {
    OutputBuffer b{buf_, len_};
    buf_ = nullptr;
    len_ = cap_ = 0;
    return b;
  }

 private:
  // Every field goes through here: inline, with the rare growth out of line.
  VANTEL_WIRE_READ uint8_t* room(size_t n) {
    if (cap_ - len_ < n) grow(n);
    uint8_t* p = buf_ + len_;
    len_ += n;
    return p;
  }
  void grow(size_t n) {
    size_t cap = std::max(cap_ * 2, len_ + n);
    void* p = std::realloc(buf_, cap);
    if (!p) throw std::bad_alloc();
    buf_ = static_cast<uint8_t*>(p);
    cap_ = cap;
  }

  uint8_t* buf_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// The failure paths set `error` and return false through these. They are
// out of line and marked cold: building a message where it is needed, at each
// of the decoder's many checks, would multiply the code of the paths that run.

constexpr size_t kNoOffset = SIZE_MAX;

// `parts` one after another, then " at byte <offset>" (unless kNoOffset).
VANTEL_COLD bool failed(std::string& error, size_t offset, std::initializer_list<std::string_view> parts) {
  error.clear();
  for (std::string_view part : parts) error.append(part);
  if (offset != kNoOffset) error.append(" at byte ").append(std::to_string(offset));
  return false;
}
VANTEL_COLD bool failed(std::string& error, size_t offset, std::string_view what) {
  return failed(error, offset, {what});
}
// `what`, the number, then `rest`.
VANTEL_COLD bool failed(std::string& error, size_t offset, std::string_view what, uint64_t number,
                        std::string_view rest = {}) {
  // A byte argument is widened to an integer on the way in, so a refused character `a` is reported
  // as 97 and an unprintable one still gives readable text. The temporary string lives until the
  // inner call has copied it.
  return failed(error, offset, {what, std::to_string(number), rest});
}

// ---------------------------------------------------------------- decoding

// "<which> <span> out of range (span count <count>)", for the decoder's input
// and output spans and the encoder's output spans alike.
VANTEL_COLD bool span_out_of_range(std::string& error, size_t offset, std::string_view which, uint32_t span,
                                   uint32_t span_count) {
  return failed(error, offset, {which, " ", std::to_string(span), " out of range (span count ",
                                std::to_string(span_count), ")"});
}

// The two directions differ in format: an input identifier has no flags byte and carries its `r#`
// in the text, while String, InputRef and GroupOf are accepted in output alone.
enum class Mode { Input, Output };

struct DecodeContext {
  DecodeContext(Mode m, uint32_t spans) : mode(m), span_count(spans) {}
  Mode mode;
  uint32_t span_count;
  uint32_t next_id = 0;                           // Input: the next preorder id
  const std::vector<TokenTree>* inputs = nullptr;  // Output: InputRef targets
  InputStreams* streams = nullptr;                 // Input: the groups' streams, filled in
  std::vector<TokenStream> runs;                   // Output: the text table's runs, lexed
  std::vector<bool> run_used;
  // Trees the buffer can still hold by the stream lengths read so far: every
  // tree record takes at least five bytes (a text run's trees are the runs').
  // Each stream's trees are made in a block of its length, so that a damaged
  // length is refused before it is allocated rather than when the bytes run out.
  size_t tree_budget = 0;
};

// Every tree record takes at least this many bytes.
constexpr size_t kMinTreeBytes = 5;
// Where a group record's length of contents is: after its tag, delimiter and
// three spans.
constexpr size_t kGroupLengthAt = 1 + 1 + 3 * 4;

// Reads one stream, iteratively: the stack holds the groups being filled.
// A stream's length comes before its trees, so each is made in place in a
// stream of exactly that length, which its group takes when it is full.
bool decode_stream(Reader& r, DecodeContext& cx, TokenStream& out, std::string& error) {
  struct Frame {
    TokenStream trees;  // made so far, in a block with room for them all
    uint32_t remaining = 0;
    // The group in the enclosing stream these are the contents of (null for
    // the outermost stream), its delimiter and delimiter spans.
    TokenTree* group = nullptr;
    Delim delim = Delim::Paren;
    SpanId open = 0, close = 0;
  };
  // A stream of the `count` trees the length at `at` announces.
  auto stream_for = [&](uint32_t count, size_t at, TokenStream& trees) {
    if (count > cx.tree_budget) {
      return failed(error, at, "truncated buffer: stream length ", count, " exceeds what the bytes can hold");
    }
    cx.tree_budget -= count;
    trees = TokenStream::with_room(count);
    return true;
  };
  std::vector<Frame> stack(1);
  stack.reserve(16);
  size_t count_at = r.pos();
  if (!r.u32(stack[0].remaining)) return failed(error, count_at, "truncated buffer: missing stream length");
  if (!stream_for(stack[0].remaining, count_at, stack[0].trees)) return false;
  // The next tree of the innermost stream, made in place.
  auto next_tree = [&]() -> TokenTree& { return stack.back().trees.emplace_in_room(); };
  auto span_ok = [&](uint32_t span, size_t offset) {
    return span < cx.span_count || span_out_of_range(error, offset, "span id", span, cx.span_count);
  };
  auto take_id = [&](size_t offset, uint32_t& id) {
    if (cx.mode == Mode::Output) {
      id = kNoOrigin;
      return true;
    }
    if (cx.next_id == kNoOrigin) return failed(error, offset, "too many token trees");
    id = cx.next_id++;
    return true;
  };

  while (true) {
    if (stack.back().remaining == 0) {
      Frame& done = stack.back();
      if (stack.size() == 1) {
        out = std::move(done.trees);
        return true;
      }
      done.group->group = GroupRef::make(GroupData{done.delim, done.open, done.close, std::move(done.trees)});
      stack.pop_back();
      continue;
    }
    --stack.back().remaining;
    size_t tree_at = r.pos();
    uint8_t tag;
    if (!r.u8(tag)) {
      return failed(error, tree_at, "truncated buffer: missing token tree");
    }
    uint32_t id = kNoOrigin;
    switch (static_cast<Tag>(tag)) {
      case Tag::Ident: {
        uint32_t span, len;
        uint8_t flags = 0;
        std::string_view text;
        bool input = cx.mode == Mode::Input;
        if (!r.u32(span) || (!input && !r.u8(flags)) || !r.u32(len) || !r.bytes(len, text)) {
          return failed(error, tree_at, "truncated identifier");
        }
        if (!span_ok(span, tree_at)) return false;
        if (flags > 1) {
          return failed(error, tree_at, "bad identifier flags ", flags);
        }
        // An input identifier comes as the compiler prints it: raw ones with `r#`.
        if (input && text.size() > 2 && text[0] == 'r' && text[1] == '#') {
          text.remove_prefix(2);
          flags = 1;
        }
        // One pass for the common case; the UTF-8 check only to say what is wrong.
        if (text.empty() || !valid_ident(text, flags == 1)) {
          if (text.empty() || !valid_utf8(text))
            return failed(error, tree_at, text.empty() ? "empty identifier" : "identifier is not valid UTF-8");
          return failed(error, tree_at, {"`", text, "` is not ", flags == 1 ? "a raw identifier" : "an identifier"});
        }
        if (!take_id(tree_at, id)) return false;
        // Built in place: the text is copied once, from the buffer.
        TokenTree& t = next_tree();
        t.kind = TokenKind::Ident;
        t.text = TokenText(text);
        t.span = span;
        t.raw = flags == 1;
        t.origin = id;
        break;
      }
      case Tag::Punct: {
        uint32_t span;
        uint8_t ch, spacing;
        if (!r.u32(span) || !r.u8(ch) || !r.u8(spacing)) {
          return failed(error, tree_at, "truncated punctuation");
        }
        if (!span_ok(span, tree_at)) return false;
        if (!is_punct_char(ch)) {
          return failed(error, tree_at, "bad punctuation character ", ch);
        }
        if (spacing > 1) {
          return failed(error, tree_at, "bad spacing ", spacing);
        }
        if (!take_id(tree_at, id)) return false;
        TokenTree& t = next_tree();
        t.kind = TokenKind::Punct;
        t.punct = static_cast<char>(ch);
        t.spacing = spacing ? Spacing::Joint : Spacing::Alone;
        t.span = span;
        t.origin = id;
        break;
      }
      case Tag::Literal:
      case Tag::String: {
        uint32_t span, len;
        std::string_view text;
        bool value = static_cast<Tag>(tag) == Tag::String;
        if (value && cx.mode != Mode::Output) {
          return failed(error, tree_at, "string value in an input buffer");
        }
        if (!r.u32(span) || !r.u32(len) || !r.bytes(len, text)) {
          return failed(error, tree_at, "truncated literal");
        }
        if (!span_ok(span, tree_at)) return false;
        if (value && !plain_string_value(text)) {
          return failed(error, tree_at, "string value needs escapes");
        }
        if ((!value && text.empty()) || !valid_utf8(text)) {
          return failed(error, tree_at, text.empty() ? "empty literal" : "literal is not valid UTF-8");
        }
        if (!take_id(tree_at, id)) return false;
        TokenTree& t = next_tree();
        t.kind = TokenKind::Literal;
        if (value) {
          // The value between quotes: it needs no escape.
          t.text = TokenText("\"", text, "\"");
        } else {
          t.text = TokenText(text);
        }
        t.span = span;
        t.origin = id;
        break;
      }
      case Tag::Group: {
        Frame f;
        uint8_t delim;
        SpanId whole;
        if (!r.u8(delim) || !r.u32(f.open) || !r.u32(f.close) || !r.u32(whole) || !r.u32(f.remaining)) {
          return failed(error, tree_at, "truncated group");
        }
        if (delim > 3) {
          return failed(error, tree_at, "bad delimiter ", delim);
        }
        if (!span_ok(f.open, tree_at) || !span_ok(f.close, tree_at) || !span_ok(whole, tree_at)) {
          return false;
        }
        if (stack.size() > kMaxWireDepth) {
          return failed(error, tree_at, "groups nested deeper than ", kMaxWireDepth);
        }
        if (!take_id(tree_at, id)) return false;
        if (!stream_for(f.remaining, tree_at + kGroupLengthAt, f.trees)) return false;
        f.delim = static_cast<Delim>(delim);
        // The group's tree now, its contents when they are read: it stays
        // where it is made, in a stream that never moves.
        TokenTree& g = next_tree();
        g.kind = TokenKind::Group;
        g.span = whole;
        g.origin = id;
        f.group = &g;
        if (cx.streams && f.remaining != 0) cx.streams->groups.emplace_back(id, f.trees.id());
        stack.push_back(std::move(f));
        break;
      }
      case Tag::InputRef: {
        uint32_t ref;
        if (cx.mode != Mode::Output) {
          return failed(error, tree_at, "input reference in an input buffer");
        }
        if (!r.u32(ref)) {
          return failed(error, tree_at, "truncated input reference");
        }
        if (!cx.inputs || ref >= cx.inputs->size()) {
          return failed(error, tree_at, "input reference ", ref, " out of range");
        }
        next_tree() = (*cx.inputs)[ref];
        break;
      }
      case Tag::GroupOf: {
        uint8_t delim;
        uint32_t open, close, whole, ref;
        if (cx.mode != Mode::Output) {
          return failed(error, tree_at, "input group reference in an input buffer");
        }
        if (!r.u8(delim) || !r.u32(open) || !r.u32(close) || !r.u32(whole) || !r.u32(ref)) {
          return failed(error, tree_at, "truncated group of input contents");
        }
        if (delim > 3) {
          return failed(error, tree_at, "bad delimiter ", delim);
        }
        if (!span_ok(open, tree_at) || !span_ok(close, tree_at) || !span_ok(whole, tree_at)) return false;
        if (!cx.inputs || ref >= cx.inputs->size() || !(*cx.inputs)[ref].is_group()) {
          return failed(error, tree_at, "input group reference ", ref, " is no input group");
        }
        next_tree() =
            TokenTree::make_group(static_cast<Delim>(delim), (*cx.inputs)[ref].stream(), open, close, whole);
        break;
      }
      case Tag::Text: {
        uint32_t index, run_trees;
        if (cx.mode != Mode::Output) {
          return failed(error, tree_at, "text run in an input buffer");
        }
        if (!r.u32(index) || !r.u32(run_trees)) {
          return failed(error, tree_at, "truncated text run");
        }
        if (index >= cx.runs.size()) {
          return failed(error, tree_at, "text run ", index, " out of range");
        }
        if (cx.run_used[index]) {
          return failed(error, tree_at, "text run ", index, " used twice");
        }
        const TokenStream& run = cx.runs[index];
        // The record stands for the run's trees in its stream's count.
        if (run_trees != run.size() || run_trees == 0 || run_trees - 1 > stack.back().remaining) {
          return failed(error, tree_at, "text run ", index, " counted wrongly");
        }
        cx.run_used[index] = true;
        stack.back().remaining -= run_trees - 1;
        for (const TokenTree& t : run) next_tree() = t;
        break;
      }
      default:
        return failed(error, tree_at, "unknown tag ", tag);
    }
  }
}

// The version is the first field of both buffer kinds, which is why its errors give offset 0.
bool read_version(Reader& r, std::string& error) {
  uint32_t version;
  if (!r.u32(version)) {
    return failed(error, 0, "truncated buffer: missing version");
  }
  if (version != kWireVersion) {
    return failed(error, 0, "unsupported wire version ", version);
  }
  return true;
}

// ---------------------------------------------------------------- encoding

struct EncodeContext {
  // Also selects the format: when set, identifiers get a flags byte and plain strings the String
  // tag; when clear, raw identifiers are written with `r#`.
  bool validate;  // output: check what the compiler would refuse
  Refs refs;
  uint32_t span_count;
  uint32_t tree_count;
  const InputStreams* streams = nullptr;  // output: input group contents by stream identity
};

// The input group whose very stream the new group `t` holds, which the
// encoder writes as GroupOf; kNoOrigin when there is none.
uint32_t input_group_of(const TokenTree& t, const EncodeContext& cx) {
  if (cx.refs != Refs::Keep || !cx.streams || t.group->stream.empty()) return kNoOrigin;
  return cx.streams->find(t.group->stream);
}

// ---------------------------------------------------------------- text runs

// The answer's text table as it is written: the runs' source text, each in
// parentheses, and how many there are.
struct TextTable {
  Writer text{1024};
  uint32_t runs = 0;
};

// A run shorter than this (tokens, a group's delimiters counting two) is
// written token by token: its share of the lexing and splicing would cost
// the bridge more than it saves.
constexpr size_t kMinRunTokens = 6;
// Groups nested deeper than this inside a run are written token by token:
// the text writer keeps its place in a fixed array, and the compiler lexes
// no deep nesting of ours.
constexpr size_t kMaxRunDepth = 32;

// A literal that lexes back to exactly itself wherever it stands: a string in
// quotes with a plain value, or a decimal integer without suffix.
bool textable_literal(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '"') {
    return text.size() >= 2 && text.back() == '"' && plain_string_value(text.substr(1, text.size() - 2));
  }
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A new tree at the call site, by the fields a group and a token share.
bool new_at_call_site(const TokenTree& t, const EncodeContext& cx) {
  return t.span == kCallSite && (cx.refs == Refs::Strip || t.origin == kNoOrigin);
}

// Token `i` of `s` (not a group) lexes back to exactly itself when written
// as text: a new token at the call site of a kind the text keeps. A joint
// punctuation mark is written against its next sibling, which must be
// punctuation the two characters do not change (no comment, no `##`) or, for
// `'`, the identifier of a lifetime; whether that sibling is itself textable
// is for the caller to ask.
bool textable_token(const TokenStream& s, size_t i, const EncodeContext& cx) {
  const TokenTree& t = s[i];
  if (!new_at_call_site(t, cx) || t.group) return false;
  switch (t.kind) {
    case TokenKind::Ident:
      return true;  // write_text_tree refuses an invalid one; its own record reports it
    case TokenKind::Literal:
      return textable_literal(t.text);
    case TokenKind::Punct: {
      if (!is_punct_char(static_cast<uint8_t>(t.punct))) return false;
      if (!t.joint()) return t.punct != '\'';
      if (i + 1 >= s.size()) return false;
      const TokenTree& next = s[i + 1];
      if (t.punct == '\'') return next.is_ident() && !next.raw;
      if (!next.is_punct() || next.punct == '\'') return false;
      if (t.punct == '/' && (next.punct == '/' || next.punct == '*')) return false;
      return !(t.punct == '#' && next.punct == '#');
    }
    case TokenKind::Group:
      return false;
  }
  return false;
}

// A new group at the call site with visible delimiters, written as Group
// (not as GroupOf).
bool textable_group_header(const TokenTree& t, const EncodeContext& cx) {
  return t.group && new_at_call_site(t, cx) && t.group->delim != Delim::None && t.group->open == kCallSite &&
         t.group->close == kCallSite && input_group_of(t, cx) == kNoOrigin;
}

// Writes tree `i` of `s` to the table as text, with what it holds, when it
// lexes back to exactly itself; otherwise returns false, having written part
// of it (the caller cuts that off). `glued`: no space before the next token.
bool write_text_tree(const TokenStream& s, size_t i, const EncodeContext& cx, Writer& out, bool& glued,
                     size_t& tokens) {
  static const char kOpen[] = {'(', '{', '['}, kClose[] = {')', '}', ']'};
  struct Frame {
    const TokenStream* stream;
    size_t next;
    int delim;  // the delimiter to close; -1 for the tree itself
  };
  Frame stack[kMaxRunDepth + 1];
  size_t depth = 0;
  stack[depth++] = {&s, i, -1};
  while (depth > 0) {
    Frame& f = stack[depth - 1];
    if (f.delim < 0 ? f.next > i : f.next >= f.stream->size()) {
      if (f.delim >= 0) {
        uint8_t* p = out.record(2);
        p[0] = ' ';
        p[1] = static_cast<uint8_t>(kClose[f.delim]);
        glued = false;
      }
      --depth;
      continue;
    }
    size_t k = f.next++;
    const TokenTree& t = (*f.stream)[k];
    if (!glued) out.u8(' ');
    glued = false;
    if (t.is_group()) {
      if (depth > kMaxRunDepth || !textable_group_header(t, cx)) return false;
      int d = static_cast<int>(t.group->delim);
      out.u8(static_cast<uint8_t>(kOpen[d]));
      tokens += 2;
      stack[depth++] = {&t.group->stream, 0, d};
      continue;
    }
    if (!textable_token(*f.stream, k, cx)) return false;
    ++tokens;
    switch (t.kind) {
      case TokenKind::Ident:
        if (!valid_ident(t.text, t.raw)) return false;  // its own record reports it
        if (t.raw) out.raw("r#");
        out.raw(t.text);
        break;
      case TokenKind::Literal:
        out.raw(t.text);
        break;
      case TokenKind::Punct:
        out.u8(static_cast<uint8_t>(t.punct));
        glued = t.joint();
        break;
      case TokenKind::Group:
        break;
    }
  }
  return true;
}

// Tries a run of the generated trees of `s` from `i`: writes them to the
// table while each lexes back to exactly itself, and keeps the run when it
// has at least kMinRunTokens tokens. Returns the run's end (`i` when none is
// kept, the table then as it was); `stop` is the first tree it did not take.
// A run does not end in a joint punctuation mark: its partner is outside.
size_t try_run(const TokenStream& s, size_t i, const EncodeContext& cx, TextTable& table, size_t& stop) {
  Writer& out = table.text;
  size_t start = out.size();
  out.u8('(');
  bool glued = true;
  size_t tokens = 0;
  // Where the joint marks at the end of the run so far begin.
  size_t chain_at = 0, chain_tree = SIZE_MAX, chain_tokens = 0;
  size_t j = i;
  while (j < s.size() && s[j].generated) {
    size_t at = out.size(), before = tokens;
    bool was_glued = glued;
    if (!write_text_tree(s, j, cx, out, glued, tokens)) {
      out.truncate(at);
      glued = was_glued;
      tokens = before;
      break;
    }
    if (s[j].is_punct() && s[j].joint()) {
      if (chain_tree == SIZE_MAX) {
        chain_at = at;
        chain_tree = j;
        chain_tokens = before;
      }
    } else {
      chain_tree = SIZE_MAX;
    }
    ++j;
  }
  stop = j;
  if (chain_tree != SIZE_MAX) {
    out.truncate(chain_at);
    j = chain_tree;
    tokens = chain_tokens;
  }
  if (tokens < kMinRunTokens) {
    out.truncate(start);
    return i;
  }
  out.raw(") ");
  ++table.runs;
  return j;
}

// Writes `root` as a stream. With a table, runs of new tokens at the call
// site go into it as text, each as one Text record.
bool encode_stream(const TokenStream& root, const EncodeContext& cx, Writer& w, std::string& error,
                   TextTable* table = nullptr) {
  auto span_ok = [&](SpanId span) {
    return !cx.validate || span < cx.span_count ||
           span_out_of_range(error, kNoOffset, "output span id", span, cx.span_count);
  };
  struct Frame {
    const TokenStream* stream;
    size_t next;
    // Trees before this start no run: a run from any of them would end where
    // a shorter one already did.
    size_t quiet_until;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0, 0});
  w.u32(static_cast<uint32_t>(root.size()));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.stream->size()) {
      stack.pop_back();
      continue;
    }
    if (table && f.next >= f.quiet_until && (*f.stream)[f.next].generated) {
      size_t stop;
      size_t end = try_run(*f.stream, f.next, cx, *table, stop);
      // A run from a tree before `stop` would end there too, shorter.
      f.quiet_until = stop + 1;
      if (end > f.next) {
        uint8_t* p = w.record(9);
        p[0] = static_cast<uint8_t>(Tag::Text);
        Writer::put_u32(p + 1, table->runs - 1);
        Writer::put_u32(p + 5, static_cast<uint32_t>(end - f.next));
        f.next = end;
        continue;
      }
    }
    const TokenTree& t = (*f.stream)[f.next++];
    if (cx.refs == Refs::Keep && t.origin != kNoOrigin) {
      if (t.origin >= cx.tree_count) {
        return failed(error, kNoOffset,
                      {"output refers to input tree ", std::to_string(t.origin), " of ", std::to_string(cx.tree_count)});
      }
      uint8_t* p = w.record(5);
      p[0] = static_cast<uint8_t>(Tag::InputRef);
      Writer::put_u32(p + 1, t.origin);
      continue;
    }
    switch (t.kind) {
      case TokenKind::Ident:
        if (!span_ok(t.span)) return false;
        if (cx.validate && !valid_ident(t.text, t.raw)) {
          return failed(error, kNoOffset, {"output identifier `", t.text, "` is not a valid", t.raw ? " raw" : "", " identifier"});
        }
        if (cx.validate) {
          // The answer's record (tag, span, flags, length, name) in one piece.
          uint8_t* p = w.record(10 + t.text.size());
          p[0] = static_cast<uint8_t>(Tag::Ident);
          Writer::put_u32(p + 1, t.span);
          p[5] = t.raw ? 1 : 0;
          Writer::put_u32(p + 6, static_cast<uint32_t>(t.text.size()));
          if (!t.text.empty()) std::memcpy(p + 10, t.text.data(), t.text.size());
        } else {
          w.u8(static_cast<uint8_t>(Tag::Ident));
          w.u32(t.span);
          w.text(t.raw ? "r#" + t.text : t.text);
        }
        break;
      case TokenKind::Punct:
        if (!span_ok(t.span)) return false;
        if (cx.validate && !is_punct_char(static_cast<uint8_t>(t.punct))) {
          return failed(error, kNoOffset,
                        {"output punctuation character ", std::to_string(static_cast<int>(t.punct)), " is not valid"});
        }
        {
          uint8_t* p = w.record(7);
          p[0] = static_cast<uint8_t>(Tag::Punct);
          Writer::put_u32(p + 1, t.span);
          p[5] = static_cast<uint8_t>(t.punct);
          p[6] = t.joint() ? 1 : 0;
        }
        break;
      case TokenKind::Literal:
        if (!span_ok(t.span)) return false;
        if (cx.validate && (t.text.empty() || !valid_utf8(t.text))) {
          return failed(error, kNoOffset, "output literal text is empty or not UTF-8");
        }
        if (cx.validate && t.text.size() >= 2 && t.text.front() == '"' && t.text.back() == '"' &&
            plain_string_value(std::string_view(t.text).substr(1, t.text.size() - 2))) {
          w.u8(static_cast<uint8_t>(Tag::String));
          w.u32(t.span);
          w.text(std::string_view(t.text).substr(1, t.text.size() - 2));
          break;
        }
        w.u8(static_cast<uint8_t>(Tag::Literal));
        w.u32(t.span);
        w.text(t.text);
        break;
      case TokenKind::Group: {
        if (!t.group) {
          return failed(error, kNoOffset, "group token without contents");
        }
        if (!span_ok(t.group->open) || !span_ok(t.group->close) || !span_ok(t.span)) return false;
        if (cx.validate && stack.size() > kMaxWireDepth) {
          return failed(error, kNoOffset, "output groups nested deeper than ", kMaxWireDepth);
        }
        if (uint32_t id = input_group_of(t, cx); id != kNoOrigin) {
          if (id >= cx.tree_count) {
            return failed(error, kNoOffset,
                          {"output refers to input group ", std::to_string(id), " of ", std::to_string(cx.tree_count)});
          }
          w.u8(static_cast<uint8_t>(Tag::GroupOf));
          w.u8(static_cast<uint8_t>(t.group->delim));
          w.u32(t.group->open);
          w.u32(t.group->close);
          w.u32(t.span);
          w.u32(id);
          break;
        }
        w.u8(static_cast<uint8_t>(Tag::Group));
        w.u8(static_cast<uint8_t>(t.group->delim));
        w.u32(t.group->open);
        w.u32(t.group->close);
        w.u32(t.span);
        w.u32(static_cast<uint32_t>(t.group->stream.size()));
        stack.push_back({&t.group->stream, 0, 0});
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool decode_input(const uint8_t* data, size_t len, Input& out, std::string& error) {
  Reader r(data, len);
  if (!read_version(r, error)) return false;
  uint32_t span_count;
  if (!r.u32(span_count)) {
    return failed(error, r.pos(), "truncated buffer: missing span count");
  }
  if (span_count == 0) {
    return failed(error, 4, "span count 0: the call-site span is missing");
  }
  DecodeContext cx{Mode::Input, span_count};
  cx.tree_budget = len / kMinTreeBytes;
  Input in;
  in.span_count = span_count;
  cx.streams = &in.streams;
  if (!decode_stream(r, cx, in.args, error)) return false;
  if (!decode_stream(r, cx, in.item, error)) return false;
  if (!r.at_end()) {
    return failed(error, r.pos(), "trailing bytes after the item stream");
  }
  in.tree_count = cx.next_id;
  out = std::move(in);
  return true;
}

std::vector<uint8_t> encode_input(uint32_t span_count, const TokenStream& args, const TokenStream& item) {
  Writer w;
  w.u32(kWireVersion);
  w.u32(span_count);
  EncodeContext cx{false, Refs::Strip, span_count, 0};
  std::string unused;
  encode_stream(args, cx, w, unused);
  encode_stream(item, cx, w, unused);
  std::vector<uint8_t> out;
  w.finish(out);
  return out;
}

namespace {

// The answer's bytes, in `w`.
bool encode_answer(Writer& w, const TokenStream& result, uint32_t span_count, uint32_t tree_count, Refs refs,
                   std::string& error, const InputStreams* streams) {
  w.u32(kWireVersion);
  w.u32(0);  // the text table's length, written when the stream is done
  EncodeContext cx{true, refs, span_count, tree_count, streams};
  TextTable table;
  if (!encode_stream(result, cx, w, error, &table)) return false;
  w.patch_u32(4, static_cast<uint32_t>(table.text.size()));
  w.insert(8, table.text.view());
  return true;
}

// Room for a small function's answer (some 3 KB) from the start.
constexpr size_t kAnswerRoom = 4096;

}  // namespace

bool encode_output(const TokenStream& result, uint32_t span_count, uint32_t tree_count, Refs refs,
                   std::vector<uint8_t>& out, std::string& error, const InputStreams* streams) {
  out.clear();
  Writer w(kAnswerRoom);
  bool ok = encode_answer(w, result, span_count, tree_count, refs, error, streams);
  w.finish(out);
  return ok;
}

bool encode_output(const TokenStream& result, uint32_t span_count, uint32_t tree_count, Refs refs,
                   OutputBuffer& out, std::string& error, const InputStreams* streams) {
  out = OutputBuffer{};
  Writer w(kAnswerRoom);
  if (!encode_answer(w, result, span_count, tree_count, refs, error, streams)) return false;
  out = w.take();
  return true;
}

bool decode_output_with(const uint8_t* data, size_t len, uint32_t span_count,
                        const std::vector<TokenTree>& inputs, LexRuns lex, TokenStream& out, std::string& error) {
  Reader r(data, len);
  if (!read_version(r, error)) return false;
  DecodeContext cx{Mode::Output, span_count};
  cx.inputs = &inputs;
  uint32_t text_len;
  std::string_view text;
  if (!r.u32(text_len) || !r.bytes(text_len, text)) {
    return failed(error, 4, "truncated text table");
  }
  if (!valid_utf8(text)) return failed(error, 8, "text table is not valid UTF-8");
  if (!text.empty() && !lex(text, cx.runs, error)) return false;
  cx.run_used.assign(cx.runs.size(), false);
  cx.tree_budget = len / kMinTreeBytes;
  for (const TokenStream& run : cx.runs) cx.tree_budget += run.size();
  TokenStream result;
  if (!decode_stream(r, cx, result, error)) return false;
  if (!r.at_end()) {
    return failed(error, r.pos(), "trailing bytes after the result stream");
  }
  for (size_t k = 0; k < cx.run_used.size(); ++k) {
    if (!cx.run_used[k]) return failed(error, kNoOffset, "text run ", k, " unused");
  }
  out = std::move(result);
  return true;
}

uint32_t InputStreams::find(const TokenStream& stream) const {
  // The group a stream belongs to comes just before its first tree in preorder.
  uint32_t first = stream.empty() ? kNoOrigin : stream[0].origin;
  if (first == kNoOrigin || first == 0) return kNoOrigin;
  uint32_t id = first - 1;
  auto it = std::lower_bound(groups.begin(), groups.end(), id,
                             [](const Entry& e, uint32_t key) { return e.first < key; });
  return it != groups.end() && it->first == id && it->second == stream.id() ? id : kNoOrigin;
}

}  // namespace vantel::wire

#undef VANTEL_WIRE_READ
