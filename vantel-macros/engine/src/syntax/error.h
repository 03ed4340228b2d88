// Error values: one or more messages, each at a span. They become
// `::core::compile_error!` invocations at their spans.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "token.h"

namespace vantel {

struct ErrorMessage {
  SpanId span = kCallSite;
  std::string message;
};

class Error {
 public:
  Error() = default;
  Error(SpanId span, std::string message);

  const std::vector<ErrorMessage>& messages() const { return messages_; }
  const ErrorMessage& first() const { return messages_.front(); }
  bool empty() const { return messages_.empty(); }
  // Appends the messages of `other` after this one's.
  void combine(Error other);
  // One `::core::compile_error! { "message" }` per message, every token at the
  // message's span.
  TokenStream to_compile_error() const;

 private:
  std::vector<ErrorMessage> messages_;
};

// Parse functions report failure by throwing a ParseError; it never leaves the
// engine (the C ABI catches everything).
struct ParseError : std::exception {
  explicit ParseError(Error e) : error(std::move(e)) {}
  const char* what() const noexcept override { return "parse error"; }
  Error error;
};

}  // namespace vantel
