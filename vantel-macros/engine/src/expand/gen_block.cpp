/*
 * Builds the tokens of an instrumented function body. gen_block first turns the attribute's
 * arguments into finished pieces held in Parts: the span expression, the follows-from loop and the
 * optional error and return events. It passes them to sync_body, which enters the span through a
 * guard, or to async_body, which attaches the span to a future. In both, the events present decide
 * how the user's body is wrapped. The pieces meet only in the output, through fixed names such as
 * `__vantel_attr_span`, `x` and `e`, so a rename must reach each place that writes one.
 */
#include <optional>

#include "expand/gen.h"
#include "expand/span.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"

namespace vantel {

namespace {

// The span of the printed body: its group's span (the body is one brace group).
SpanId body_source_span(const TokenStream& body) { return body.empty() ? kCallSite : body[0].span; }

// `#[name(clippy::lint)]`
void clippy_attr(TokenBuilder& b, const char* name, const char* lint) {
  b.punct("#").open(Delim::Bracket).ident(name).open(Delim::Paren);
  b.ident("clippy").punct("::").ident(lint);
  b.close().close();
}

// `::vantel::event!(target: $target, $level, $field = $marker $value)`
TokenStream event(const TokenStream& target, const Level& level, const char* field, const char* marker,
                  const char* value) {
  TokenBuilder b;
  b.punct("::").ident("vantel").punct("::").ident("event").punct("!").open(Delim::Paren);
  b.ident("target").punct(":").append(target).punct(",");
  level.to_tokens(b);
  b.punct(",").ident(field).punct("=").punct(marker).ident(value);
  b.close();
  return b.finish();
}

// `Err(e) => { $err_event; Err(e) }`
void err_arm(TokenBuilder& b, const TokenStream& err_event) {
  b.ident("Err").open(Delim::Paren).ident("e").close().punct("=>");
  b.open(Delim::Brace).append(err_event).punct(";");
  b.ident("Err").open(Delim::Paren).ident("e").close();
  b.close();
}

// The arms that route a `Result` through the events; every written token at
// the builder's span.
void match_arms(TokenBuilder& b, const TokenStream& err_event, const std::optional<TokenStream>& ret_event) {
  // The attribute lands on the `Ok` arm: for a `Result<(), E>`, `x` is the unit value and `Ok(x)`
  // would trigger the lint.
  clippy_attr(b, "allow", "unit_arg");
  b.ident("Ok").open(Delim::Paren).ident("x").close().punct("=>");
  if (ret_event) {
    b.open(Delim::Brace).append(*ret_event).punct(";");
    b.ident("Ok").open(Delim::Paren).ident("x").close();
    b.close();
  } else {
    b.ident("Ok").open(Delim::Paren).ident("x").close();
  }
  b.punct(",");
  err_arm(b, err_event);
}

// `(move || $body)()`
void called_closure(TokenBuilder& b, const TokenStream& body) {
  // A `return` or `?` in the body leaves only this closure, so its result still reaches the event
  // code around the call.
  b.open(Delim::Paren).ident("move").punct("||").append(body).close();
  b.open(Delim::Paren).close();
}

// `async move $body.await`
void awaited_body(TokenBuilder& b, const TokenStream& body) {
  b.ident("async").ident("move").append(body).punct(".").ident("await");
}

// An absent event selects a simpler wrapper. Each wrapper appends `body` exactly once; a second
// copy would duplicate the user's code.
struct Parts {
  TokenStream span_expr;
  TokenStream follows_from;  // empty when not given
  Level level;
  std::optional<TokenStream> err_event, ret_event;
  TokenStream body;
  SpanId body_span;
};

// `let __vantel_attr_span; let __vantel_attr_guard; if enabled { span = ..; follows; guard = span.enter(); }`
void sync_prelude(TokenBuilder& b, const Parts& p) {
  // Both variables are declared outside the `if` so that the entered span lasts until the
  // enclosing block ends. Rust drops locals in reverse order, so the guard goes before the span.
  // When the level is disabled both stay unassigned and nothing is dropped.
  b.ident("let").ident("__vantel_attr_span").punct(";");
  b.ident("let").ident("__vantel_attr_guard").punct(";");
  b.ident("if").punct("::").ident("vantel").punct("::").ident("level_enabled").punct("!");
  b.open(Delim::Paren);
  p.level.to_tokens(b);
  b.close();
  b.punct("||").punct("::").ident("vantel").punct("::").ident("if_log_enabled").punct("!");
  b.open(Delim::Paren);
  p.level.to_tokens(b);
  // The two blocks give the macro call a boolean result, as the right side of `||` needs.
  b.punct(",").open(Delim::Brace).ident("true").close().ident("else").open(Delim::Brace).ident("false").close();
  b.close();
  b.open(Delim::Brace);
  b.ident("__vantel_attr_span").punct("=").append(p.span_expr).punct(";");
  b.append(p.follows_from);
  b.ident("__vantel_attr_guard").punct("=").ident("__vantel_attr_span").punct(".").ident("enter");
  b.open(Delim::Paren).close().punct(";");
  b.close();
}

TokenStream sync_body(const Parts& p) {
  TokenBuilder b;
  if (!p.err_event && !p.ret_event) {
    b.set_span(p.body_span);
    clippy_attr(b, "allow", "suspicious_else_formatting");
    b.open(Delim::Brace);
    b.set_span(kCallSite);
    sync_prelude(b, p);
    b.set_span(p.body_span);
    // Turns the lint back on for the user's body, after the `allow` on the enclosing block
    // silenced it for the generated code.
    clippy_attr(b, "warn", "suspicious_else_formatting");
    b.append(p.body);
    b.close();
    return b.finish();
  }
  sync_prelude(b, p);
  b.set_span(p.body_span);
  // Attaches to the statement that follows, either `let x = ...` or the `match`, since both call a
  // closure on the spot.
  clippy_attr(b, "allow", "redundant_closure_call");
  if (!p.err_event) {
    b.ident("let").ident("x").punct("=");
    called_closure(b, p.body);
    b.punct(";").append(*p.ret_event).punct(";").ident("x");
    return b.finish();
  }
  b.ident("match");
  called_closure(b, p.body);
  b.open(Delim::Brace);
  match_arms(b, *p.err_event, p.ret_event);
  b.close();
  return b.finish();
}

TokenStream async_body(const Parts& p) {
  TokenBuilder future(p.body_span);
  if (!p.err_event && !p.ret_event) {
    // With no result to inspect, the body is itself the future. The other forms await it in an
    // inner async block, so `return` and `?` end that block and the event still runs, inside the
    // instrumented future.
    future.ident("async").ident("move").append(p.body);
  } else if (!p.err_event) {
    future.ident("async").ident("move").open(Delim::Brace);
    future.ident("let").ident("x").punct("=");
    awaited_body(future, p.body);
    future.punct(";").append(*p.ret_event).punct(";").ident("x");
    future.close();
  } else if (!p.ret_event) {
    future.ident("async").ident("move").open(Delim::Brace);
    future.ident("match");
    awaited_body(future, p.body);
    future.open(Delim::Brace);
    match_arms(future, *p.err_event, std::nullopt);
    future.close();
    future.close();
  } else {
    future.ident("async").ident("move").open(Delim::Brace);
    future.ident("let").ident("__match_scrutinee").punct("=");
    awaited_body(future, p.body);
    future.punct(";").ident("match").ident("__match_scrutinee").open(Delim::Brace);
    match_arms(future, *p.err_event, p.ret_event);
    future.close();
    future.close();
  }

  TokenBuilder b;
  b.ident("let").ident("__vantel_attr_span").punct("=").append(p.span_expr).punct(";");
  b.ident("let").ident("__vantel_instrument_future").punct("=").append(future.finish()).punct(";");
  b.ident("if").punct("!").ident("__vantel_attr_span").punct(".").ident("is_disabled").open(Delim::Paren).close();
  b.open(Delim::Brace);
  // Must precede the `instrument` call, which takes the span by value. The future is likewise
  // moved in just one of the two branches.
  b.append(p.follows_from);
  b.punct("::").ident("vantel").punct("::").ident("Instrument").punct("::").ident("instrument");
  b.open(Delim::Paren).ident("__vantel_instrument_future").punct(",").ident("__vantel_attr_span").close();
  b.punct(".").ident("await");
  b.close();
  b.ident("else").open(Delim::Brace).ident("__vantel_instrument_future").punct(".").ident("await").close();
  return b.finish();
}

}  // namespace

// `body_input` must be one brace group, because it is pasted directly after `move ||` or `async
// move`. The result can be bare statements with a tail expression, so the caller supplies the
// surrounding braces, and an async context for the `.await`s.
TokenStream gen_block(const TokenStream& body_input, const Node& sig, bool async_context,
                      InstrumentArgs args, std::string_view instrumented_function_name,
                      const Node* self_type) {
  TokenStream span_name;
  {
    TokenBuilder b;
    if (args.name)
      args.name->to_tokens(b);
    else
      b.str(instrumented_function_name);
    span_name = b.finish();
  }

  Level span_level = args.level();

  Parts p;
  p.level = span_level;
  if (args.follows_from) {
    TokenBuilder b;
    b.ident("for").ident("cause").ident("in").append(to_tokens_with_visible_groups(*args.follows_from));
    b.open(Delim::Brace).ident("__vantel_attr_span").punct(".").ident("follows_from");
    b.open(Delim::Paren).ident("cause").close().punct(";").close();
    p.follows_from = b.finish();
  }
  p.span_expr = gen_span(sig, self_type, args, span_level, span_name);
  TokenStream target = args.target();
  if (args.err_args) {
    // Errors default to the Error level, not the span's. For target `t`, no level and a mode other
    // than Debug, the event is `::vantel::event!(target: t, ::vantel::Level::ERROR, error = %e)`.
    Level level = args.err_args->level_or(Level{LevelKind::Error, std::nullopt});
    const char* marker = args.err_args->mode == FormatMode::Debug ? "?" : "%";
    p.err_event = event(target, level, "error", marker, "e");
  }
  if (args.ret_args) {
    Level level = args.ret_args->level_or(span_level);
    // The fallback is the reverse of the error event's: a mode other than Display records the
    // value with `?`.
    const char* marker = args.ret_args->mode == FormatMode::Display ? "%" : "?";
    p.ret_event = event(target, level, "return", marker, "x");
  }
  p.body = body_input;
  p.body_span = body_source_span(body_input);

  return async_context ? async_body(p) : sync_body(p);
}

}  // namespace vantel
