// The fields an instrumented function records from its parameters: one entry
// per identifier the parameters bind, each recorded by value or through debug
// formatting.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "syntax/builder.h"
#include "syntax/node.h"
#include "syntax/token.h"

namespace vantel {

// Type names whose values are recorded directly rather than through `Debug`.
extern const std::string_view BY_VALUE_TYPE_NAMES[30];

struct RecordType {
  enum Kind : uint8_t { ByValue, ByDebug };
  Kind kind = ByDebug;

  // By value for a path type whose last segment is in BY_VALUE_TYPE_NAMES, or
  // a reference (at any depth) to one; by debug for everything else.
  static RecordType parse_from_ty(const Node& ty);
  bool operator==(const RecordType& o) const { return kind == o.kind; }
};

// The identifiers a parameter pattern binds, in order, each with its record
// type: `rt` for one bound directly (or through `&`), by debug for one nested
// in a struct, tuple-struct or tuple pattern. Other patterns bind nothing.
std::vector<std::pair<TokenTree, RecordType>> param_names(const Node& pat, RecordType rt);

struct ParamEntry {
  TokenTree field_name;  // names the span field; compared with skip and field names
  TokenTree binding;     // the local whose value is recorded
  RecordType record;

  // `name = binding` or `name = ::vantel::field::debug(&binding)`.
  void to_tokens(TokenBuilder& b) const;
};

// The entries of a signature's parameters. With a `self_type` (an inner
// `async fn` taking `_self`), a binding named `_self` is recorded under the
// field name `self`.
std::vector<ParamEntry> param_entries(const Node& sig, const Node* self_type);

}  // namespace vantel
