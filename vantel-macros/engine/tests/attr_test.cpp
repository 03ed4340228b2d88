// The attribute arguments: the top-level grammar and the record it fills,
// levels, fields, skips, event options, their errors and token output, and
// the warning blocks for unrecognised tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attr/args.h"
#include "attr/parse_steps.h"
#include "support/test_support.h"
#include "syntax/builder.h"
#include "syntax/literal.h"

namespace vantel {
namespace {

using testing::canon;
using testing::canon_with_spans;
using testing::lex_text;

// Used for bad strings and bad numbers alike. Cases that fail at the end of the input put
// "unexpected end of input, " in front of it.
const char kUnknownLevel[] =
    "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or "
    "\"error\", or a number 1-5";
// Serves two checks: as the message of a recorded warning, and inside the `note` text of the
// generated warning block.
const char kExpectedArgument[] =
    "expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, "
    "`skip`, `skip_all`, `fields`, `err`, `ret`, `,`";

// --- a compact rendering of the record ---------------------------------------
// Only what differs from the default record is listed, in declaration order:
//   level=Debug name="x" target=t parent=<expr> follows_from=<expr> skip=[a,b]
//   skip_all fields[%a=b, c,] err(level=Warn mode=Debug) ret() warnings@1:1,1:5
// A default record renders as "default".

std::string level_text(const Level& level) {
  // A path level is shown by its tokens and not resolved, so `Level::WARN` renders as `path(Level
  // :: WARN)` and stays distinct from `Warn`.
  switch (level.kind) {
    case LevelKind::Trace: return "Trace";
    case LevelKind::Debug: return "Debug";
    case LevelKind::Info: return "Info";
    case LevelKind::Warn: return "Warn";
    case LevelKind::Error: return "Error";
    case LevelKind::Path: return "path(" + (level.path ? canon(*level.path) : "<none>") + ")";
  }
  return "?";
}

// Options left at their defaults print nothing, so a bare `err` and `err()` both give `err()`. The
// caller prints no text at all when the argument is absent.
std::string event_text(const char* keyword, const EventArgs& e) {
  std::string out = std::string(keyword) + "(";
  if (e.level) out += "level=" + level_text(*e.level);
  if (e.mode != FormatMode::Default) {
    if (e.level) out += " ";
    out += e.mode == FormatMode::Debug ? "mode=Debug" : "mode=Display";
  }
  return out + ")";
}

std::string field_text(const Field& f) {
  // The marker comes from the stored kind, not from where it was written: `?a = %b` renders as
  // `%a=b`.
  std::string out = f.kind == FieldKind::Debug ? "?" : f.kind == FieldKind::Display ? "%" : "";
  // Name tokens are rendered one at a time and joined without spaces, which keeps `req.path`
  // tight, while the value goes through canon whole and reads `req . path ( )`.
  for (const TokenTree& t : f.name) out += canon(TokenStream({t}));
  if (f.value) out += "=" + canon(*f.value);
  return out;
}

// Reads the stored fields such as `level_arg` and `target_arg`, not the accessors level() and
// target(), because those fill in defaults and would hide whether the user wrote the argument.
std::string render(const InstrumentArgs& a, const SourceMap& map) {
  std::vector<std::string> parts;
  if (a.level_arg) parts.push_back("level=" + level_text(*a.level_arg));
  if (a.name) parts.push_back("name=" + canon(TokenStream({a.name->token})));
  if (a.target_arg) parts.push_back("target=" + canon(TokenStream({a.target_arg->token})));
  if (a.parent) parts.push_back("parent=" + canon(*a.parent));
  if (a.follows_from) parts.push_back("follows_from=" + canon(*a.follows_from));
  // An empty list prints nothing, so `skip()` cannot be told from no `skip` here. `fields()`
  // differs: its optional is set and it renders as `fields[]`.
  if (!a.skips.empty()) {
    std::string s = "skip=[";
    for (size_t i = 0; i < a.skips.idents.size(); ++i) {
      s += (i ? "," : "") + canon(TokenStream({a.skips.idents[i]}));
    }
    parts.push_back(s + "]");
  }
  if (a.skip_all) parts.push_back("skip_all");
  if (a.fields) {
    std::string s = "fields[";
    for (size_t i = 0; i < a.fields->entries.size(); ++i) {
      if (i) s += " ";
      s += field_text(a.fields->entries[i]);
      // `commas[i]` tells whether a comma followed entry i. The size check covers a list with
      // fewer comma flags than entries.
      if (i < a.fields->commas.size() && a.fields->commas[i]) s += ",";
    }
    parts.push_back(s + "]");
  }
  if (a.err_args) parts.push_back(event_text("err", *a.err_args));
  if (a.ret_args) parts.push_back(event_text("ret", *a.ret_args));
  if (!a.parse_warnings.empty()) {
    std::string s = "warnings@";
    for (size_t i = 0; i < a.parse_warnings.size(); ++i) {
      // Only positions are listed; the message text is checked separately in
      // UnrecognisedTokensBecomeWarnings.
      s += (i ? "," : "") + map.name(a.parse_warnings[i].first().span);
    }
    parts.push_back(s);
  }
  if (parts.empty()) return "default";
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The record rendered, or "ERR message @ position" when the parse fails.
std::string parse_args(const char* source) {
  // Lexing happens outside the try block, so only errors of the argument parser turn into an "ERR"
  // string. The map is needed on both paths to turn spans into line and column.
  testing::Lexed lexed = lex_text(source);
  try {
    return render(parse_instrument_args(lexed.tokens), lexed.map);
  } catch (const ParseError& e) {
    return "ERR " + testing::describe(e.error, lexed.map);
  }
}

struct Case {
  const char* source;
  std::string expected;
};

// Uses EXPECT and prints the input, so one failing row does not hide the rows after it.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parse_args(c.source), c.expected) << "input: " << c.source;
}

std::string err(const std::string& message_at) { return "ERR " + message_at; }

// --- the top-level grammar ---------------------------------------------------

TEST(InstrumentArgsParse, AcceptedArgumentLists) {
  // Several rows pin what a repeat does. For `err` and `ret` the last one wins entirely, so
  // `err(Debug), err` loses the mode. An empty `skip()` does not block a later `skip(a)` or
  // `skip_all`. The output follows the record's order, not the order of the source.
  run_cases({
      {"", "default"},
      {",,,", "default"},
      // Commas are optional separators and may stand anywhere.
      {"skip_all level = \"debug\"", "level=Debug skip_all"},
      {",,name = \"x\",", "name=\"x\""},
      {"\"my_span\"", "name=\"my_span\""},
      {"name = my_span", "name=my_span"},
      {"name = r#type", "name=r#type"},
      {"target = \"t\", parent = None, follows_from = causes",
       "target=\"t\" parent=None follows_from=causes"},
      {"target = my_target", "target=my_target"},
      // An expression ends where the expression grammar ends it.
      {"parent = a + b, name = \"x\"", "name=\"x\" parent=a + b"},
      {"err", "err()"},
      {"err, err(Debug)", "err(mode=Debug)"},
      {"err(Debug), err", "err()"},
      {"ret(Display) err(level = \"warn\")", "err(level=Warn) ret(mode=Display)"},
      {"skip(), skip(a)", "skip=[a]"},
      {"skip(), skip_all", "skip_all"},
      {"skip(a, b,)", "skip=[a,b]"},
      {"skip(self)", "skip=[self]"},
      {"fields(a = 1), level = \"warn\", skip(x), ret, name = \"n\"",
       "level=Warn name=\"n\" skip=[x] fields[a=1] ret()"},
  });
}

TEST(InstrumentArgsParse, UnrecognisedTokensBecomeWarnings) {
  // An unknown argument is not skipped as a unit: `foo = 3` gives three warnings, at columns 1, 5
  // and 7. The loop then carries on, so in `Name = "x"` the first two tokens are warned about and
  // the literal is taken as the span name.
  run_cases({
      {"foo = 3", "warnings@1:1,1:5,1:7"},
      // Keywords are case-sensitive; the bare literal then names the span.
      {"Name = \"x\"", "name=\"x\" warnings@1:1,1:6"},
      // A group is skipped whole and reported at its opening delimiter.
      {"(a, b) x", "warnings@1:1,1:8"},
      {"[level = 1]", "warnings@1:1"},
      // `err` takes only a parenthesised group; the rest is left to the loop.
      {"err = Debug", "err() warnings@1:5,1:7"},
      {"r#name = \"x\"", "name=\"x\" warnings@1:1,1:8"},
      {"skip_all ; level = 1", "level=Trace skip_all warnings@1:10"},
  });
  // The table shows positions alone, so the wording is checked here. The ASSERT on the size
  // protects the index below it.
  testing::Lexed lexed = lex_text("foo");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  ASSERT_EQ(args.parse_warnings.size(), 1u);
  EXPECT_EQ(testing::describe(args.parse_warnings[0], lexed.map), std::string(kExpectedArgument) + " @ 1:1");
}

TEST(InstrumentArgsParse, DuplicateAndConflictingArguments) {
  // The error points at the second occurrence: in `"a", name = "b"` the literal takes columns 1 to
  // 3 and `name` starts at 6. Order matters for `skip`: `skip_all, skip()` is refused even with an
  // empty list, while `skip(), skip_all` is accepted above.
  run_cases({
      {"\"a\", name = \"b\"", err("expected only a single `name` argument @ 1:6")},
      {"name = \"a\" \"b\"", err("expected only a single `name` argument @ 1:12")},
      {"target = \"a\", target = \"b\"", err("expected only a single `target` argument @ 1:15")},
      {"parent = a, parent = b", err("expected only a single `parent` argument @ 1:13")},
      {"follows_from = a, follows_from = b", err("expected only a single `follows_from` argument @ 1:19")},
      {"level = 1, level = 2", err("expected only a single `level` argument @ 1:12")},
      {"skip(a), skip(b)", err("expected only a single `skip` argument @ 1:10")},
      {"skip_all, skip()", err("expected either `skip` or `skip_all` argument @ 1:11")},
      {"skip(a) skip_all", err("expected either `skip` or `skip_all` argument @ 1:9")},
      {"skip_all, skip_all", err("expected only a single `skip_all` argument @ 1:11")},
      {"fields(a), fields(b)", err("expected only a single `fields` argument @ 1:12")},
      // The first error ends the parse.
      {"name = 1, name = 1", err("expected identifier @ 1:8")},
  });
}

TEST(InstrumentArgsParse, NameAndTargetValues) {
  // When the input runs out at the top level there is no token to point at, so the position is
  // `cs`, the call site. A wrong token is reported at its own column, such as 1:8 for the `5` in
  // `name = 5`.
  run_cases({
      {"name = 5", err("expected identifier @ 1:8")},
      {"name = fn", err("expected identifier, found keyword `fn` @ 1:8")},
      {"target = self", err("expected identifier, found keyword `self` @ 1:10")},
      {"name", err("unexpected end of input, expected `=` @ cs")},
      {"name \"x\"", err("expected `=` @ 1:6")},
      {"target =", err("unexpected end of input, expected identifier @ cs")},
      {"parent", err("unexpected end of input, expected `=` @ cs")},
      {"follows_from: x", err("expected `=` @ 1:13")},
  });
}

// --- levels -------------------------------------------------------------------

TEST(LevelParse, SpellingsOfALevel) {
  // Names match without regard to case and also as raw strings. Numbers run from 1 for Trace to 5
  // for Error, and a suffix is ignored, so `3u8` is Info. A path is kept as written, whatever it
  // names.
  run_cases({
      {"level = \"TRACE\"", "level=Trace"},
      {"level = \"Trace\"", "level=Trace"},
      {"level = \"debug\"", "level=Debug"},
      {"level = \"Info\"", "level=Info"},
      {"level = \"WaRn\"", "level=Warn"},
      {"level = r\"error\"", "level=Error"},
      {"level = 1", "level=Trace"},
      {"level = 2", "level=Debug"},
      {"level = 4", "level=Warn"},
      {"level = 5", "level=Error"},
      {"level = 3u8", "level=Info"},
      {"level = Level::WARN", "level=path(Level :: WARN)"},
      {"level = MY_LEVEL, name = \"x\"", "level=path(MY_LEVEL) name=\"x\""},
  });
}

TEST(LevelParse, BadValuesPointAtTheRightToken) {
  // Two kinds of position appear. A value of a wrong kind, such as `(3)`, is refused before it is
  // consumed and reported at column 9. A literal with an unknown value is consumed first:
  // `"verbose"` fills columns 9 to 17, so the error is at the comma in column 18, or at the call
  // site when nothing follows.
  run_cases({
      {"level = \"warning\"", err(std::string("unexpected end of input, ") + kUnknownLevel + " @ cs")},
      {"level = \"verbose\"", err(std::string("unexpected end of input, ") + kUnknownLevel + " @ cs")},
      // Raised after the literal: it points at the token that follows it.
      {"level = \"verbose\", name = \"x\"", err(std::string(kUnknownLevel) + " @ 1:18")},
      {"level = \"verbose\" name = \"x\"", err(std::string(kUnknownLevel) + " @ 1:19")},
      {"level = 0", err(std::string("unexpected end of input, ") + kUnknownLevel + " @ cs")},
      {"level = 6, err", err(std::string(kUnknownLevel) + " @ 1:10")},
      {"level = 18446744073709551619", err(std::string("unexpected end of input, ") + kUnknownLevel + " @ cs")},
      {"level = self::X", err("expected one of: string literal, integer literal, identifier @ 1:9")},
      // The path parser's own message: a `::` must be followed by a segment.
      {"level = a::", err("unexpected end of input, expected identifier @ cs")},
      {"level = a::, name = \"x\"", err("expected identifier @ 1:12")},
      {"level = 'x'", err("expected one of: string literal, integer literal, identifier @ 1:9")},
      {"level = ::x", err("expected one of: string literal, integer literal, identifier @ 1:9")},
      {"level = (3)", err("expected one of: string literal, integer literal, identifier @ 1:9")},
      {"level = 2.0", err("expected one of: string literal, integer literal, identifier @ 1:9")},
      {"level =", err("unexpected end of input, expected one of: string literal, integer literal, identifier @ cs")},
      {"level", err("unexpected end of input, expected `=` @ cs")},
      {"level: 1", err("expected `=` @ 1:6")},
  });
}

TEST(LevelParse, IsLevelReadsTheDigitsWithoutTheSuffix) {
  // `n` is the number asked for and `expected` the answer. Leading zeros and underscores do not
  // change the value, so `003` matches 3 and `1_0` matches 10. Strings and floats match nothing,
  // even when they contain the right digit.
  struct IntCase {
    const char* text;
    uint64_t n;
    bool expected;
  };
  const IntCase cases[] = {
      {"3", 3, true},        {"3", 4, false},      {"3u8", 3, true},   {"3i64", 3, true},
      {"003", 3, true},      {"0x4", 4, true},     {"1_0", 10, true},  {"18446744073709551615", UINT64_MAX, true},
      // Too wide for 64 bits: matches nothing, not even a wrapped-around value.
      {"18446744073709551619", 3, false},
      {"\"3\"", 3, false},   {"3.0", 3, false},
      // The literal's own base; a digit that base does not have is no suffix.
      {"0b101", 5, true},    {"0b12", 1, false},   {"0o17", 15, true}, {"0o9", 0, false},
      {"3abc", 3, true},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(is_level(TokenTree::make_literal(c.text, kCallSite), c.n), c.expected) << c.text << " " << c.n;
  }
  // An identifier is not a literal, so its digits do not count.
  EXPECT_FALSE(is_level(TokenTree::make_ident("x3", kCallSite), 3));
}

TEST(LevelTokens, NamedLevelsAreAbsoluteCompanionPathsAtTheCallSite) {
  // First the text of each named level is compared, with spans left out; the spans and the joining
  // of the colons are checked once, on the default level.
  const struct {
    LevelKind kind;
    const char* text;
  } cases[] = {
      {LevelKind::Trace, ":: vantel :: Level :: TRACE"}, {LevelKind::Debug, ":: vantel :: Level :: DEBUG"},
      {LevelKind::Info, ":: vantel :: Level :: INFO"},   {LevelKind::Warn, ":: vantel :: Level :: WARN"},
      {LevelKind::Error, ":: vantel :: Level :: ERROR"},
  };
  SourceMap map;
  for (const auto& c : cases) {
    Level level;
    level.kind = c.kind;
    TokenBuilder b(kCallSite);
    level.to_tokens(b);
    EXPECT_EQ(canon(b.finish()), c.text);
  }
  // Exactly nine tokens; each pair of colons joint; all at the call site, even
  // when the builder's own span is another one.
  TokenBuilder b(7);
  // A default Level is Info. The builder was made with span 7, so a level that took its span from
  // the builder would not print `@cs` below.
  Level{}.to_tokens(b);
  TokenStream info = b.finish();
  EXPECT_EQ(canon_with_spans(info, map), ":@cs:@cs vantel@cs :@cs:@cs Level@cs :@cs:@cs INFO@cs");
  ASSERT_EQ(info.size(), 9u);
  // The nine tokens are `: : vantel : : Level : : INFO`, so the `::` pairs begin at indices 0, 3
  // and 6. The first colon of a pair is joint and the second is not, which makes the two read as
  // one `::`.
  for (size_t i : {0u, 3u, 6u}) {
    EXPECT_TRUE(info[i].is_punct(':') && info[i].joint()) << i;
    EXPECT_TRUE(info[i + 1].is_punct(':') && !info[i + 1].joint()) << i;
  }
}

TEST(LevelTokens, PathLevelsKeepTheUsersTokens) {
  testing::Lexed lexed = lex_text("level = Level::WARN");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  // The builder has the call-site span, yet the path must come out with its source columns:
  // `Level` at 9, the colons at 14 and 15, `WARN` at 16.
  TokenBuilder b(kCallSite);
  args.level().to_tokens(b);
  EXPECT_EQ(canon_with_spans(b.finish(), lexed.map), "Level@1:9 :@1:14:@1:15 WARN@1:16");
}

TEST(LevelTokens, DefaultsOfTheRecordAndOfEvents) {
  // A record in which nothing was parsed still answers with a usable level, Info without a path.
  InstrumentArgs none;
  EXPECT_EQ(none.level().kind, LevelKind::Info);
  EXPECT_FALSE(none.level().path.has_value());

  // `err` has a level of its own and `ret` has none, so the same level_or call is seen both
  // keeping the written level and handing back the default.
  testing::Lexed lexed = lex_text("level = MY_LEVEL, err(level = 2), ret");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  Level error;
  error.kind = LevelKind::Error;
  // The written level wins, even over a path default; otherwise the default comes back.
  EXPECT_EQ(args.err_args->level_or(args.level()).kind, LevelKind::Debug);
  EXPECT_EQ(args.err_args->level_or(error).kind, LevelKind::Debug);
  Level ret_level = args.ret_args->level_or(args.level());
  // Checked with ASSERT because the next line dereferences the path, which is set for this kind of
  // level.
  ASSERT_EQ(ret_level.kind, LevelKind::Path);
  EXPECT_EQ(canon(*ret_level.path), "MY_LEVEL");
  EXPECT_EQ(args.ret_args->level_or(error).kind, LevelKind::Error);
}

// --- fields -------------------------------------------------------------------

TEST(FieldsParse, Entries) {
  // Commas are part of the record: `a, b,` and `a, b` render differently, since the token output
  // repeats the user's commas. A value runs as far as the expression grammar takes it, so `i + 1`
  // is one value.
  run_cases({
      {"fields()", "fields[]"},
      {"fields(a, b,)", "fields[a, b,]"},
      {"fields(a, b)", "fields[a, b]"},
      {"fields(next = i + 1)", "fields[next=i + 1]"},
      {"fields(req.path = req.path())", "fields[req.path=req . path ( )]"},
      {"fields(self.name = %self.name)", "fields[%self.name=self . name]"},
      {"fields(?a, %b, c)", "fields[?a, %b, c]"},
      // The marker after `=` replaces the one before the name.
      {"fields(?a = %b)", "fields[%a=b]"},
      {"fields(%a = b)", "fields[%a=b]"},
      {"fields(a = ?b)", "fields[?a=b]"},
      // Reserved words are valid name segments.
      {"fields(type = 1, self.r#fn)", "fields[type=1, self.r#fn]"},
  });
}

TEST(FieldsParse, MalformedEntries) {
  // Inside the parentheses the end of the input is reported at the closing one: in `fields(a.)`
  // that is column 10. The bare `fields` has no such token and falls back to the call site.
  run_cases({
      {"fields(\"a\" = 1)", err("expected ident @ 1:8")},
      {"fields(a b)", err("expected `,` @ 1:10")},
      {"fields(a.)", err("unexpected end of input, expected ident @ 1:10")},
      {"fields(a..b)", err("expected ident @ 1:10")},
      {"fields(%)", err("unexpected end of input, expected ident @ 1:9")},
      {"fields(? = 1)", err("expected ident @ 1:10")},
      {"fields = (a)", err("expected parentheses @ 1:8")},
      {"fields[a]", err("expected parentheses @ 1:7")},
      {"fields", err("unexpected end of input, expected parentheses @ cs")},
  });
}

// Canonical text with spans of a parsed `fields(...)` argument's token output.
std::string fields_output(const char* source) {
  testing::Lexed lexed = lex_text(source);
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  // This text matches no expected output, so a missing argument fails visibly, whereas the output
  // for `fields()` is the empty string.
  if (!args.fields) return "<no fields>";
  TokenBuilder b(kCallSite);
  args.fields->to_tokens(b);
  return canon_with_spans(b.finish(), lexed.map);
}

TEST(FieldsTokens, OutputPerCaseWithSpans) {
  // Tokens the user wrote keep their source positions, commas included, and added tokens carry the
  // call site. A plain name gets `= ::vantel::field::Empty` as its value. Markers are rebuilt from
  // the field's kind, so they show `@cs` even though the user typed one: in `?a = %b` the `%` has
  // no column but `b` keeps 14.
  const Case cases[] = {
      {"fields()", ""},
      {"fields(a, b,)",
       "a@1:8 =@cs :@cs:@cs vantel@cs :@cs:@cs field@cs :@cs:@cs Empty@cs ,@1:9 "
       "b@1:11 =@cs :@cs:@cs vantel@cs :@cs:@cs field@cs :@cs:@cs Empty@cs ,@1:12"},
      // A marker before the name moves behind a new `=` when there is a value.
      {"fields(%a = b)", "a@1:9 =@cs %@cs b@1:13"},
      {"fields(?a = %b)", "a@1:9 =@cs %@cs b@1:14"},
      // Without a value a marker stays in front of the name.
      {"fields(?a)", "?@cs a@1:9"},
      {"fields(%x.y)", "%@cs x@1:9 .@1:10 y@1:11"},
      {"fields(next = i + 1)", "next@1:8 =@cs i@1:15 +@1:17 1@1:19"},
      {"fields(self.name = %self.name)", "self@1:8 .@1:12 name@1:13 =@cs %@cs self@1:21 .@1:25 name@1:26"},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_output(c.source), c.expected) << c.source;
}

TEST(FieldsTokens, NameAccessors) {
  testing::Lexed lexed = lex_text("fields(a, req.path = 1)");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  // Both entries are indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(args.fields->entries.size(), 2u);
  EXPECT_TRUE(args.fields->entries[0].single_ident());
  EXPECT_FALSE(args.fields->entries[1].single_ident());
  // For the dotted name `req.path` the accessor gives the first segment with its own span, at
  // column 11.
  EXPECT_EQ(args.fields->entries[1].first_ident().text, "req");
  EXPECT_EQ(lexed.map.name(args.fields->entries[1].first_ident().span), "1:11");
}

// --- skips --------------------------------------------------------------------

// The error is at the first name, in list order, that repeats an earlier one,
// whichever name that is and however often it repeats.
TEST(SkipsParse, RepeatedNameInListOrder) {
  // In `skip(a, b, b, a)` both names repeat, but the second `b` at column 12 comes before the
  // second `a` at 15, so it is the one reported. `r#a` counts as the same name as `a`.
  run_cases({
      {"skip(a, b, b, a)", err("tried to skip the same field twice @ 1:12")},
      {"skip(b, a, c, a, b)", err("tried to skip the same field twice @ 1:15")},
      {"skip(a, a, a)", err("tried to skip the same field twice @ 1:9")},
      {"skip(a, r#a)", err("tried to skip the same field twice @ 1:9")},
  });
}

TEST(SkipsParse, MalformedLists) {
  // In `skip(a, a b)` the missing comma at column 11 is reported although the repeat at column 9
  // comes earlier, because repeats are looked for after the list has been read.
  run_cases({
      {"skip(a, a)", err("tried to skip the same field twice @ 1:9")},
      {"skip(a, b, a, b)", err("tried to skip the same field twice @ 1:12")},
      // The whole list is read first: a syntax error later on wins.
      {"skip(a, a b)", err("expected `,` @ 1:11")},
      {"skip a", err("expected parentheses @ 1:6")},
      {"skip", err("unexpected end of input, expected parentheses @ cs")},
      {"skip(1)", err("expected ident @ 1:6")},
      {"skip(a,,)", err("expected ident @ 1:8")},
      {"skip(a b)", err("expected `,` @ 1:8")},
  });
  testing::Lexed lexed = lex_text("skip(b, a)");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  // Lookup is by name, while `idents` keeps the written order: for `skip(b, a)` the first entry is
  // `b`, at column 6.
  EXPECT_TRUE(args.skips.contains("a"));
  EXPECT_TRUE(args.skips.contains("b"));
  EXPECT_FALSE(args.skips.contains("c"));
  EXPECT_EQ(lexed.map.name(args.skips.idents[0].span), "1:6");
}

// --- event options ------------------------------------------------------------

TEST(EventArgsParse, Options) {
  // At most one mode and one level are read, in either order, and the rendering puts the level
  // first. An empty first position, as in `err(,)`, leaves the defaults.
  run_cases({
      {"err()", "err()"},
      {"err(,)", "err()"},
      {"ret(Debug)", "ret(mode=Debug)"},
      {"ret(Display)", "ret(mode=Display)"},
      {"err(level = \"warn\")", "err(level=Warn)"},
      {"err(level = \"warn\",)", "err(level=Warn)"},
      {"ret(level = 2, Display)", "ret(level=Debug mode=Display)"},
      {"ret(Display, level = 2)", "ret(level=Debug mode=Display)"},
      {"err(level = my::LEVEL)", "err(level=path(my :: LEVEL))"},
  });
}

TEST(EventArgsParse, MalformedOptions) {
  // A trailing comma is accepted after a lone level but not after a lone mode: in `err(Debug,)`
  // the parser wants another option and fails at the closing parenthesis, column 11. An ordinary
  // identifier is read as an attempted mode name, whereas `self` and literals are answered with
  // "expected `,` or `)`".
  run_cases({
      {"err(Debug,)", err("unexpected end of input, expected only a single format argument @ 1:11")},
      {"err(debug)", err("unknown event formatting mode, expected either `Debug` or `Display` @ 1:5")},
      // Mode names match like keywords: a raw identifier is no mode name.
      {"ret(r#Display)", err("unknown event formatting mode, expected either `Debug` or `Display` @ 1:5")},
      {"err(Debug, Display)", err("expected only a single format argument @ 1:12")},
      {"err(Debug, \"x\")", err("expected only a single format argument @ 1:12")},
      {"err(level = 1, level = 2)", err("expected only a single `level` argument @ 1:16")},
      {"err(Debug level = \"info\")", err("expected `,` or `)` @ 1:11")},
      {"err(\"Debug\")", err("expected `,` or `)` @ 1:5")},
      {"err(self)", err("expected `,` or `)` @ 1:5")},
      {"ret(level = \"verbose\")", err(std::string("unexpected end of input, ") + kUnknownLevel + " @ 1:22")},
      {"ret(level = \"verbose\", Debug)", err(std::string(kUnknownLevel) + " @ 1:22")},
      {"ret(level)", err("unexpected end of input, expected `=` @ 1:10")},
      // After an empty first position an identifier is still read as a mode.
      {"ret(, x)", err("unknown event formatting mode, expected either `Debug` or `Display` @ 1:7")},
  });
}

TEST(EventArgsParse, LeftoversAreReportedAfterASuccessfulParse) {
  // Where the leftover starts depends on how far the options got. After both options nothing more
  // is read, so in `err(Debug, level = "info", x)` it begins at the comma in column 26. After one
  // option the comma has been consumed in search of a second, so in `err(level = 1, "x")` it
  // begins at the literal in column 16.
  run_cases({
      {"err(Debug, level = \"info\", x)", err("unexpected token, expected `)` @ 1:26")},
      {"err(level = 1, \"x\")", err("unexpected token, expected `)` @ 1:16")},
      {"ret(, 5)", err("unexpected token, expected `)` @ 1:7")},
      // Reported only once the rest has parsed, so later arguments are still read...
      {"err(level = 1, \"x\"), foo", err("unexpected token, expected `)` @ 1:16")},
      // ...and a later error wins over it.
      {"err(level = 1, \"x\"), name = 5", err("expected identifier @ 1:29")},
      // The first leftover is the one reported.
      {"err(Debug, level = 1, x), ret(Debug, level = 2, y)", err("unexpected token, expected `)` @ 1:21")},
  });
}

// --- target, copies -----------------------------------------------------------

TEST(InstrumentArgsRecord, TargetOutput) {
  SourceMap map;
  // Without a `target` the record supplies the tokens of `module_path!()`, placed at the call
  // site.
  EXPECT_EQ(canon_with_spans(InstrumentArgs{}.target(), map), "module_path@cs !@cs (@cs )");
  for (const char* source : {"target = \"my::target\"", "target = t"}) {
    testing::Lexed lexed = lex_text(source);
    InstrumentArgs args = parse_instrument_args(lexed.tokens);
    // `target = ` is nine characters long, so `source + 9` is the value's text and column 10 is
    // where it starts. String and identifier targets both come back unchanged.
    EXPECT_EQ(canon_with_spans(args.target(), lexed.map), std::string(source + 9) + "@1:10");
  }
}

// The first token element reachable from `node`, depth first.
TokenTree* first_token(Node& node) {
  // Goes down into child nodes but not into groups. The pointer leads into the tree itself, so a
  // caller can edit the token in place; a tree without a reachable token gives null.
  for (Element& e : node.elems) {
    if (e.is_token()) return &e.token;
    if (e.is_node()) {
      if (TokenTree* t = first_token(*e.node)) return t;
    }
  }
  return nullptr;
}

TEST(InstrumentArgsRecord, CopiesAreDeep) {
  // The input fills three places that hold a syntax tree: the parent expression, a field value and
  // a level path. Each is edited through the copy, and a shared tree would show the edit in the
  // original as well.
  testing::Lexed lexed = lex_text("parent = a.b, fields(x = y.z), level = lvl::L");
  InstrumentArgs original = parse_instrument_args(lexed.tokens);
  InstrumentArgs copy = original;
  first_token(*copy.parent)->text = "changed";
  first_token(*copy.fields->entries[0].value)->text = "changed";
  first_token(*copy.level_arg->path)->text = "changed";
  EXPECT_EQ(canon(*original.parent), "a . b");
  EXPECT_EQ(canon(*original.fields->entries[0].value), "y . z");
  EXPECT_EQ(canon(*original.level_arg->path), "lvl :: L");
  // Confirms that the edit really reached the copy; without it the checks on the original could
  // pass because nothing was changed.
  EXPECT_EQ(canon(*copy.parent), "changed . b");
}

// --- warnings -----------------------------------------------------------------

// Every span in the tree: tokens' spans, and for groups all three delimiter spans.
void collect_spans(const TokenTree& t, std::vector<SpanId>& out) {
  // The group's overall span is added here with the token spans, its opening and closing spans
  // below, and nested groups are followed to the bottom.
  out.push_back(t.span);
  if (t.is_group()) {
    out.push_back(t.group->open);
    out.push_back(t.group->close);
    for (const TokenTree& inner : t.stream()) collect_spans(inner, out);
  }
}

TEST(Warnings, NoUnrecognisedTokensGiveAnEmptyBlock) {
  SourceMap map;
  testing::Lexed lexed = lex_text("name = \"x\", skip_all");
  TokenStream out = parse_instrument_args(lexed.tokens).warnings();
  // The block is produced even when there is nothing to warn about, so the caller gets one brace
  // group in either case.
  EXPECT_EQ(canon_with_spans(out, map), "{@cs }");
  ASSERT_EQ(out.size(), 1u);
  // The canonical text prints a single position for a group, so the closing and overall spans are
  // compared directly.
  EXPECT_EQ(out[0].group->close, kCallSite);
  EXPECT_EQ(out[0].span, kCallSite);
}

TEST(Warnings, OneBlockPerTokenAtThatToken) {
  // Four tokens are unrecognised: `foo`, `=`, `3` and the group that opens at column 10. The comma
  // between them is a separator and gives no warning.
  testing::Lexed lexed = lex_text("foo = 3, (a, b)");
  InstrumentArgs args = parse_instrument_args(lexed.tokens);
  TokenStream out = args.warnings();
  // The warnings are wrapped in one outer brace group at the call site; the blocks for the single
  // tokens are inside it.
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].is_group(Delim::Brace));
  EXPECT_EQ(out[0].span, kCallSite);
  EXPECT_EQ(out[0].group->open, kCallSite);
  const TokenStream& blocks = out[0].stream();
  // Three token trees per block: `#`, the `[warn(deprecated)]` group, the brace block.
  ASSERT_EQ(blocks.size(), 4u * 3);
  // Block k takes up the trees 3k to 3k + 2, so the second block, for `=` at 1:5, is made of trees
  // 3, 4 and 5.
  const char* expected_at[] = {"1:1", "1:5", "1:7", "1:10"};
  const std::string note = std::string("\"found unrecognized input, ") + kExpectedArgument + "\"";
  for (size_t k = 0; k < 4; ++k) {
    TokenStream block({blocks[3 * k], blocks[3 * k + 1], blocks[3 * k + 2]});
    EXPECT_EQ(canon(block),
              "# [ warn ( deprecated ) ] { # [ deprecated ( since = \"not actually deprecated\" , note = " + note +
                  " ) ] const VANTEL_INSTRUMENT_WARNING : ( ) = ( ) ; let _ = VANTEL_INSTRUMENT_WARNING ; }")
        << k;
    // Every token of a block, however deeply nested, must carry the offending token's span, so
    // that the compiler's deprecation warning shows up at that token.
    std::vector<SpanId> spans;
    for (const TokenTree& t : block) collect_spans(t, spans);
    for (SpanId span : spans) EXPECT_EQ(lexed.map.name(span), expected_at[k]) << "block " << k;
  }
  // `:` stands alone before `()`; `=` is a single punctuation character.
  const TokenStream& body = blocks[2].stream();
  // The body begins `#`, `[...]`, `const`, the name, `:`, which puts the colon at index 4. The
  // text comparison above does not check joint, so it is tested here.
  EXPECT_TRUE(body[4].is_punct(':'));
  EXPECT_FALSE(body[4].joint());
}

TEST(Warnings, OneBlockPerRecordedErrorValue) {
  // A recorded value that combines several messages is still one warning, at
  // its span with its message; a value without any message gives no block.
  InstrumentArgs args;
  // The span numbers 6, 7 and 8 are arbitrary and only need to differ, since no source text is
  // involved. Span 7 and "second" must not appear in the output.
  Error combined(6, "first");
  combined.combine(Error(7, "second"));
  args.parse_warnings.push_back(combined);
  args.parse_warnings.push_back(Error());
  args.parse_warnings.push_back(Error(8, "third"));
  TokenStream out = args.warnings();
  ASSERT_EQ(out.size(), 1u);
  const TokenStream& blocks = out[0].stream();
  // Three values were recorded but the one in the middle has no message, so two blocks remain and
  // the second of them belongs to "third".
  ASSERT_EQ(blocks.size(), 2u * 3);
  const struct {
    SpanId span;
    const char* note;
  } expected[] = {{6, "\"found unrecognized input, first\""}, {8, "\"found unrecognized input, third\""}};
  for (size_t k = 0; k < 2; ++k) {
    const TokenTree& brace = blocks[3 * k + 2];
    // Two steps lead to the list: the brace block's tree 1 is `[deprecated(...)]`, and tree 1 of
    // that is the parenthesised group. The note is its last token.
    const TokenTree& list = brace.stream()[1].stream()[1];  // (since = ..., note = ...)
    EXPECT_EQ(list.stream()[list.stream().size() - 1].text, expected[k].note) << k;
    EXPECT_EQ(blocks[3 * k].span, expected[k].span) << k;
    EXPECT_EQ(brace.group->open, expected[k].span) << k;
  }
}

TEST(Warnings, TheNoteIsAnEscapedStringLiteral) {
  InstrumentArgs args;
  // The message holds both characters that need escaping in a string literal, the double quote and
  // the backslash.
  args.parse_warnings.push_back(Error(5, "say \"hi\" \\ now"));
  TokenStream out = args.warnings();
  // Tree 2 of the first block is its brace group, after the `#` and the `[warn(deprecated)]`
  // group.
  const TokenTree& brace = out[0].stream()[2];
  const TokenTree& attr = brace.stream()[1];            // [deprecated(...)]
  const TokenTree& list = attr.stream()[1];             // (since = ..., note = ...)
  const TokenTree& note = list.stream()[list.stream().size() - 1];
  ASSERT_TRUE(note.is_literal());
  EXPECT_EQ(note.text, "\"found unrecognized input, say \\\"hi\\\" \\\\ now\"");
  // Reading the literal back must give the original message, which shows that the escaping is
  // valid and loses nothing.
  EXPECT_EQ(string_literal_value(note.text), std::optional<std::string>("found unrecognized input, say \"hi\" \\ now"));
  EXPECT_EQ(note.span, 5u);
}

}  // namespace
}  // namespace vantel
