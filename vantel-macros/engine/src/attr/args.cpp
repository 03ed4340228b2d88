// The top-level argument grammar of `#[instrument(...)]` and the record it fills.
#include "attr/args.h"

#include "attr/parse_steps.h"
#include "syntax/grammar.h"

namespace vantel {

bool LitStrOrIdent::is_str() const { return token.is_literal(); }

LitStrOrIdent LitStrOrIdent::parse(ParseStream& s) {
  LitStrOrIdent value;
  // A string literal, else an identifier; the identifier's failure is the one reported.
  value.token = s.peek_string_literal() ? s.next() : s.parse_ident();
  return value;
}

void LitStrOrIdent::to_tokens(TokenBuilder& b) const { b.append(token); }

LitStrOrIdent parse_str_arg(ParseStream& s, const Keyword& keyword) {
  s.parse_keyword(keyword);
  s.expect_punct("=");
  return LitStrOrIdent::parse(s);
}

Node parse_expr_arg(ParseStream& s, const Keyword& keyword) {
  s.parse_keyword(keyword);
  s.expect_punct("=");
  return parse_expr(s);
}

namespace {

[[noreturn]] void fail_duplicate(const ParseStream& s, const char* argument) {
  s.fail(std::string("expected only a single `") + argument + "` argument");
}

// One pass of the argument loop: the first alternative whose first token is
// next is taken; a token that starts none is recorded as a warning and skipped.
void parse_one_argument(ParseStream& s, InstrumentArgs& args) {
  Lookahead la(s);
  if (la.peek(kw::name)) {
    if (args.name) fail_duplicate(s, "name");
    args.name = parse_str_arg(s, kw::name);
  } else if (la.peek_string_literal()) {
    if (args.name) fail_duplicate(s, "name");
    args.name = LitStrOrIdent::parse(s);
  } else if (la.peek(kw::target)) {
    if (args.target_arg) fail_duplicate(s, "target");
    args.target_arg = parse_str_arg(s, kw::target);
  } else if (la.peek(kw::parent)) {
    if (args.parent) fail_duplicate(s, "parent");
    args.parent = parse_expr_arg(s, kw::parent);
  } else if (la.peek(kw::follows_from)) {
    if (args.follows_from) fail_duplicate(s, "follows_from");
    args.follows_from = parse_expr_arg(s, kw::follows_from);
  } else if (la.peek(kw::level)) {
    if (args.level_arg) fail_duplicate(s, "level");
    args.level_arg = Level::parse(s);
  } else if (la.peek(kw::skip)) {
    if (!args.skips.empty()) fail_duplicate(s, "skip");
    if (args.skip_all) s.fail("expected either `skip` or `skip_all` argument");
    args.skips = parse_skips(s);
  } else if (la.peek(kw::skip_all)) {
    if (args.skip_all) fail_duplicate(s, "skip_all");
    if (!args.skips.empty()) s.fail("expected either `skip` or `skip_all` argument");
    s.parse_keyword(kw::skip_all);
    args.skip_all = true;
  } else if (la.peek(kw::fields)) {
    if (args.fields) fail_duplicate(s, "fields");
    args.fields = parse_fields(s);
  } else if (la.peek(kw::err)) {
    // No duplicate check: a later `err` replaces the earlier options.
    s.parse_keyword(kw::err);
    args.err_args = parse_event_args(s);
  } else if (la.peek(kw::ret)) {
    s.parse_keyword(kw::ret);
    args.ret_args = parse_event_args(s);
  } else if (la.peek_punct(",")) {
    s.next();
  } else {
    args.parse_warnings.push_back(la.error());
    s.next();  // one whole token tree
  }
}

InstrumentArgs parse_argument_list(ParseStream& s) {
  InstrumentArgs args;
  while (!s.is_empty()) parse_one_argument(s, args);
  return args;
}

}  // namespace

InstrumentArgs parse_instrument_args(const TokenStream& args, Arena* arena) {
  return parse_all(args, parse_argument_list, arena);
}

Level InstrumentArgs::level() const {
  if (level_arg) return *level_arg;
  return Level{};
}

TokenStream InstrumentArgs::target() const {
  TokenBuilder b(kCallSite);
  if (target_arg) {
    target_arg->to_tokens(b);
  } else {
    b.ident("module_path").punct("!").open(Delim::Paren).close();
  }
  return b.finish();
}

}  // namespace vantel
