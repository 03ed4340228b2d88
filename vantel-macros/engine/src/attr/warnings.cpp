// Compiler warnings for unrecognised argument tokens. The macro has no
// warning channel of its own, so each warning is a deprecated constant used
// once: the deprecation lint fires at the user's token with our message as
// the note.
#include "attr/parse_steps.h"

namespace vantel {

void warning_block(const ErrorMessage& warning, TokenBuilder& b) {
  SpanId outer = b.span();
  b.set_span(warning.span);
  // #[warn(deprecated)]
  b.punct("#").open(Delim::Bracket).ident("warn");
  b.open(Delim::Paren).ident("deprecated").close();
  b.close();
  b.open(Delim::Brace);
  // #[deprecated(since = "not actually deprecated", note = "...")]
  b.punct("#").open(Delim::Bracket).ident("deprecated").open(Delim::Paren);
  b.ident("since").punct("=").str("not actually deprecated").punct(",");
  b.ident("note").punct("=").str("found unrecognized input, " + warning.message);
  b.close().close();
  // const VANTEL_INSTRUMENT_WARNING: () = ();
  b.ident("const").ident("VANTEL_INSTRUMENT_WARNING").punct(":");
  b.open(Delim::Paren).close().punct("=").open(Delim::Paren).close().punct(";");
  // let _ = VANTEL_INSTRUMENT_WARNING;
  b.ident("let").ident("_").punct("=").ident("VANTEL_INSTRUMENT_WARNING").punct(";");
  b.close();
  b.set_span(outer);
}

TokenStream InstrumentArgs::warnings() const {
  TokenBuilder b(kCallSite);
  b.open(Delim::Brace);
  // One block per recorded value, at its span with its message, even when the
  // value combines several messages; a value without a message has nothing to report.
  for (const Error& warning : parse_warnings) {
    if (!warning.empty()) warning_block(warning.first(), b);
  }
  b.close();
  return b.finish();
}

}  // namespace vantel
