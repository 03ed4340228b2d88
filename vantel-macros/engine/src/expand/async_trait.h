// Support for functions written the way macros that allow `async fn` in traits
// expand one: a plain function whose body ends in an async block, a boxed
// async block, or a boxed call of an `async fn` declared inside the body.
// For these the future is instrumented, not the function that creates it.
#pragma once

#include <optional>
#include <string_view>

#include "syntax/node.h"
#include "syntax/token.h"

namespace vantel {

struct InstrumentArgs;

enum class AsyncShapeKind { AsyncBlock, InnerFn };

struct AsyncShape {
  AsyncShapeKind kind;
  // AsyncBlock: the ExprAsync node (its attributes, the optional `move`, its block).
  const Node* block_expr;
  // AsyncBlock: true when the block stands inside `Box::pin(...)`.
  bool boxed;
  // InnerFn: the inner `async fn` item (an ItemFn node).
  const Node* inner_fn;
};

// What detection found. The pointers refer into the parsed function item
// passed to from_fn and live no longer than it.
struct AsyncInfo {
  // The statement of the outer body that gets replaced: the last expression
  // statement for an async block, the declaring statement for an inner fn.
  const Node* wrapped_stmt;
  AsyncShape shape;
  // Inner fn only: the type of its `_self` parameter without one outer
  // reference, when that is a path type.
  std::optional<Node> self_type;
  // The whole annotated function item.
  const Node* outer_fn;

  // Recognises the three shapes on a completely parsed ItemFn; nullopt otherwise.
  static std::optional<AsyncInfo> from_fn(const Node& item_fn);
  // The output function: the outer function re-emitted with the future's
  // statement replaced by its instrumented form.
  static TokenStream gen_async(AsyncInfo info, InstrumentArgs args,
                               std::string_view instrumented_function_name);
};

}  // namespace vantel
