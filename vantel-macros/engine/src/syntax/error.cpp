/*
 * Holds error messages in the order they were added and prints them as compiler errors.
 */
#include "syntax/error.h"

#include "syntax/builder.h"

namespace vantel {

Error::Error(SpanId span, std::string message) { messages_.push_back({span, std::move(message)}); }

void Error::combine(Error other) {
  for (ErrorMessage& m : other.messages_) messages_.push_back(std::move(m));
}

TokenStream Error::to_compile_error() const {
  TokenBuilder b;
  for (const ErrorMessage& m : messages_) {
    // Must come before the tokens, which take the builder's current span as they are appended.
    b.set_span(m.span);
    b.punct("::").ident("core").punct("::").ident("compile_error").punct("!");
    b.open(Delim::Brace).str(m.message).close();
  }
  return b.finish();
}

}  // namespace vantel
