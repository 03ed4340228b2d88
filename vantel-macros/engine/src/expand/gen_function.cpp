#include <utility>

#include "expand/erase_impl_trait.h"
#include "expand/gen.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"
#include "syntax/parse_stream.h"

namespace vantel {

void ImplTraitEraser::visit_type(Node& node) {
  if (node.is(NodeKind::TypeImpl)) {
    // The inferred type `_`, read by the type grammar from one token at the
    // replaced node's span; a lone `_` always parses.
    TokenStream underscore({TokenTree::make_ident("_", node.span())});
    node = parse_all(underscore, parse_type);
    return;
  }
  visit_children(node);
}

namespace {

// Whether the eraser may have something to replace among `elems`: an `impl
// Trait` type anywhere below them, through child nodes and groups as the
// eraser walks. Past the depth bound the answer is yes, so the eraser itself
// decides there.
bool may_hold_impl_trait(const Elements& elems, int depth) {
  if (depth >= kMaxVisitDepth) return true;  // the eraser's own bound
  for (const Element& e : elems) {
    if (e.is_node() && (e.node->is(NodeKind::TypeImpl) || may_hold_impl_trait(e.node->elems, depth + 1))) return true;
    if (e.is_group() && may_hold_impl_trait(e.inner, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool may_hold_impl_trait(const Node& ty) { return ty.is(NodeKind::TypeImpl) || may_hold_impl_trait(ty.elems, 0); }

Node erase_impl_trait(const Node& ty) {
  Node copy = ty;
  ImplTraitEraser eraser;
  eraser.visit(copy);
  return copy;
}

namespace {

// `!`, also when a declarative macro's type fragment wraps it in invisible groups.
bool is_never(const Node& ty) {
  const Node* t = &ty;
  for (int depth = 0; t && t->is(NodeKind::TypeGroup) && depth < 64; ++depth) t = t->child(Role::Ty);
  return t && t->is(NodeKind::TypeNever);
}

// `#[allow(...)] if false { let __vantel_attr_fake_return: T = loop {}; return __vantel_attr_fake_return; }`:
// never runs, but gives the body a `return` of the declared type, so that a
// body wrapped in a closure or an async block still infers that type.
void fake_return_guard(TokenBuilder& b, const Node& sig) {
  const Node* ret = sig.child(Role::Ret);
  const Node* ret_ty = ret ? ret->child(Role::Ty) : nullptr;
  TokenStream return_type;
  SpanId return_span = kCallSite;
  if (ret_ty && is_never(*ret_ty)) {
    // `let x: ! = ...` is unstable, so a diverging function's guard binding is
    // typed `_`; the `return` still unifies it with `!`.
    return_span = ret_ty->span();
    TokenBuilder infer;
    infer.ident("_", return_span);
    return_type = infer.finish();
  } else if (ret_ty) {
    // Most return types hold no `impl Trait`: they print as they are, without
    // the copy the eraser works on.
    return_type = may_hold_impl_trait(*ret_ty) ? to_tokens(erase_impl_trait(*ret_ty)) : to_tokens(*ret_ty);
    return_span = ret_ty->span();
  } else {
    TokenBuilder unit;
    unit.open(Delim::Paren).close();
    return_type = unit.finish();
    if (const TokenTree* name = sig.ident()) return_span = name->span;
  }

  SpanId outer = b.span();
  b.set_span(return_span);
  b.punct("#").open(Delim::Bracket).ident("allow").open(Delim::Paren);
  b.ident("unknown_lints").punct(",").ident("unreachable_code").punct(",");
  const char* const clippy_lints[] = {"diverging_sub_expression", "empty_loop", "let_unit_value",
                                      "let_with_type_underscore", "needless_return", "unreachable"};
  bool first = true;
  for (const char* lint : clippy_lints) {
    if (!first) b.punct(",");
    first = false;
    b.ident("clippy").punct("::").ident(lint);
  }
  b.close().close();
  b.ident("if").ident("false").open(Delim::Brace);
  b.ident("let").ident("__vantel_attr_fake_return").punct(":").append(return_type).punct("=");
  b.ident("loop").open(Delim::Brace).close().punct(";");
  b.ident("return").ident("__vantel_attr_fake_return").punct(";");
  b.close();
  b.set_span(outer);
}

}  // namespace

TokenStream gen_function(const MaybeItemFnView& view, InstrumentArgs args,
                         std::string_view instrumented_function_name, const Node* self_type) {
  TokenStream warnings = args.warnings();

  TokenBuilder input;
  input.open(Delim::Brace);
  fake_return_guard(input, view.sig);
  // The user's statements stay the very stream the compiler passed in (when
  // they are unchanged), so the bridge can hand it back as the compiler's own.
  input.group(Delim::Brace, view.block);
  input.close();
  TokenStream body_input = input.finish();

  bool async_context = view.sig.has_keyword("async");
  TokenStream body = gen_block(body_input, view.sig, async_context, std::move(args),
                               instrumented_function_name, self_type);

  TokenBuilder out;
  for (const Node& attr : view.outer_attrs) out.append(attr);
  if (view.vis) out.append(*view.vis);
  // The signature prints as written: qualifiers, ABI, `fn`, name, generics,
  // the parameter group with its own spans, return type and where clause.
  out.append(view.sig);
  SpanId open = view.brace.is_group() ? view.brace.group->open : kCallSite;
  SpanId close = view.brace.is_group() ? view.brace.group->close : kCallSite;
  out.open(Delim::Brace, open, close, view.brace.span);
  for (const Node& attr : view.inner_attrs) out.append(attr);
  out.append(warnings).append(body);
  out.close();
  return out.finish();
}

}  // namespace vantel
