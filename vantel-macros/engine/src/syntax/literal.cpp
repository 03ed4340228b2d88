/*
 * Works on the source text of single literal tokens: it sorts them by kind, decodes plain and raw
 * strings and integers into values, and writes a string value back out as a quoted literal.
 * Classification looks only at how the text begins, so a known kind does not mean the literal is
 * well formed; the decoders do their own checks and report failure as nullopt. Nothing is kept
 * between calls. The lexer uses the quoting direction to turn doc comment text into a string
 * literal token.
 */
#include "syntax/literal.h"

#include <cctype>

namespace vantel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips `r#*"` of a raw string starting at i (after any prefix letters); returns
// the number of hashes, or -1 when the text is no raw string there.
int raw_hashes(std::string_view t, size_t& i) {
  // On success `i` is left on the opening quote, which string_literal_value relies on to find the
  // body. On -1 it may already have moved past the `r` and some hashes.
  if (i >= t.size() || t[i] != 'r') return -1;
  ++i;
  int hashes = 0;
  while (i < t.size() && t[i] == '#') ++hashes, ++i;
  if (i >= t.size() || t[i] != '"') return -1;
  return hashes;
}

// The caller must have ruled out surrogates and values above 0x10FFFF. Example: 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

LitKind literal_kind(std::string_view t) {
  if (t.empty()) return LitKind::Invalid;
  if (t == "true" || t == "false") return LitKind::Bool;
  char c = t[0];
  if (c == '"') return LitKind::Str;
  if (c == '\'') return LitKind::Char;
  if (is_digit(c)) {
    // Must come before the scan below: in `0x1e5` or `0x1f32` the `e` and `f` are hex digits, not
    // an exponent or a float suffix.
    if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) return LitKind::Int;
    for (size_t i = 0; i < t.size(); ++i) {
      char d = t[i];
      if (d == '.') return LitKind::Float;
      if (d == 'e' || d == 'E') return LitKind::Float;
      if (d == 'f' && (t.substr(i) == "f32" || t.substr(i) == "f64")) return LitKind::Float;
      // Stopping at the first other character keeps suffix letters out of the float test: `1usize`
      // ends at `u`, before its `e` is seen.
      if (!is_digit(d) && d != '_') break;
    }
    return LitKind::Int;
  }
  if (c == 'r') {
    size_t i = 0;
    return raw_hashes(t, i) >= 0 ? LitKind::RawStr : LitKind::Invalid;
  }
  if (c == 'b' && t.size() > 1) {
    if (t[1] == '"') return LitKind::ByteStr;
    if (t[1] == '\'') return LitKind::Byte;
    size_t i = 1;
    return raw_hashes(t, i) >= 0 ? LitKind::RawByteStr : LitKind::Invalid;
  }
  if (c == 'c' && t.size() > 1) {
    if (t[1] == '"') return LitKind::CStr;
    size_t i = 1;
    return raw_hashes(t, i) >= 0 ? LitKind::RawCStr : LitKind::Invalid;
  }
  // A signed number counts as a number here, yet int_literal_value returns nullopt for `-5`
  // because it wants a digit first.
  if (c == '-' && t.size() > 1) {
    LitKind k = literal_kind(t.substr(1));
    return (k == LitKind::Int || k == LitKind::Float) ? k : LitKind::Invalid;
  }
  return LitKind::Invalid;
}

bool is_string_literal(std::string_view t) {
  LitKind k = literal_kind(t);
  return k == LitKind::Str || k == LitKind::RawStr;
}

bool is_int_literal(std::string_view t) { return literal_kind(t) == LitKind::Int; }

std::optional<std::string> string_literal_value(std::string_view t) {
  LitKind k = literal_kind(t);
  if (k == LitKind::RawStr) {
    size_t i = 0;
    int hashes = raw_hashes(t, i);
    size_t start = i + 1;
    // The body ends at the first quote followed by enough hashes. In `r#"a"b"#` the closing text
    // is `"#`, so the inner quote is kept and the value is `a"b`.
    std::string closing = "\"" + std::string(static_cast<size_t>(hashes), '#');
    size_t end = t.find(closing, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(start, end - start));
  }
  if (k != LitKind::Str) return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') return out;  // any suffix after the closing quote is ignored
    // Copying byte by byte is fine for UTF-8, since no byte of a multi-byte character equals a
    // quote or a backslash.
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (++i >= t.size()) return std::nullopt;
    // Leaves `i` just past the escape letter, where each case below starts reading.
    char e = t[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 2 > t.size()) return std::nullopt;
        int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
        // A first digit above 7 would exceed 0x7F, the limit for `\x` in a string; `\x41` gives 4
        // * 16 + 1 = 65, `A`.
        if (hi < 0 || lo < 0 || hi > 7) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i >= t.size() || t[i] != '{') return std::nullopt;
        ++i;
        uint32_t cp = 0;
        int digits = 0;
        while (i < t.size() && t[i] != '}') {
          if (t[i] != '_') {
            int h = hex_value(t[i]);
            // Six hex digits at most keep `cp` within 24 bits, so it cannot overflow before the
            // range check; underscores are not counted.
            if (h < 0 || ++digits > 6) return std::nullopt;
            cp = cp * 16 + static_cast<uint32_t>(h);
          }
          ++i;
        }
        if (i >= t.size() || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return std::nullopt;
        ++i;
        append_utf8(out, cp);
        break;
      }
      case '\n': {
        // A line continuation: the newline and the following whitespace vanish.
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
        break;
      }
      // lex() has already turned CR LF into LF, so this matters only for text that did not come
      // through it.
      case '\r':
        if (i < t.size() && t[i] == '\n') {
          ++i;
          while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
          break;
        }
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string quote_string(std::string_view value) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  // The unsigned type matters: bytes from 0x80 up would be negative as signed char, pass the `c <
  // 0x20` test and index `hex` out of range.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);  // UTF-8 bytes pass through unchanged
        }
    }
  }
  out += '"';
  return out;
}

std::optional<uint64_t> int_literal_value(std::string_view t) {
  if (t.empty() || !is_digit(t[0])) return std::nullopt;
  uint64_t base = 10;
  size_t i = 0;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    i = 2;
  }
  uint64_t v = 0;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') continue;
    int d = hex_value(c);
    // In base 10 the letters a to f have values of 10 or more, so they end the digits: `1e5`
    // leaves `e5`, which is no integer suffix and gives nullopt.
    if (d < 0 || static_cast<uint64_t>(d) >= base) break;
    uint64_t du = static_cast<uint64_t>(d);
    // Tests for overflow before it happens: `v * base + du` fits in 64 bits exactly when `v` is no
    // larger than this quotient.
    if (v > (UINT64_MAX - du) / base) return std::nullopt;
    v = v * base + du;
    any = true;
  }
  // Reached without a digit by texts such as `0x` or `0b_`.
  if (!any) return std::nullopt;
  if (i < t.size()) {
    // Only an integer suffix may follow the digits.
    std::string_view suffix = t.substr(i);
    static const char* suffixes[] = {"u8", "u16", "u32", "u64", "u128", "usize",
                                     "i8", "i16", "i32", "i64", "i128", "isize"};
    bool known = false;
    for (const char* s : suffixes) known = known || suffix == s;
    if (!known) return std::nullopt;
  }
  return v;
}

}  // namespace vantel
