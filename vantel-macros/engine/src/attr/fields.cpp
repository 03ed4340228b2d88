// Custom span fields: `fields(a, ?b, %c, d.e = expr, f = %expr, ...)`.
#include "attr/parse_steps.h"
#include "syntax/grammar.h"

namespace vantel {

namespace {

// A name segment: any identifier, reserved words included (`self.x`, `type`).
TokenTree parse_name_segment(ParseStream& s) {
  if (!s.peek_any_ident()) s.fail("expected ident");
  return s.next();
}

// `%` or `?`, consumed, as a kind; `fallback` when neither is next.
FieldKind parse_marker(ParseStream& s, FieldKind fallback) {
  if (s.peek_punct("%")) {
    s.next();
    return FieldKind::Display;
  }
  if (s.peek_punct("?")) {
    s.next();
    return FieldKind::Debug;
  }
  return fallback;
}

// Writes `::vantel::field::Empty`, which stands in for the value of a field given as a bare name.
void append_empty_value(TokenBuilder& b) {
  b.punct("::", kCallSite).ident("vantel", kCallSite).punct("::", kCallSite);
  b.ident("field", kCallSite).punct("::", kCallSite).ident("Empty", kCallSite);
}

}  // namespace

// Leaves `name` alternating identifiers and dots, starting and ending with an identifier: `d.e`
// gives three tokens, and a trailing dot fails in parse_name_segment. `value` stays unset when
// there is no `=`.
Field parse_field(ParseStream& s) {
  Field field;
  field.kind = parse_marker(s, FieldKind::Value);
  field.name.push_back(parse_name_segment(s));
  while (s.peek_punct(".")) {
    field.name.push_back(s.next());
    field.name.push_back(parse_name_segment(s));
  }
  if (s.peek_punct("=")) {
    // Passing the current kind as fallback keeps an earlier marker: `?a = x` stays Debug, while
    // `?a = %x` becomes Display.
    s.next();
    // A marker after `=` replaces one written before the name.
    field.kind = parse_marker(s, field.kind);
    field.value = parse_expr(s);
  }
  return field;
}

Fields parse_fields(ParseStream& s) {
  s.parse_keyword(kw::fields);
  TokenTree group = s.expect_group(Delim::Paren, "expected parentheses");
  ParseStream content = s.enter(group);
  Fields fields;
  while (!content.is_empty()) {
    fields.entries.push_back(parse_field(content));
    if (content.is_empty()) {
      // An empty slot keeps `commas` as long as `entries`: `a, b` stores one comma and one empty
      // slot, `a, b,` stores two commas.
      fields.commas.emplace_back();
      break;
    }
    fields.commas.emplace_back(content.expect_punct(",").front());
  }
  return fields;
}

bool Field::single_ident() const { return name.size() == 1; }

// Needs a non-empty `name`, which parse_field ensures; a Field built by other means must do the
// same.
const TokenTree& Field::first_ident() const { return name.front(); }

void field_kind_to_tokens(FieldKind kind, TokenBuilder& b) {
  switch (kind) {
    case FieldKind::Debug: b.punct("?", kCallSite); break;
    case FieldKind::Display: b.punct("%", kCallSite); break;
    case FieldKind::Value: break;
  }
}

// The marker is written after `=` when there is a value, wherever the user put it: `?a = x`
// becomes `a = ?x`. Without a value, `?a` stays `?a`, and plain `a` becomes `a =
// ::vantel::field::Empty`.
void Field::to_tokens(TokenBuilder& b) const {
  if (value) {
    for (const TokenTree& t : name) b.append(t);
    b.punct("=", kCallSite);
    field_kind_to_tokens(kind, b);
    b.append(to_tokens_with_visible_groups(*value));
  } else if (kind == FieldKind::Value) {
    for (const TokenTree& t : name) b.append(t);
    b.punct("=", kCallSite);
    append_empty_value(b);
  } else {
    field_kind_to_tokens(kind, b);
    for (const TokenTree& t : name) b.append(t);
  }
}

void Fields::to_tokens(TokenBuilder& b) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].to_tokens(b);
    // Only stored commas are written, so a trailing comma appears just when the user wrote one,
    // and an entry beyond the end of `commas` gets no separator.
    if (i < commas.size() && commas[i]) b.append(*commas[i]);
  }
}

}  // namespace vantel
