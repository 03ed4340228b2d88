/*
 * Turns a function signature's parameters into the `name = value` entries recorded for them. For
 * each parameter, the declared type first picks a recording form, then the pattern is walked for
 * the identifiers it binds, and each identifier becomes one entry in signature order. An entry
 * prints itself as tokens later. Types are judged by their written text alone, with no name
 * resolution.
 */
#include "expand/params.h"

namespace vantel {

// Compared with the last path segment only, so `std::string::String` matches and the arguments of
// `Wrapping<T>` are ignored. The array size is fixed: an added name needs a larger count.
const std::string_view BY_VALUE_TYPE_NAMES[30] = {
    "bool",        "str",         "u8",           "i8",           "u16",        "i16",
    "u32",         "i32",         "u64",          "i64",          "u128",       "i128",
    "f32",         "f64",         "usize",        "isize",        "String",     "NonZeroU8",
    "NonZeroI8",   "NonZeroU16",  "NonZeroI16",   "NonZeroU32",   "NonZeroI32", "NonZeroU64",
    "NonZeroI64",  "NonZeroU128", "NonZeroI128",  "NonZeroUsize", "NonZeroIsize", "Wrapping",
};

namespace {

// Syntax trees come from a depth-guarded parse; this bound keeps hand-built
// trees from exhausting the stack.
constexpr int kMaxDepth = 1000;

// Names are compared with their lengths known: no strlen, and most names
// are passed over on their length alone.
bool is_by_value_name(const TokenTree& ident) {
  if (ident.raw) return false;
  std::string_view text = ident.text;
  for (std::string_view name : BY_VALUE_TYPE_NAMES)
    if (name.size() == text.size() && name == text) return true;
  return false;
}

// References are peeled one per call, so `&&u8` ends at `u8` and gives ByValue, while
// `&Option<u32>` ends at `Option` and gives ByDebug. Whatever is not recognised falls back to
// ByDebug.
RecordType record_of(const Node& ty, int depth) {
  if (depth > kMaxDepth) return {RecordType::ByDebug};
  if (ty.is(NodeKind::TypePath)) {
    const Node* path = ty.child(Role::Path);
    if (!path) return {RecordType::ByDebug};
    std::vector<const Node*> segs = path->children(Role::Segment);
    if (segs.empty()) return {RecordType::ByDebug};
    const TokenTree* name = segs.back()->ident();
    return {name && is_by_value_name(*name) ? RecordType::ByValue : RecordType::ByDebug};
  }
  if (ty.is(NodeKind::TypeRef)) {
    const Node* target = ty.child(Role::Ty);
    return target ? record_of(*target, depth + 1) : RecordType{RecordType::ByDebug};
  }
  return {RecordType::ByDebug};
}

void collect_names(const Node& pat, RecordType rt, int depth,
                   std::vector<std::pair<TokenTree, RecordType>>& out) {
  if (depth > kMaxDepth) return;
  // The declared type describes the whole pattern, not its parts, so `(a, b): (u8, u8)` records
  // both names by Debug. A reference pattern keeps the form it was given.
  const RecordType nested{RecordType::ByDebug};
  switch (pat.kind) {
    case NodeKind::PatIdent:
      if (const TokenTree* name = pat.ident()) out.emplace_back(*name, rt);
      break;
    case NodeKind::PatRef:
      if (const Node* inner = pat.child(Role::Pat)) collect_names(*inner, rt, depth + 1, out);
      break;
    case NodeKind::PatStruct:
      for (const Node* field : pat.children(Role::Field))
        if (const Node* p = field->child(Role::Pat)) collect_names(*p, nested, depth + 1, out);
      break;
    case NodeKind::PatTupleStruct:
    case NodeKind::PatTuple:
      for (const Node* elem : pat.children(Role::Elem)) collect_names(*elem, nested, depth + 1, out);
      break;
    // Other patterns, such as `_`, add no name, so their parameter gets no entry.
    default:
      break;
  }
}

}  // namespace

RecordType RecordType::parse_from_ty(const Node& ty) { return record_of(ty, 0); }

std::vector<std::pair<TokenTree, RecordType>> param_names(const Node& pat, RecordType rt) {
  std::vector<std::pair<TokenTree, RecordType>> out;
  collect_names(pat, rt, 0, out);
  return out;
}

void ParamEntry::to_tokens(TokenBuilder& b) const {
  b.append(field_name).punct("=");
  if (record.kind == RecordType::ByValue) {
    b.append(binding);
    return;
  }
  // The value is borrowed, so recording does not move the parameter away from the body.
  b.punct("::").ident("vantel").punct("::").ident("field").punct("::").ident("debug");
  b.open(Delim::Paren).punct("&").append(binding).close();
}

std::vector<ParamEntry> param_entries(const Node& sig, const Node* self_type) {
  std::vector<ParamEntry> entries;
  for (const Node* param : sig.children(Role::Param)) {
    std::vector<std::pair<TokenTree, RecordType>> names;
    if (param->is(NodeKind::Receiver)) {
      names.emplace_back(TokenTree::make_ident("self", param->span()), RecordType{RecordType::ByDebug});
    } else if (param->is(NodeKind::FnParam)) {
      const Node* pat = param->child(Role::Pat);
      const Node* ty = param->child(Role::Ty);
      if (!pat || !ty) continue;
      names = param_names(*pat, RecordType::parse_from_ty(*ty));
    }
    for (auto& [ident, rt] : names) {
      // Field name and binding start out equal. With a self type given, `_self` changes only the
      // field name, printing `self = ::vantel::field::debug(&_self)`: the expression must still
      // name the real parameter.
      ParamEntry entry{ident, ident, rt};
      if (self_type && !ident.raw && ident.text == "_self")
        entry.field_name = TokenTree::make_ident("self", ident.span);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace vantel
