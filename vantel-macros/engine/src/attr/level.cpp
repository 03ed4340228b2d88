// Verbosity levels: `level = "debug"`, `level = 2` or `level = some::PATH`.
#include <cctype>
#include <string>

#include "attr/args.h"
#include "syntax/grammar.h"
#include "syntax/literal.h"

namespace vantel {

namespace {

const char kUnknownLevel[] =
    "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or "
    "\"error\", or a number 1-5";

struct NamedLevel {
  const char* name;       // as written in a string literal, compared ignoring ASCII case
  const char* constant;   // the companion library's constant
  LevelKind kind;
};

const NamedLevel kNamedLevels[] = {
    {"trace", "TRACE", LevelKind::Trace}, {"debug", "DEBUG", LevelKind::Debug},
    {"info", "INFO", LevelKind::Info},    {"warn", "WARN", LevelKind::Warn},
    {"error", "ERROR", LevelKind::Error},
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of an integer literal's digits in the literal's base, whatever
// suffix follows them; nullopt when there are no digits, a digit is invalid
// for the base, or the value does not fit 64 bits.
std::optional<uint64_t> integer_digits_value(std::string_view t) {
  uint64_t base = 10;
  size_t i = 0;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    i = 2;
  }
  uint64_t value = 0;
  bool any = false;
  for (; i < t.size(); ++i) {
    if (t[i] == '_') continue;
    int d = digit_value(t[i]);
    // A decimal digit is always part of the number (a suffix never starts with
    // one): `0b12` has an invalid digit and so no value.
    if (t[i] >= '0' && t[i] <= '9' && static_cast<uint64_t>(d) >= base) return std::nullopt;
    if (d < 0 || static_cast<uint64_t>(d) >= base) break;  // the suffix starts here
    uint64_t du = static_cast<uint64_t>(d);
    if (value > (UINT64_MAX - du) / base) return std::nullopt;
    value = value * base + du;
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

}  // namespace

bool is_level(const TokenTree& int_literal, uint64_t n) {
  if (!int_literal.is_literal() || !is_int_literal(int_literal.text)) return false;
  std::optional<uint64_t> value = integer_digits_value(int_literal.text);
  return value && *value == n;
}

Level Level::parse(ParseStream& s) {
  s.parse_keyword(kw::level);
  s.expect_punct("=");
  Level level;
  Lookahead value(s);
  if (value.peek_string_literal()) {
    TokenTree lit = s.next();
    std::optional<std::string> text = string_literal_value(lit.text);
    if (text) {
      for (const NamedLevel& named : kNamedLevels) {
        if (equals_ignoring_ascii_case(*text, named.name)) {
          level.kind = named.kind;
          return level;
        }
      }
    }
    // Reported after the literal, as the user's next token (or the end of the list).
    s.fail(kUnknownLevel);
  }
  if (value.peek_int_literal()) {
    TokenTree lit = s.next();
    for (uint64_t n = 1; n <= 5; ++n) {
      if (is_level(lit, n)) {
        level.kind = kNamedLevels[n - 1].kind;
        return level;
      }
    }
    s.fail(kUnknownLevel);
  }
  if (value.peek_plain_ident()) {
    level.kind = LevelKind::Path;
    level.path = parse_path(s, PathStyle::Type);
    return level;
  }
  throw ParseError(value.error());
}

void Level::to_tokens(TokenBuilder& b) const {
  if (kind == LevelKind::Path) {
    if (path) b.append(*path);
    return;
  }
  const char* constant = kNamedLevels[static_cast<size_t>(kind)].constant;
  b.punct("::", kCallSite).ident("vantel", kCallSite).punct("::", kCallSite);
  b.ident("Level", kCallSite).punct("::", kCallSite).ident(constant, kCallSite);
}

}  // namespace vantel
