#include "syntax/builder.h"

#include "syntax/literal.h"
#include "syntax/node.h"

namespace vantel {

std::vector<TokenTree>& TokenBuilder::top() {
  bool in_group = !frames_.empty();
  std::vector<TokenTree>& trees = in_group ? frames_.back().trees : trees_;
  // Room for a typical generated sequence or group at once, when the first
  // tree comes, rather than growing to it one doubling at a time (each moving
  // every token); a group that stays empty allocates nothing.
  if (trees.capacity() == 0) trees.reserve(in_group ? kGroupRoom : kTopRoom);
  return trees;
}

TokenBuilder& TokenBuilder::ident(std::string_view name) { return ident(name, span_); }
TokenBuilder& TokenBuilder::ident(std::string_view name, SpanId span) {
  bool raw = name.size() > 2 && name[0] == 'r' && name[1] == '#';
  // Built in place: no temporary token to move in and destroy.
  TokenTree& t = top().emplace_back();
  t.kind = TokenKind::Ident;
  t.raw = raw;
  t.span = span;
  // Appended to the new, empty text: the cheapest way in (assign takes
  // the general path that allows for overlap).
  t.text.append(raw ? name.substr(2) : name);
  t.generated = span == kCallSite;
  note(t.generated);
  return *this;
}

TokenBuilder& TokenBuilder::punct(std::string_view op) { return punct(op, span_); }
TokenBuilder& TokenBuilder::punct(std::string_view op, SpanId span) {
  std::vector<TokenTree>& out = top();
  for (size_t i = 0; i < op.size(); ++i) {
    bool joint = i + 1 < op.size() || op[i] == '\'';
    TokenTree& t = out.emplace_back();
    t.kind = TokenKind::Punct;
    t.punct = op[i];
    t.spacing = joint ? Spacing::Joint : Spacing::Alone;
    t.span = span;
    t.generated = span == kCallSite;
  }
  note(span == kCallSite);
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string text) { return literal(std::move(text), span_); }
TokenBuilder& TokenBuilder::literal(std::string text, SpanId span) {
  TokenTree& t = top().emplace_back(TokenTree::make_literal(std::move(text), span));
  t.generated = span == kCallSite;
  note(t.generated);
  return *this;
}

TokenBuilder& TokenBuilder::str(std::string_view value) { return str(value, span_); }
TokenBuilder& TokenBuilder::str(std::string_view value, SpanId span) {
  return literal(quote_string(value), span);
}

TokenBuilder& TokenBuilder::open(Delim d) { return open(d, span_, span_, span_); }
TokenBuilder& TokenBuilder::open(Delim d, SpanId span) { return open(d, span, span, span); }
TokenBuilder& TokenBuilder::open(Delim d, SpanId open, SpanId close, SpanId whole) {
  if (frames_.capacity() == 0) frames_.reserve(8);
  frames_.push_back(Frame{d, open, close, whole, {},
                          d != Delim::None && open == kCallSite && close == kCallSite && whole == kCallSite});
  return *this;
}

TokenBuilder& TokenBuilder::close() {
  if (frames_.empty()) return *this;  // an unbalanced close is ignored rather than crashing
  Frame& f = frames_.back();
  // An empty group shares the one empty stream.
  TokenStream contents = f.trees.empty() ? TokenStream() : TokenStream(std::move(f.trees));
  TokenTree group = TokenTree::make_group(f.delim, std::move(contents), f.open, f.close, f.whole);
  group.generated = f.generated;
  frames_.pop_back();
  top().push_back(std::move(group));
  note(group.generated);
  return *this;
}

TokenBuilder& TokenBuilder::group(Delim d, const TokenStream& contents) { return group(d, contents, span_); }
TokenBuilder& TokenBuilder::group(Delim d, const TokenStream& contents, SpanId span) {
  top().push_back(TokenTree::make_group(d, contents, span, span, span));
  note(false);
  return *this;
}

TokenBuilder& TokenBuilder::append(const TokenTree& tree) {
  top().push_back(tree);
  note(tree.generated);
  return *this;
}

TokenBuilder& TokenBuilder::append(const TokenStream& stream) {
  auto& t = top();
  t.insert(t.end(), stream.begin(), stream.end());
  if (!frames_.empty() && frames_.back().generated) {
    for (const TokenTree& tree : stream) note(tree.generated);
  }
  return *this;
}

TokenBuilder& TokenBuilder::append(const Node& node) {
  std::vector<TokenTree>& t = top();
  size_t from = t.size();
  print(node, t);
  if (!frames_.empty() && frames_.back().generated) {
    for (size_t i = from; i < t.size(); ++i) note(t[i].generated);
  }
  return *this;
}

TokenStream TokenBuilder::finish() {
  while (!frames_.empty()) close();
  return TokenStream(std::move(trees_));
}

}  // namespace vantel
