// Rust text: the first line is the attribute's arguments, the rest the item.
// Both are lexed with the engine's lexer into one span table, sent through the
// whole expansion, and through the round trip. Text the lexer refuses ends
// there; lexed text must expand, and printing it must lex back to the same tokens.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "syntax/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t line_end = text.find('\n');
  std::string_view args_text = line_end == std::string_view::npos ? std::string_view() : text.substr(0, line_end);
  std::string_view item_text = line_end == std::string_view::npos ? text : text.substr(line_end + 1);

  SourceMap map;
  LexResult args = lex(args_text, map);
  if (!args.ok) return 0;
  LexResult item = lex(item_text, map);
  if (!item.ok) return 0;

  for (const TokenStream* stream : {&args.stream, &item.stream}) {
    std::string printed = to_text(*stream);
    SourceMap again_map;
    LexResult again = lex(printed, again_map);
    if (!again.ok || !same_tokens(again.stream, *stream)) {
      fuzz::finding("printed tokens lex differently", printed);
    }
  }

  std::vector<uint8_t> input = wire::encode_input(static_cast<uint32_t>(map.size()), args.stream, item.stream);
  wire::Input in;
  std::string error;
  if (!wire::decode_input(input.data(), input.size(), in, error)) {
    fuzz::finding("encoded input does not decode", error);
  }
  fuzz::check_answers(fuzz::expand_and_round_trip(input), in);
  return 0;
}
