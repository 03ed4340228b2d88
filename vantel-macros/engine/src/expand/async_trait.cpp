#include "expand/async_trait.h"

#include <string>
#include <utility>
#include <vector>

#include "attr/args.h"
#include "expand/gen.h"
#include "expand/path_text.h"
#include "lib/maybe_item_fn.h"
#include "syntax/builder.h"

namespace vantel {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The statements of a function item's body, in order; empty for a function
// without a body.
std::vector<const Node*> body_stmts(const Node& item_fn) {
  const Node* block = item_fn.child(Role::Block);
  if (!block) return {};
  return block->children(Role::Stmt);
}

// The callee of a call as path text, or nullopt when the callee is no path
// expression. A qualified callee `<T as Tr>::f` reads as `Tr::f`, and `<T>::f`
// as `f`: the self type in angle brackets is no segment of the path.
std::optional<std::string> callee_path_text(const Node& call) {
  const Node* callee = call.child(Role::Callee);
  if (!callee || !callee->is(NodeKind::ExprPath)) return std::nullopt;
  const Node* path = callee->child(Role::Path);
  std::string text = path ? path_to_string(*path) : std::string();
  if (const Node* qself = callee->child(Role::QSelf)) {
    if (const Node* trait_path = qself->child(Role::Path)) {
      std::string prefix = path_to_string(*trait_path);
      text = text.empty() ? prefix : prefix + "::" + text;
    }
  }
  return text;
}

// The first argument expression of a call, if it has any.
const Node* first_arg(const Node& call) {
  std::vector<const Node*> args = call.children(Role::Arg);
  return args.empty() ? nullptr : args.front();
}

// The self type of an inner function: the declared type of its first typed
// parameter bound by the identifier `_self` whose type, with one outer
// reference removed, is a path type.
std::optional<Node> find_self_type(const Node& inner_fn) {
  const Node* sig = inner_fn.child(Role::Sig);
  if (!sig) return std::nullopt;
  for (const Node* param : sig->children(Role::Param)) {
    if (!param->is(NodeKind::FnParam)) continue;  // receivers are skipped
    const Node* pat = param->child(Role::Pat);
    if (!pat || !pat->is(NodeKind::PatIdent)) continue;
    const TokenTree* name = pat->ident();
    if (!name || !name->is_ident("_self")) continue;
    const Node* ty = param->child(Role::Ty);
    if (ty && ty->is(NodeKind::TypeRef)) ty = ty->child(Role::Ty);
    if (ty && ty->is(NodeKind::TypePath)) return *ty;
  }
  return std::nullopt;
}

// The first statement of `stmts` that declares an `async fn` named `name`.
const Node* find_inner_async_fn(const std::vector<const Node*>& stmts, std::string_view name,
                                const Node** declaring_stmt) {
  for (const Node* stmt : stmts) {
    if (!stmt->is(NodeKind::StmtItem)) continue;
    const Node* item = stmt->child(Role::Item);
    if (!item || !item->is(NodeKind::ItemFn)) continue;
    const Node* sig = item->child(Role::Sig);
    if (!sig || !sig->has_keyword("async")) continue;
    const TokenTree* fn_name = sig->ident();
    // By text as both print, so `r#name` matches only `r#name`.
    if (fn_name && ident_to_string(*fn_name) == name) {
      *declaring_stmt = stmt;
      return item;
    }
  }
  return nullptr;
}

AsyncInfo make_block_info(const Node& outer, const Node* stmt, const Node* async_expr, bool boxed) {
  AsyncInfo info{stmt, AsyncShape{AsyncShapeKind::AsyncBlock, async_expr, boxed, nullptr},
                 std::nullopt, &outer};
  return info;
}

// `$async_attrs async move { $instrumented }`, every written token at the call site.
void append_async_move(TokenBuilder& b, const Node& async_expr, const TokenStream& instrumented) {
  for (const Node* attr : async_expr.children(Role::Attr)) b.append(*attr);
  b.ident("async").ident("move");
  b.open(Delim::Brace).append(instrumented).close();
}

}  // namespace

std::optional<AsyncInfo> AsyncInfo::from_fn(const Node& item_fn) {
  const Node* sig = item_fn.child(Role::Sig);
  if (!sig || sig->has_keyword("async")) return std::nullopt;

  std::vector<const Node*> stmts = body_stmts(item_fn);

  // The last expression statement, with or without its `;`; `let`s, items and
  // macro statements after it do not count.
  const Node* last = nullptr;
  for (auto it = stmts.rbegin(); it != stmts.rend(); ++it) {
    if ((*it)->is(NodeKind::StmtExpr)) {
      last = *it;
      break;
    }
  }
  if (!last) return std::nullopt;
  const Node* expr = last->child(Role::Expr);
  if (!expr) return std::nullopt;

  if (expr->is(NodeKind::ExprAsync)) return make_block_info(item_fn, last, expr, false);
  if (!expr->is(NodeKind::ExprCall)) return std::nullopt;

  std::optional<std::string> callee = callee_path_text(*expr);
  if (!callee || !ends_with(*callee, "Box::pin")) return std::nullopt;
  const Node* arg = first_arg(*expr);
  if (!arg) return std::nullopt;

  if (arg->is(NodeKind::ExprAsync)) return make_block_info(item_fn, last, arg, true);
  if (!arg->is(NodeKind::ExprCall)) return std::nullopt;

  std::optional<std::string> inner_name = callee_path_text(*arg);
  if (!inner_name) return std::nullopt;
  const Node* declaring_stmt = nullptr;
  const Node* inner = find_inner_async_fn(stmts, *inner_name, &declaring_stmt);
  if (!inner) return std::nullopt;

  AsyncInfo info{declaring_stmt, AsyncShape{AsyncShapeKind::InnerFn, nullptr, false, inner},
                 find_self_type(*inner), &item_fn};
  return info;
}

TokenStream AsyncInfo::gen_async(AsyncInfo info, InstrumentArgs args,
                                 std::string_view instrumented_function_name) {
  const Node& outer = *info.outer_fn;
  const Node* sig = outer.child(Role::Sig);
  const Node* block = outer.child(Role::Block);
  // from_fn only recognises functions with a signature; without one there is
  // nothing to instrument and the item goes out as written.
  if (!sig) return to_tokens(outer);
  std::vector<const Node*> stmts = body_stmts(outer);

  // Every statement as it prints; the first one equal to the wrapped statement
  // (by structure and text, not by identity) is the one replaced.
  std::vector<TokenStream> printed;
  printed.reserve(stmts.size());
  for (const Node* stmt : stmts) printed.push_back(to_tokens(*stmt));
  size_t replace_at = stmts.size();
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (same_node(*stmts[i], *info.wrapped_stmt)) {
      replace_at = i;
      break;
    }
  }

  // The replacement never carries the replaced statement's `;`.
  TokenBuilder r;
  if (info.shape.kind == AsyncShapeKind::AsyncBlock) {
    const Node& async_expr = *info.shape.block_expr;
    const Node* async_block = async_expr.child(Role::Block);
    TokenStream body = async_block ? to_tokens(*async_block) : TokenStream();
    TokenStream instrumented =
        gen_block(body, *sig, true, std::move(args), instrumented_function_name, nullptr);
    if (info.shape.boxed) {
      r.punct("::").ident("std").punct("::").ident("boxed").punct("::").ident("Box")
          .punct("::").ident("pin");
      r.open(Delim::Paren);
      append_async_move(r, async_expr, instrumented);
      r.close();
    } else {
      append_async_move(r, async_expr, instrumented);
    }
  } else {
    MaybeItemFn inner = MaybeItemFn::from_item_fn(*info.shape.inner_fn);
    const Node* self_type = info.self_type ? &*info.self_type : nullptr;
    r.append(gen_function(inner.as_ref(), std::move(args), instrumented_function_name, self_type));
  }
  if (replace_at < printed.size()) printed[replace_at] = r.finish();

  // Attributes of outer style go in front of the function, those of inner
  // style first inside its body; the body block keeps the ones written there.
  std::vector<const Node*> outer_attrs, inner_attrs;
  for (const Node* attr : outer.children(Role::Attr))
    (is_inner_attribute(*attr) ? inner_attrs : outer_attrs).push_back(attr);
  if (block)
    for (const Node* attr : block->children(Role::Attr)) inner_attrs.push_back(attr);

  TokenBuilder b;
  for (const Node* attr : outer_attrs) b.append(*attr);
  if (const Node* vis = outer.child(Role::Vis)) b.append(*vis);
  b.append(*sig);
  b.open(Delim::Brace);
  for (const Node* attr : inner_attrs) b.append(*attr);
  for (const TokenStream& stmt : printed) b.append(stmt);
  b.close();
  return b.finish();
}

}  // namespace vantel
