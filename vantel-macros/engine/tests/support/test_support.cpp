/*
 * Turns source text into token streams and parsed nodes for tests, and turns the results back into
 * strings that can be compared. Text goes through the lexer first, and the source map filled there
 * travels with the tokens, because spans can only be named through it. Lexing, round-trip and
 * attribute-splitting problems are recorded as test failures and a partial result is still
 * returned, while a parse error is handed back as data. A separate helper runs a callback on a
 * thread with the engine's expansion stack size.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "abi/abi.h"

namespace vantel::testing {

// Blocks until `fn` has run on the new thread. The thread gets only the address of `fn`, so the
// join is what keeps that reference valid. A failed ASSERT leaves this function alone; the caller
// carries on without `fn` having run.
void on_expansion_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, abi::kExpansionThreadStack), 0);
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  int made = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn));
  // Comes before the check on `made`, whose early return would otherwise skip it.
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  pthread_join(thread, nullptr);
}

namespace {

// Both brackets take three bytes in UTF-8, so one length serves to step over either.
constexpr std::string_view kOpenInvisible = "\u27e6";   // ⟦
constexpr std::string_view kCloseInvisible = "\u27e7";  // ⟧

bool same_pos(SourcePos a, SourcePos b) { return a.line == b.line && a.column == b.column; }

// `source` with ⟦ and ⟧ written as parentheses (one character each, so every
// position stays), and the positions of the ⟦.
std::string parens_for_invisible(std::string_view source, std::vector<SourcePos>& opens) {
  std::string out;
  SourcePos pos{1, 1};
  for (size_t i = 0; i < source.size();) {
    if (source.substr(i, kOpenInvisible.size()) == kOpenInvisible ||
        source.substr(i, kCloseInvisible.size()) == kCloseInvisible) {
      bool open = source.substr(i, kOpenInvisible.size()) == kOpenInvisible;
      if (open) opens.push_back(pos);
      out += open ? '(' : ')';
      i += kOpenInvisible.size();
      ++pos.column;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(source[i]);
    out += source[i++];
    if (c == '\n') {
      pos = {pos.line + 1, 1};
    } else if ((c & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  return out;
}

// The stream with every parenthesised group that opened at one of `opens`
// turned into an invisible group.
TokenStream invisible_at(const TokenStream& tokens, const std::vector<SourcePos>& opens, const SourceMap& map) {
  std::vector<TokenTree> out;
  for (const TokenTree& t : tokens) {
    if (!t.is_group()) {
      out.push_back(t);
      continue;
    }
    TokenStream inner = invisible_at(t.stream(), opens, map);
    bool invisible = false;
    // Position tells a rewritten ⟦ from a real parenthesis: in "(⟦a⟧)" only column 2 was recorded,
    // so the outer group keeps its delimiter and the inner one becomes Delim::None.
    for (SourcePos p : opens) invisible = invisible || (t.is_group(Delim::Paren) && same_pos(map.pos(t.group->open), p));
    TokenTree g = TokenTree::make_group(invisible ? Delim::None : t.delim(), inner, t.group->open, t.group->close, t.span);
    g.origin = t.origin;
    out.push_back(std::move(g));
  }
  return TokenStream(std::move(out));
}

}  // namespace

Lexed lex_text(std::string_view source) {
  Lexed out;
  std::vector<SourcePos> opens;
  std::string text = parens_for_invisible(source, opens);
  LexResult r = lex(text, out.map);
  // The failure is non-fatal and the tokens stay empty, so a caller goes on with an empty stream.
  if (!r.ok) {
    ADD_FAILURE() << "lexer error: " << (r.error.empty() ? "?" : r.error.first().message) << "\nin: " << source;
    return out;
  }
  out.tokens = opens.empty() ? r.stream : invisible_at(r.stream, opens, out.map);
  return out;
}

std::string canon(const TokenStream& tokens) { return to_text(tokens); }
std::string canon(const Node& node) { return to_text(to_tokens(node)); }

std::string canon_with_spans(const TokenStream& tokens, const SourceMap& map) {
  return to_text_with_spans(tokens, [&](SpanId id) { return map.name(id); });
}

Parsed parse_text(std::string_view source, const std::function<Node(ParseStream&)>& parse) {
  Parsed out;
  out.lexed = lex_text(source);
  try {
    out.node = parse_all(out.lexed.tokens, [&](ParseStream& s) { return parse(s); });
  } catch (const ParseError& e) {
    out.error = e.error.empty() ? "" : e.error.first().message;
    out.error_at = e.error.empty() ? "" : out.lexed.map.name(e.error.first().span);
  }
  return out;
}

Parsed expect_round_trip(std::string_view source, const std::function<Node(ParseStream&)>& parse) {
  Parsed p = parse_text(source, parse);
  if (!p.ok()) {
    ADD_FAILURE() << source << ": " << p.failure();
    return p;
  }
  EXPECT_EQ(canon(*p.node), canon(p.lexed.tokens)) << source;
  // This parse is outside parse_text's catch, so printed tokens that no longer parse throw out of
  // the helper.
  Node again = parse_all(to_tokens(*p.node), parse);
  EXPECT_TRUE(same_node(*p.node, again)) << source;
  return p;
}

namespace {

void flatten(const TokenStream& s, const SourceMap& map, std::vector<SpanPiece>& out) {
  // Indexed by the numeric value of Delim, so both tables must follow the order of its
  // enumerators.
  static const char* const open[] = {"(", "{", "[", "⟦"};
  static const char* const close[] = {")", "}", "]", "⟧"};
  for (const TokenTree& t : s) {
    switch (t.kind) {
      case TokenKind::Ident: out.push_back({(t.raw ? "r#" : "") + t.text, map.name(t.span)}); break;
      case TokenKind::Literal: out.push_back({t.text.str(), map.name(t.span)}); break;
      case TokenKind::Punct: out.push_back({std::string(1, t.punct), map.name(t.span)}); break;
      case TokenKind::Group: {
        int d = static_cast<int>(t.delim());
        out.push_back({open[d], map.name(t.group->open)});
        flatten(t.stream(), map, out);
        out.push_back({close[d], map.name(t.group->close)});
        break;
      }
    }
  }
}

}  // namespace

std::vector<SpanPiece> span_pieces(const TokenStream& tokens, const SourceMap& map) {
  std::vector<SpanPiece> out;
  flatten(tokens, map, out);
  return out;
}

// Covers the half-open range from `from` to `to`, which must lie within `pieces`, and writes a
// location only when it changes: a and b at P, then c at Q, give "@P a b @Q c".
std::string span_runs(const std::vector<SpanPiece>& pieces, size_t from, size_t to) {
  std::string out, last;
  for (size_t i = from; i < to; ++i) {
    // The first piece is tested by index because `last` starts empty and would match an empty
    // location.
    if (i == from || pieces[i].where != last) {
      if (!out.empty()) out += ' ';
      out += "@" + pieces[i].where;
      last = pieces[i].where;
    }
    out += ' ' + pieces[i].text;
  }
  return out;
}

AttributedItem split_attributed(const std::string& text) {
  AttributedItem s{lex_text(text), {}, {}};
  const TokenStream& trees = s.lexed.tokens;
  if (trees.size() < 2 || !trees[0].is_punct('#') || !trees[1].is_group(Delim::Bracket)) {
    ADD_FAILURE() << "no leading attribute: " << text;
    return s;
  }
  const TokenStream& inner = trees[1].stream();
  // Arguments are taken only from parentheses right after a one-token name: `#[a(b)] fn f() {}`
  // gives `b`, while `#[a]` and `#[a::c(b)]` leave them empty.
  if (inner.size() > 1 && inner[1].is_group(Delim::Paren)) s.args = inner[1].stream();
  s.item = TokenStream(std::vector<TokenTree>(trees.begin() + 2, trees.end()));
  return s;
}

std::string describe(const Error& error, const SourceMap& map) {
  if (error.empty()) return "<no error>";
  return error.first().message + " @ " + map.name(error.first().span);
}

}  // namespace vantel::testing
