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
  struct Frame {
    Delim delim;
    SpanId open, close, whole;
    std::vector<TokenTree> trees;
    bool generated;  // every tree in it is
  };
  std::vector<TokenTree>& top();
  // Notes whether the tree just appended to the current group is generated.
  void note(bool generated) {
    if (!generated && !frames_.empty()) frames_.back().generated = false;
  }

  // The first reservation of the outermost sequence and of a group's
  // contents. The generated code's own groups (the span's set-up, the guard,
  // the body's wrapper) hold up to some 40 trees: starting at 48 they never
  // grow, where growing from 16 moved every tree twice.
  static constexpr size_t kTopRoom = 32;
  static constexpr size_t kGroupRoom = 48;

  SpanId span_;
  std::vector<TokenTree> trees_;
  std::vector<Frame> frames_;
};

}  // namespace vantel
