// The span-creating expression of an instrumented function.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "attr/args.h"
#include "syntax/names.h"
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
  IdentAndTypesRenamer() = default;
  // The table of results views the renamer's own copies of the names.
  IdentAndTypesRenamer(const IdentAndTypesRenamer&) = delete;
  IdentAndTypesRenamer& operator=(const IdentAndTypesRenamer&) = delete;

  std::vector<std::pair<std::string, Node>> type_renames;

  // The identifier renames, applied in order: an identifier that matches
  // `renames[i].first` becomes `renames[i].second`, which later renames may
  // match in turn.
  void set_ident_renames(const std::vector<std::pair<TokenTree, TokenTree>>& renames);

  void visit_type(Node& node) override;
  void visit_ident(TokenTree& ident) override;

 private:
  // What an identifier becomes, by its name: the result of the whole chain
  // of renames, worked out once. `result_keys_` is sorted by name and views
  // the texts of `rename_from_`; each entry's place is its result in `results_`.
  std::vector<TokenTree> rename_from_;
  std::vector<NamePlace> result_keys_;
  std::vector<TokenTree> results_;
};

}  // namespace vantel
