// The syntax layer's core: the cursor's error rules, the lookahead's messages,
// literal decoding and quoting, the token builder and node printing, token
// texts, element lists and the arena their nodes live in.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"
#include "syntax/literal.h"
#include "syntax/node.h"
#include "syntax/parse_stream.h"

namespace vantel {
namespace {

using testing::lex_text;

// Runs `body` on a top-level stream over `source` and returns "message @ L:C"
// of the error it throws ("ok" when it throws none).
std::string error_of(const char* source, const std::function<void(ParseStream&)>& body) {
  // The lexed text stays alive through the catch below, because its map is what turns the error's
  // span into a line and column.
  testing::Lexed lexed = lex_text(source);
  ParseContext ctx;
  // The body drives this stream directly, not through parse_all, so parse_all's check for leftover
  // tokens plays no part in these results.
  ParseStream s(lexed.tokens, ctx);
  try {
    body(s);
  } catch (const ParseError& e) {
    return testing::describe(e.error, lexed.map);
  }
  return "ok";
}

// The expected position depends on what is left to read. In `a b` the failing expect_punct still
// sees `b`, so the error is at 1:3; in `a` nothing follows, and with no enclosing group the call
// site stands in for the end of input.
TEST(ParseStreamErrors, PointAtTheNextTokenOrTheScope) {
  struct Case {
    const char* source;
    std::function<void(ParseStream&)> body;
    const char* expected;
  };
  const Case cases[] = {
      {"a b", [](ParseStream& s) { s.parse_ident(); s.expect_punct("="); }, "expected `=` @ 1:3"},
      {"a", [](ParseStream& s) { s.parse_ident(); s.expect_punct("="); }, "unexpected end of input, expected `=` @ cs"},
      // Inside a group the end of input is the closing delimiter.
      {"(a  )", [](ParseStream& s) {
         // next() takes the whole parenthesised group as one tree and enter() opens a stream on
         // its contents. In `(a  )` the name is at column 2 and the close at column 5, which is
         // where the end of this inner stream is reported.
         ParseStream in = s.enter(s.next());
         in.parse_ident();
         in.expect_punct(",");
       }, "unexpected end of input, expected `,` @ 1:5"},
      // A group is reported at its opening delimiter.
      {"[x]", [](ParseStream& s) { s.parse_ident(); }, "expected identifier @ 1:1"},
      {"fn", [](ParseStream& s) { s.parse_ident(); }, "expected identifier, found keyword `fn` @ 1:1"},
      {"r#fn", [](ParseStream& s) { s.parse_ident(); }, "ok"},
      {"self", [](ParseStream& s) { s.parse_any_ident(); }, "ok"},
      // Multi-character punctuation needs joint spacing.
      {": :", [](ParseStream& s) { s.expect_punct("::"); }, "expected `::` @ 1:1"},
      {"::", [](ParseStream& s) { s.expect_punct("::"); }, "ok"},
      {"(a b)", [](ParseStream& s) {
         // After `a` the stream still holds `b` at column 4. expect_empty names the delimiter of
         // the entered group, hence `)` in the message.
         ParseStream in = s.enter(s.next());
         in.parse_ident();
         in.expect_empty();
       }, "unexpected token, expected `)` @ 1:4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.source, c.body), c.expected) << c.source;
}

TEST(ParseStreamErrors, DeferredLeftoverIsReportedAfterTheParse) {
  testing::Lexed lexed = lex_text("(a, b) c");
  try {
    // In `(a, b) c` the inner stream stops before the comma at 1:3 and defers that leftover. The
    // outer stream then reads `c` and the callback returns normally, so the expected error can
    // only surface once the callback is done.
    parse_all(lexed.tokens, [](ParseStream& s) {
      ParseStream in = s.enter(s.next());
      in.parse_ident();
      in.defer_leftover();
      s.parse_ident();
      return 0;
    });
    // FAIL returns from the test and does not throw a ParseError, so the handler below cannot
    // swallow it.
    FAIL() << "expected an error";
  } catch (const ParseError& e) {
    EXPECT_EQ(testing::describe(e.error, lexed.map), "unexpected token, expected `)` @ 1:3");
  }
}

TEST(Lookahead, NamesWhatItTried) {
  const Keyword name{"name"}, level{"level"};
  struct Case {
    const char* source;
    int tries;
    const char* expected;
  };
  // The wording follows the number of failed peeks: one is named alone, two are joined by `or`,
  // three become a `one of:` list. On empty input the same list follows the end-of-input prefix.
  const Case cases[] = {
      {"x", 1, "expected `name` @ 1:1"},
      {"x", 2, "expected `name` or `level` @ 1:1"},
      {"x", 3, "expected one of: `name`, `level`, string literal @ 1:1"},
      {"", 3, "unexpected end of input, expected one of: `name`, `level`, string literal @ cs"},
  };
  for (const Case& c : cases) {
    std::string got = error_of(c.source, [&](ParseStream& s) {
      Lookahead look(s);
      if (look.peek(name)) return;
      // The count is tested before the peek, so with `tries` at 1 this peek never runs and `level`
      // is not added to what the lookahead reports.
      if (c.tries > 1 && look.peek(level)) return;
      if (c.tries > 2 && look.peek_string_literal()) return;
      // error() hands back the error built from the failed peeks; throwing it is left to the
      // caller.
      throw ParseError(look.error());
    });
    EXPECT_EQ(got, c.expected);
  }
}

// Every strict and reserved keyword, `_` included, and nothing else: not a
// prefix or extension of one, not one in other case.
TEST(ReservedWords, AreExactlyTheKeywords) {
  const char* const words[] = {
      "Self", "_",      "abstract", "as",      "async",  "await",  "become", "box",    "break",   "const",   "continue",
      "crate", "do",    "dyn",      "else",    "enum",   "extern", "false",  "final",  "fn",      "for",     "if",
      "impl",  "in",    "let",      "loop",    "macro",  "match",  "mod",    "move",   "mut",     "override", "priv",
      "pub",   "ref",   "return",   "self",    "static", "struct", "super",  "trait",  "true",    "try",     "type",
      "typeof", "unsafe", "unsized", "use",    "virtual", "where", "while",  "yield",
  };
  for (const char* w : words) EXPECT_TRUE(is_reserved_word(w)) << w;
  const char* const others[] = {"",      "a",     "__",     "a_",     "f",      "fnn",     "i",        "iff",
                                "self_", "Self_", "SELF",   "If",     "yields", "abstrac", "abstracts", "continued",
                                "r#fn",  "union", "auto",   "default", "macro_rules", "safe", "raw",   "v"};
  for (const char* w : others) EXPECT_FALSE(is_reserved_word(w)) << w;
}

// dive(n) holds n + 1 guards at its deepest point. With a limit of 3, dive(2) just fits and the
// fourth guard of dive(3) is refused.
TEST(DepthGuard, RefusesNestingBeyondTheLimit) {
  testing::Lexed lexed = lex_text("x");
  ParseContext ctx;
  ctx.max_depth = 3;
  ParseStream s(lexed.tokens, ctx);
  // The lambda calls itself through this variable, so it needs a declared std::function type and a
  // capture by reference.
  std::function<void(int)> dive = [&](int n) {
    DepthGuard g(s);
    if (n > 0) dive(n - 1);
  };
  EXPECT_NO_THROW(dive(2));
  EXPECT_EQ(ctx.depth, 0);
  EXPECT_THROW(dive(3), ParseError);
  // The destructor of a guard whose constructor threw does not run, so the refused level must not
  // stay counted; the three outer guards are released by unwinding.
  EXPECT_EQ(ctx.depth, 0);
}

TEST(Literals, ValuesAndQuoting) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"("a\"b\\c\n")", std::string("a\"b\\c\n")},
      {R"("\x41\u{e9}\u{1F600}")", std::string("A\xc3\xa9\xf0\x9f\x98\x80")},
      {"r##\"a\"#b\"##", std::string("a\"#b")},
      {"\"line \\\n    next\"", std::string("line next")},
      {"b\"bytes\"", std::nullopt},
      {"'c'", std::nullopt},
      {R"("\q")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(string_literal_value(c.text), c.value) << c.text;

  // Quoting is checked by decoding it again, not by its exact escapes. The string with a NUL
  // passes its length of 5, since construction from a plain C string would stop at the NUL.
  for (std::string v : {std::string("plain"), std::string("q\"uote\\ and\nnewline\ttab"),
                        std::string("ctl\x01\x7f"), std::string("nul\0x", 5), std::string("ünï")}) {
    EXPECT_EQ(string_literal_value(quote_string(v)), v) << quote_string(v);
  }

  EXPECT_EQ(int_literal_value("3"), 3u);
  EXPECT_EQ(int_literal_value("3u8"), 3u);
  EXPECT_EQ(int_literal_value("1_000"), 1000u);
  EXPECT_EQ(int_literal_value("0x1F"), 31u);
  // This is 2^64, one more than 64 bits can hold; the result is no value rather than a wrapped 0.
  EXPECT_EQ(int_literal_value("18446744073709551616"), std::nullopt);
  EXPECT_EQ(int_literal_value("3f32"), std::nullopt);
  // An `e` after decimal digits starts an exponent, but after `0x` it is a hex digit, so `1e3` is
  // a float and `0x1e3` an integer.
  EXPECT_EQ(literal_kind("1e3"), LitKind::Float);
  EXPECT_EQ(literal_kind("0x1e3"), LitKind::Int);
  EXPECT_EQ(literal_kind("1.5f32"), LitKind::Float);
  EXPECT_EQ(literal_kind("cr#\"x\"#"), LitKind::RawCStr);
}

TEST(TokenBuilder, WritesJointOperatorsAndGroups) {
  TokenBuilder b;
  b.punct("::").ident("vantel").punct("::").ident("span").punct("!");
  b.open(Delim::Paren).ident("target").punct(":").ident("x").punct(",").str("a\"b").close();
  b.punct("'").ident("a").punct("=>").ident("r#type");
  TokenStream out = b.finish();
  EXPECT_EQ(to_text(out), ":: vantel :: span ! ( target : x , \"a\\\"b\" ) 'a => r#type");
  // `::` becomes two tokens: the first colon is joint so that the pair reads as one operator, the
  // second is not, so it does not merge with what follows. Indexes 0 and 1 are the first pair, 3
  // and 4 the second.
  EXPECT_TRUE(out[0].joint());
  EXPECT_FALSE(out[1].joint());
  EXPECT_TRUE(out[2].is_ident("vantel"));
  EXPECT_FALSE(out[4].joint());
}

TEST(Error, ConvertsToCompileErrorsAtTheirSpans) {
  // Two different spans let the checks below tell which message a generated token belongs to.
  Error e(7, "first");
  e.combine(Error(9, "say \"hi\""));
  TokenStream out = e.to_compile_error();
  EXPECT_EQ(to_text(out),
            ":: core :: compile_error ! { \"first\" } :: core :: compile_error ! { \"say \\\"hi\\\"\" }");
  for (const TokenTree& t : out) {
    if (t.is_ident("core")) EXPECT_TRUE(t.span == 7 || t.span == 9);
  }
  EXPECT_EQ(out[0].span, 7u);
  // The last tree is the brace group of the second message, so its opening delimiter must carry
  // span 9.
  EXPECT_EQ(out[out.size() - 1].group->open, 9u);
}

// A node whose tokens are the whole input, with one structured group.
Node node_over(const TokenStream& tokens) {
  // Expects a name followed by a group. The inner tokens all get the same role, names included,
  // since the test below reaches them by index.
  Node n(NodeKind::ExprCall);
  add_token(n.elems, tokens[0], Role::Ident);
  Elements inner;
  for (const TokenTree& t : tokens[1].stream()) add_token(inner, t, Role::Punct);
  add_group(n.elems, tokens[1], std::move(inner), Role::Args);
  return n;
}

TEST(Node, PrintsUntouchedGroupsAsTheInputGroup) {
  testing::Lexed lexed = lex_text("f(a, b)");
  // Give every input tree an origin, as the wire decoder does.
  std::vector<TokenTree> trees(lexed.tokens.begin(), lexed.tokens.end());
  uint32_t next = 0;
  std::function<TokenTree(TokenTree)> number = [&](TokenTree t) {
    t.origin = next++;
    if (t.is_group()) {
      std::vector<TokenTree> inner;
      for (const TokenTree& c : t.stream()) inner.push_back(number(c));
      GroupData g = *t.group;
      g.stream = TokenStream(std::move(inner));
      t.group = GroupRef::make(std::move(g));
    }
    return t;
  };
  for (TokenTree& t : trees) t = number(t);
  Node n = node_over(TokenStream(trees));

  TokenStream printed = to_tokens(n);
  EXPECT_EQ(to_text(printed), "f ( a , b )");
  EXPECT_EQ(printed[1].origin, trees[1].origin) << "an untouched group is re-emitted as the input group";

  Node changed = n;
  changed.group(Role::Args)->inner[0].token = TokenTree::make_ident("z", kCallSite);
  TokenStream reprinted = to_tokens(changed);
  EXPECT_EQ(to_text(reprinted), "f ( z , b )");
  EXPECT_EQ(reprinted[1].origin, kNoOrigin);
  EXPECT_EQ(reprinted[1].group->open, trees[1].group->open) << "a rebuilt group keeps the user's delimiter spans";
  EXPECT_FALSE(same_node(n, changed));
  EXPECT_TRUE(same_node(n, node_over(lex_text("f (a,b)").tokens))) << "equality ignores spans";
  EXPECT_EQ(to_text(to_tokens(n)), "f ( a , b )") << "copies are deep";
}

// Every tree with an origin, its preorder number, as the wire decoder gives them.
TokenStream numbered(const TokenStream& stream, uint32_t& next) {
  std::vector<TokenTree> out;
  for (TokenTree t : stream) {
    t.origin = next++;
    if (t.is_group()) {
      GroupData g = *t.group;
      g.stream = numbered(t.stream(), next);
      t.group = GroupRef::make(std::move(g));
    }
    out.push_back(std::move(t));
  }
  return TokenStream(std::move(out));
}

// prints_as_input answers, without printing, what printing the statements and
// comparing them with the body's trees answers: also for tokens read out of
// invisible groups, and after an edit.
TEST(Node, RecognisesUnchangedStatementsWithoutPrintingThem) {
  const char* const cases[] = {
      "{}",
      "{ let x = 1; f(x) }",
      "{ \u27e6'l\u27e7: loop { break \u27e6'l\u27e7 1; } }",
      "{ \u27e6a + b\u27e7 * 2 }",
      "{ g(\u27e6x\u27e7, \u27e6\"s\"\u27e7); if c { h() } else { [1, 2] } }",
  };
  for (const char* source : cases) {
    uint32_t next = 0;
    TokenStream tokens = numbered(lex_text(source).tokens, next);
    Node block = parse_all(tokens, [](ParseStream& s) { return parse_block(s); });
    const TokenStream& body = block.group(Role::Body)->token.stream();
    // The unedited pass must come first, because the edit changes the block in place. `body` is
    // read from the brace group's own token, which the edit leaves alone, so it still shows the
    // input.
    for (bool edit : {false, true}) {
      std::vector<Node*> stmts = block.children(Role::Stmt);
      // `{}` has no last statement to edit, and back() on an empty vector is undefined.
      if (edit && stmts.empty()) continue;
      if (edit) {
        // A new token where the last statement's last token was.
        Element* last = &stmts.back()->elems.back();
        while (!last->is_token()) last = last->is_node() ? &last->node->elems.back() : &last->inner.back();
        // In the loop case the replaced token is itself a `;`, so the text stays the same and the
        // missing origin alone marks the change.
        last->token = TokenTree::make_punct(';', Spacing::Alone, kCallSite);
      }
      std::vector<const Node*> view(stmts.begin(), stmts.end());
      std::vector<TokenTree> printed;
      for (const Node* n : view) print(*n, printed);
      EXPECT_EQ(prints_as_input(view, body), same_input_trees(printed, body)) << source << (edit ? " (edited)" : "");
      // The check above compares two ways of computing the answer; this one fixes the answer
      // itself, so both being wrong together would still fail.
      EXPECT_EQ(prints_as_input(view, body), !edit) << source << (edit ? " (edited)" : "");
    }
  }
}


// Texts on both sides of the inline limit (15 bytes) survive copies, moves
// and assignments between each other, and a moved-from text is empty.
TEST(TokenText, CopiesMovesAndAssignmentsKeepTheText) {
  const std::string texts[] = {"", "x", "fifteen_bytes_x", "sixteen_bytes_xx", std::string(300, 'q')};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      TokenText x(a), y(b);
      TokenText copy = x;
      EXPECT_EQ(copy, a);
      y = copy;
      EXPECT_EQ(y.view(), a) << "assigned " << a.size() << " bytes over " << b.size();
      TokenText moved = std::move(copy);
      EXPECT_EQ(moved, a);
      EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is defined to be empty
      TokenText over(b);
      over = std::move(moved);
      EXPECT_EQ(over, a);
      over = over;
      EXPECT_EQ(over, a) << "self-assignment";
      EXPECT_EQ(x, a) << "the original is untouched";
    }
  }
  EXPECT_EQ(TokenText("\"", "abc", "\""), "\"abc\"");
  EXPECT_EQ(TokenText("r#", std::string(20, 'n'), ""), "r#" + std::string(20, 'n'));
}

// The kinds and roles of a list, as "TR" (token, role) letters: T token,
// N node, G group, then the role's number.
std::string shape(const Elements& elems) {
  std::string out;
  for (const Element& e : elems) {
    out += e.is_token() ? 'T' : e.is_node() ? 'N' : 'G';
    out += std::to_string(static_cast<int>(e.role));
  }
  return out;
}

Elements numbered_tokens(size_t n, int first_role) {
  Elements out;
  for (size_t i = 0; i < n; ++i)
    add_token(out, TokenTree::make_ident("t", kCallSite), static_cast<Role>(first_role + static_cast<int>(i)));
  return out;
}

TEST(Elements, InsertAndEraseKeepTheOrder) {
  struct Case {
    size_t size, at, inserted;
    const char* after_insert;
    size_t erase_from, erase_to;
    const char* after_erase;
  };
  const Case cases[] = {
      {3, 0, 2, "T10T11T1T2T3", 0, 2, "T1T2T3"},
      {3, 1, 1, "T1T10T2T3", 2, 4, "T1T10"},
      {3, 3, 2, "T1T2T3T10T11", 1, 1, "T1T2T3T10T11"},
      {0, 0, 5, "T10T11T12T13T14", 1, 4, "T10T14"},
      // Past the first room of four, so the list grows while inserting.
      {4, 2, 3, "T1T2T10T11T12T3T4", 0, 7, ""},
  };
  for (const Case& c : cases) {
    Elements list = numbered_tokens(c.size, 1);
    Elements front = numbered_tokens(c.inserted, 10);
    list.insert_moved(c.at, front.begin(), front.size());
    EXPECT_EQ(shape(list), c.after_insert);
    list.erase(c.erase_from, c.erase_to);
    EXPECT_EQ(shape(list), c.after_erase);
  }
}

// Nodes stay valid wherever their elements go: into a list of another
// parse's arena, out of a tree whose parse is gone, and as copies of trees
// whose first holder is gone (AddressSanitizer reads freed memory otherwise).
TEST(Arena, NodesOutliveWhatMadeThem) {
  const char* const sources[] = {"a + b * c", "f(x, [1, 2], { y })", "match v { Some(z) => z, _ => 0 }"};
  Node kept(NodeKind::ExprTuple);
  std::vector<Node> copies;
  for (const char* source : sources) {
    Node parsed = parse_all(lex_text(source).tokens, [](ParseStream& s) { return parse_expr(s); });
    copies.push_back(parsed);
    add_node(kept.elems, std::move(parsed), Role::Elem);
  }
  Node moved_out = std::move(*kept.elems[1].node);
  kept.elems.erase(1, 2);
  EXPECT_EQ(to_text(to_tokens(kept)), "a + b * c match v { Some ( z ) => z , _ => 0 }");
  EXPECT_EQ(to_text(to_tokens(moved_out)), "f ( x , [ 1 , 2 ] , { y } )");
  kept = Node(NodeKind::ExprTuple);
  for (size_t i = 0; i < copies.size(); ++i) {
    Node again = parse_all(lex_text(sources[i]).tokens, [](ParseStream& s) { return parse_expr(s); });
    EXPECT_TRUE(same_node(copies[i], again)) << sources[i];
    // Assigned over by a node of another arena, the copy lives on in its own.
    Node target = copies[i];
    target = std::move(again);
    EXPECT_EQ(to_text(to_tokens(target)), to_text(to_tokens(copies[i])));
  }
}

}  // namespace
}  // namespace vantel
