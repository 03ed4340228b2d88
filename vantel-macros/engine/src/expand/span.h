// The span-creating expression of an instrumented function.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "attr/args.h"
#include "syntax/node.h"
#include "syntax/token.h"
#include "syntax/visit.h"

namespace vantel {

// `::vantel::span!(target: .., parent: .., level, name, param fields.., custom fields)`,
// or, when a `skip(...)` name matches no parameter, a `compile_error!` at that
// name in its place. Rewrites the custom field values in `args` (parameter
// identifiers take their bindings, `Self` the self type).
TokenStream gen_span(const Node& sig, const Node* self_type, InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name);

// Rewrites custom field values: identifiers that name parameter fields become
// the parameters' bindings, and a type that is the bare path `Self` becomes
// the self type.
class IdentAndTypesRenamer : public VisitMut {
 public:
  std::vector<std::pair<std::string, Node>> type_renames;
  std::vector<std::pair<TokenTree, TokenTree>> ident_renames;

  void visit_type(Node& node) override;
  void visit_ident(TokenTree& ident) override;
};

}  // namespace vantel
