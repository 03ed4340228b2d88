/*
 * Builds a token stream by appending trees to one flat list while a stack of frames records where
 * each open group starts. Closing a group cuts the trees after its start out of the list and puts
 * one group token in their place, so nested groups complete innermost first. Calls without a span
 * use the builder's own, and finish() closes whatever is still open, then empties the list.
 */
#include "syntax/builder.h"

#include "syntax/literal.h"
#include "syntax/node.h"

namespace vantel {

TokenBuilder& TokenBuilder::ident(std::string_view name) { return ident(name, span_); }
TokenBuilder& TokenBuilder::ident(std::string_view name, SpanId span) {
  // `r#type` is stored as the text `type` with the raw flag set; a bare `r#` is too short to count
  // and stays as written.
  bool raw = name.size() > 2 && name[0] == 'r' && name[1] == '#';
  // Built in place: no temporary token to move in and destroy.
  TokenTree& t = top().emplace_back();
  t.kind = TokenKind::Ident;
  t.raw = raw;
  t.span = span;
  t.text = TokenText(raw ? name.substr(2) : name);
  t.generated = span == kCallSite;
  note(t.generated);
  return *this;
}

TokenBuilder& TokenBuilder::punct(std::string_view op) { return punct(op, span_); }
TokenBuilder& TokenBuilder::punct(std::string_view op, SpanId span) {
  std::vector<TokenTree>& out = top();
  for (size_t i = 0; i < op.size(); ++i) {
    // `::` becomes a Joint `:` and then an Alone `:`. A quote is Joint even when last, because it
    // forms a lifetime with the identifier after it.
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
  // The start is an index, not a pointer, so it stays valid when the list reallocates. A group
  // starts out as generated only with a real delimiter and all three spans at the call site.
  frames_.push_back(Frame{d, open, close, whole, trees_.size(),
                          d != Delim::None && open == kCallSite && close == kCallSite && whole == kCallSite});
  return *this;
}

TokenBuilder& TokenBuilder::close() {
  if (frames_.empty()) return *this;  // an unbalanced close is ignored rather than crashing
  Frame f = frames_.back();
  frames_.pop_back();
  // The trees are moved out first; the erase then drops only their emptied shells.
  TokenStream contents = TokenStream::moved_from(trees_.data() + f.start, trees_.size() - f.start);
  trees_.erase(trees_.begin() + static_cast<std::ptrdiff_t>(f.start), trees_.end());
  TokenTree group = TokenTree::make_group(f.delim, std::move(contents), f.open, f.close, f.whole);
  group.generated = f.generated;
  top().push_back(std::move(group));
  note(group.generated);
  return *this;
}

TokenBuilder& TokenBuilder::group(Delim d, const TokenStream& contents) { return group(d, contents, span_); }
TokenBuilder& TokenBuilder::group(Delim d, const TokenStream& contents, SpanId span) {
  top().push_back(TokenTree::make_group(d, contents, span, span, span));
  // The contents are not examined, so they are reported as not generated.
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
  // Looking at each new tree matters only while the innermost open group still counts as
  // generated.
  if (!frames_.empty() && frames_.back().generated) {
    for (size_t i = from; i < t.size(); ++i) note(t[i].generated);
  }
  return *this;
}

TokenStream TokenBuilder::finish() {
  while (!frames_.empty()) close();
  TokenStream out = TokenStream::moved_from(trees_.data(), trees_.size());
  trees_.clear();
  return out;
}

}  // namespace vantel
