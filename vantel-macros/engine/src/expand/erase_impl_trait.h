// `impl Trait` is not allowed in the type of a `let` binding; these replace it
// by the inferred type `_` in a copy of a return type.
#pragma once

#include "syntax/node.h"
#include "syntax/visit.h"

namespace vantel {

// Replaces every `impl Trait` type by `_` (at the replaced node's span); the
// bounds of a replaced type are not visited.
class ImplTraitEraser : public VisitMut {
 public:
  void visit_type(Node& node) override;
};

// A deep copy of `ty` with every `impl Trait` replaced by `_`.
Node erase_impl_trait(const Node& ty);

// False when `ty` holds no `impl Trait` type, so erase_impl_trait would
// return an unchanged copy; nothing is copied to tell.
bool may_hold_impl_trait(const Node& ty);

}  // namespace vantel
