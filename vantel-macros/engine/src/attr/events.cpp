// `skip(...)` and the options of `err(...)` / `ret(...)`.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "attr/parse_steps.h"
#include "syntax/names.h"

namespace vantel {

Skips parse_skips(ParseStream& s) {
  s.parse_keyword(kw::skip);
  TokenTree group = s.expect_group(Delim::Paren, "expected parentheses");
  ParseStream content = s.enter(group);
  std::vector<TokenTree> names;
  while (!content.is_empty()) {
    if (!content.peek_any_ident()) content.fail("expected ident");
    names.push_back(content.next());
    if (content.is_empty()) break;
    content.expect_punct(",");
  }
  // The whole list is read before duplicates are looked for, so a syntax error
  // later in the list wins over a repeated name.
  // The error is at the first name, in list order, whose text came before:
  // sorted by text and then by place, each run of equal texts has its first
  // repetition second.
  std::vector<NamePlace> sorted;
  sorted.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) sorted.push_back(NamePlace{names[i].text, false, i});
  sort_names(sorted);
  size_t repeated = names.size();
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].name == sorted[i - 1].name && (i < 2 || sorted[i - 2].name != sorted[i].name)) {
      repeated = std::min(repeated, sorted[i].place);
    }
  }
  if (repeated < names.size()) {
    throw ParseError(ParseStream::error_at(names[repeated], "tried to skip the same field twice"));
  }
  Skips skips;
  skips.idents = std::move(names);
  return skips;
}

bool Skips::contains(std::string_view text) const {
  for (const TokenTree& ident : idents) {
    if (ident.text == text) return true;
  }
  return false;
}

bool Skips::empty() const { return idents.empty(); }

namespace {

// One option: `level = ...` or a format mode identifier. Consumes nothing when
// the next token is neither; the caller then meets that token.
void parse_event_option(ParseStream& s, EventArgs& args) {
  if (s.peek_keyword(kw::level)) {
    if (args.level) s.fail("expected only a single `level` argument");
    args.level = Level::parse(s);
    return;
  }
  if (args.mode != FormatMode::Default) s.fail("expected only a single format argument");
  // The mode names match like keywords: case-sensitive, and never as raw identifiers.
  if (s.peek_ident("Debug")) {
    s.next();
    args.mode = FormatMode::Debug;
  } else if (s.peek_ident("Display")) {
    s.next();
    args.mode = FormatMode::Display;
  } else if (s.peek_plain_ident()) {
    s.fail("unknown event formatting mode, expected either `Debug` or `Display`");
  }
}

}  // namespace

EventArgs parse_event_args(ParseStream& s) {
  EventArgs args;
  if (!s.peek_group(Delim::Paren)) return args;
  TokenTree group = s.next();
  ParseStream content = s.enter(group);
  parse_event_option(content, args);
  if (content.is_empty()) return args;
  if (content.peek_punct(",")) {
    content.next();
    parse_event_option(content, args);
    // At most two options: whatever is left is reported once the whole
    // argument list has parsed.
    content.defer_leftover();
    return args;
  }
  content.fail("expected `,` or `)`");
}

Level EventArgs::level_or(Level default_level) const {
  if (level) return *level;
  return default_level;
}

}  // namespace vantel
