// TokenBuilder: appends generated tokens to a stream, so that generators read
// like the Rust they produce.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "token.h"

namespace vantel {

struct Node;

class TokenBuilder {
 public:
  // Tokens appended without an explicit span carry `span` (the call site by default).
  explicit TokenBuilder(SpanId span = kCallSite) : span_(span) {}

  SpanId span() const { return span_; }
  void set_span(SpanId span) { span_ = span; }

  TokenBuilder& ident(std::string_view name);
  TokenBuilder& ident(std::string_view name, SpanId span);
  // An operator of one or more punctuation characters (`::`, `->`, `#`, `=`); all
  // but the last character are joint. `'` (a lifetime's quote) is always joint.
  TokenBuilder& punct(std::string_view op);
  TokenBuilder& punct(std::string_view op, SpanId span);
  // A literal from its exact source text.
  TokenBuilder& literal(std::string text);
  TokenBuilder& literal(std::string text, SpanId span);
  // A string literal whose value is `value`, escaped as needed.
  TokenBuilder& str(std::string_view value);
  TokenBuilder& str(std::string_view value, SpanId span);

  // Opens a delimited group; tokens go into it until the matching close().
  // The group's delimiter spans are `span` (or the builder's span).
  TokenBuilder& open(Delim d);
  TokenBuilder& open(Delim d, SpanId span);
  TokenBuilder& open(Delim d, SpanId open, SpanId close, SpanId whole);
  TokenBuilder& close();
  // A group around an existing stream, shared rather than copied, so a stream
  // that came from the input stays recognisable as the input's own.
  TokenBuilder& group(Delim d, const TokenStream& contents);
  TokenBuilder& group(Delim d, const TokenStream& contents, SpanId span);

  // Splices existing tokens unchanged.
  TokenBuilder& append(const TokenTree& tree);
  TokenBuilder& append(const TokenStream& stream);
  // Splices a syntax node as it prints.
  TokenBuilder& append(const Node& node);

  // The finished stream; all groups must be closed.
  TokenStream finish();

 private:
  // An open group: its trees are those of trees_ from `start` on.
  struct Frame {
    Delim delim;
    SpanId open, close, whole;
    size_t start;
    bool generated;  // every tree in it is
  };
  // Room for a typical generated function at once, when the first tree
  // comes, rather than growing to it one doubling at a time.
  std::vector<TokenTree>& top() {
    if (trees_.capacity() == 0) trees_.reserve(kRoom);
    return trees_;
  }
  static constexpr size_t kRoom = 128;
  // Notes whether the tree just appended to the current group is generated.
  void note(bool generated) {
    if (!generated && !frames_.empty()) frames_.back().generated = false;
  }

  SpanId span_;
  // The trees of the outermost sequence and of every open group, innermost
  // last: one buffer that grows to the deepest nesting once, where a buffer
  // per group would reserve room for each. A closed group's trees move out
  // into a stream of exactly their number.
  std::vector<TokenTree> trees_;
  std::vector<Frame> frames_;
};

}  // namespace vantel
