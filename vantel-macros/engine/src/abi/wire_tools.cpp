// The parts of the wire format that only the engine's tests and tools use:
// the input groups' table built by a walk (the decoder records it as it
// reads), the input trees by id (what the bridge resolves InputRef to), and
// the answer's decoder with its text table lexed as the compiler would.
// Kept out of wire.cpp so that the proc-macro crate's build does not compile
// them.
#include <algorithm>

#include "abi/wire.h"
#include "syntax/lexer.h"

namespace vantel::wire {

InputStreams input_streams(const TokenStream& args, const TokenStream& item) {
  InputStreams out;
  std::vector<const TokenStream*> pending = {&item, &args};
  while (!pending.empty()) {
    const TokenStream* stream = pending.back();
    pending.pop_back();
    for (const TokenTree& t : *stream) {
      if (!t.is_group() || !t.group || t.stream().empty()) continue;
      if (t.origin != kNoOrigin) out.groups.emplace_back(t.origin, t.stream().id());
      pending.push_back(&t.stream());
    }
  }
  std::stable_sort(out.groups.begin(), out.groups.end(),
                   [](const InputStreams::Entry& a, const InputStreams::Entry& b) { return a.first < b.first; });
  return out;
}

std::vector<TokenTree> trees_by_id(const TokenStream& args, const TokenStream& item) {
  std::vector<TokenTree> out;
  struct Frame {
    const TokenStream* stream;
    size_t next;
  };
  for (const TokenStream* root : {&args, &item}) {
    std::vector<Frame> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.stream->size()) {
        stack.pop_back();
        continue;
      }
      const TokenTree& t = (*f.stream)[f.next++];
      out.push_back(t);
      if (t.is_group() && t.group) stack.push_back({&t.group->stream, 0});
    }
  }
  return out;
}

namespace {

// The runs of a text table: the contents of its parenthesised groups, every
// token at the call site, as the bridge has the compiler lex them.
bool lex_runs(std::string_view table, std::vector<TokenStream>& runs, std::string& error) {
  SourceMap map = SourceMap::call_site_only();
  LexResult lexed = lex(table, map);
  if (!lexed.ok) {
    error = "text table does not lex: " + lexed.error.first().message;
    return false;
  }
  for (const TokenTree& t : lexed.stream) {
    if (!t.is_group(Delim::Paren)) {
      error = "text table holds a tree outside a run's parentheses";
      return false;
    }
    runs.push_back(t.stream());
  }
  return true;
}

}  // namespace

bool decode_output(const uint8_t* data, size_t len, uint32_t span_count, const std::vector<TokenTree>& inputs,
                   TokenStream& out, std::string& error) {
  return decode_output_with(data, len, span_count, inputs, lex_runs, out, error);
}

}  // namespace vantel::wire
