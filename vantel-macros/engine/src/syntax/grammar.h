// The grammar of Rust items, statements, expressions, patterns and types, as
// parse functions over a ParseStream. Each throws a ParseError at the token
// where the input stops matching.
#pragma once

#include <optional>

#include "node.h"
#include "parse_stream.h"

namespace vantel {

// --- attributes and visibility (attr.cpp, vis.cpp) ---
// `#[...]` attributes, appended as Attribute nodes with role Attr.
void parse_outer_attrs(ParseStream& s, Elements& into);
// `#![...]` attributes.
void parse_inner_attrs(ParseStream& s, Elements& into);
// `pub`, `pub(crate)`, `pub(self)`, `pub(super)`, `pub(in path)`; nullopt for the
// inherited visibility.
std::optional<Node> parse_visibility(ParseStream& s);
// An invisible group holding a visibility alone (`$vis:vis`, empty for the
// inherited one), as opposed to one around a whole item.
bool is_visibility_fragment(const TokenTree& t);

// --- paths (path.cpp) ---
enum class PathStyle {
  Type,  // generic arguments without turbofish (`Vec<u8>`, `Fn(A) -> B`)
  Expr,  // generic arguments only after `::` (`Vec::<u8>::new`)
  Mod,   // no generic arguments (`pub(in a::b)`, `use` paths)
};
// Also a path fragment (`$p:path`): an invisible group around a path, which
// stays around the path's elements.
Node parse_path(ParseStream& s, PathStyle style);
// A path fragment comes next and `continues` holds for the token after it.
bool peek_path_fragment(const ParseStream& s, bool (*continues)(const TokenTree* after));
// An identifier that may start a path in a type or pattern: raw, not reserved,
// or one of `self`, `super`, `crate`, `Self`.
bool is_segment_ident(const TokenTree* t);
Node parse_lifetime(ParseStream& s);
// The `<T as Trait>` or `<T>` of a qualified path, as a QSelf node; the `::`
// after it is left to the caller (it belongs to the TypePath/ExprPath/pattern).
Node parse_qself(ParseStream& s);
// Angle-bracketed generic arguments `<...>` (a `<` must be next): lifetimes,
// types, const arguments, `Item = T` and `Item: Bound` constraints.
Node parse_generic_args(ParseStream& s);
// A const argument comes next (`3`, `-1`, `true`, `{ N + 1 }`), also inside
// the invisible group of a block or expression fragment.
bool peek_const_arg_start(const ParseStream& s);
// The const argument peek_const_arg_start found, as an expression.
Node parse_const_arg(ParseStream& s);
// Bounds `Trait + 'a + ?Sized + (Trait) + for<'a> Fn(&'a u8)`: Node(Bound)
// elements with Punct `+` between (a trailing `+` is kept); stops where no
// bound starts.
void parse_bounds(ParseStream& s, Elements& into);
// `-> Type` as a ReturnType node (a `->` must be next); the type has no top-level `+`.
Node parse_return_type(ParseStream& s);

// A macro invocation's `!` and delimited group come next (after its path).
bool peek_macro_bang(const ParseStream& s);
// An invisible (Delim::None) group, as a macro expansion leaves one around a
// type, pattern or expression: the construct `parse_inner` reads, wrapped in a
// node of `kind` whose group element has `role`.
Node parse_invisible_group(ParseStream& s, NodeKind kind, Role role, Node (*parse_inner)(ParseStream&));
// An invisible group around a construct that is read through it (a block, an
// item, a statement, a trait path): the node `parse_inner` reads inside the
// group keeps its kind, and its elements stay inside the group (role
// Fragment), where the node's lookups still find them.
Node parse_transparent_group(ParseStream& s, Node (*parse_inner)(ParseStream&));
// The contents of `group`, just taken from `s`: elements read by `parse_elem`
// (role `elem`) separated by commas, a trailing comma allowed. The group goes
// to `into` with role `role`.
void parse_comma_group(ParseStream& s, const TokenTree& group, Role elem, Node (*parse_elem)(ParseStream&),
                       Elements& into, Role role);

// --- types (ty.cpp) ---
Node parse_type(ParseStream& s);
// A type without a top-level `+` (after `as`, in `&T`, in `impl` bounds' arguments).
Node parse_type_no_bounds(ParseStream& s);

// --- generics (generics.cpp) ---
std::optional<Node> parse_generics(ParseStream& s);     // nullopt when no `<` follows
std::optional<Node> parse_where_clause(ParseStream& s);  // nullopt when no `where` follows

// --- patterns (pat.cpp) ---
// A pattern with top-level or-alternatives (`let`, `match`, `for`, closures).
Node parse_pat(ParseStream& s);
// A pattern without top-level `|` (function parameters).
Node parse_pat_single(ParseStream& s);

// --- expressions, blocks and statements (expr.cpp, stmt.cpp) ---
Node parse_expr(ParseStream& s);
// An expression in which a struct literal may not stand unparenthesised (the
// heads of `if`, `while`, `match`, `for`).
Node parse_expr_no_struct(ParseStream& s);
// The tokens of an expression for a stream this macro builds anew, in which
// the compiler no longer honours invisible groups: every invisible group
// inside the expression whose contents could bind differently without it
// (`⟦1 + 2⟧ * 3`) is written as parentheses instead. The expression's own
// outermost group stays as it is.
TokenStream to_tokens_with_visible_groups(const Node& expr);
Node parse_block(ParseStream& s);
// A block starts n tokens ahead: a brace group, or invisible groups around one.
bool peek_block(const ParseStream& s, size_t n = 0);
// The brace group of a block taken whole, from inside the invisible groups
// around it; throws `message` at the current position when no block is next.
TokenTree take_block_group(ParseStream& s, std::string_view message);
// The contents of a block's braces: inner attributes, then statements.
void parse_block_contents(ParseStream& s, Elements& into);

// Shown each statement of a function item's body right after it is parsed,
// while its tree is still in the cache, and allowed to change it: a caller
// that needs the body only piece by piece need not keep the whole tree of a
// long body, nor read it back from memory later.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  // `body` is the body's brace group as the input holds it, `index` the
  // statement's place among the body's statements.
  virtual void statement(const TokenTree& body, size_t index, Node& stmt) = 0;
};
// A function body, a block whose statements `observer` is shown.
Node parse_fn_body(ParseStream& s, BodyObserver& observer);
Node parse_stmt(ParseStream& s);

// --- signatures and items (item.cpp) ---
Node parse_signature(ParseStream& s);
// The C variadic `...` or `pat: ...` closing the parameters of an extern
// function or a `fn` pointer type, after optional attributes.
bool peek_variadic(const ParseStream& s);
Node parse_variadic(ParseStream& s);
// The parenthesised parameters of a function or `fn` pointer type, each read by
// `parse_param`, up to an optional closing variadic.
void parse_params(ParseStream& s, Elements& into, Node (*parse_param)(ParseStream&));
// True when the tokens ahead start an item (after attributes and visibility),
// so a statement parser knows to hand over to parse_item.
bool peek_item_start(const ParseStream& s);
// Any item, with its outer attributes and visibility.
Node parse_item(ParseStream& s);
// A complete function item: attributes, visibility, signature and a body
// whose statements are parsed.
Node parse_item_fn(ParseStream& s);
// The same, showing `observer` the body's statements as they are parsed (not
// those of a body written inside invisible groups, which are rare).
Node parse_item_fn_observed(ParseStream& s, BodyObserver& observer);
// A whole source file: inner attributes, then items.
Node parse_file(ParseStream& s);

}  // namespace vantel
