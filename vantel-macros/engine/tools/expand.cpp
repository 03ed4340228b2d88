// vantel-expand: shows what `#[instrument(ARGS)]` makes of a function.
//   vantel-expand [--spans] 'ARGS' FILE     (FILE holds the function; `-` reads stdin)
// Prints the output tokens as canonical text, with span positions on --spans.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/instrument.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

int main(int argc, char** argv) {
  bool spans = false;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--spans") spans = true, ++i;
  if (argc - i != 2) {
    std::cerr << "usage: vantel-expand [--spans] 'ARGS' FILE\n";
    return 2;
  }
  std::string args_text = argv[i];
  std::string path = argv[i + 1];
  std::stringstream item_text;
  if (path == "-") {
    item_text << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "vantel-expand: cannot read " << path << "\n";
      return 2;
    }
    item_text << in.rdbuf();
  }

  vantel::SourceMap map;
  vantel::LexResult args = vantel::lex(args_text, map);
  vantel::LexResult item = vantel::lex(item_text.str(), map);
  for (const vantel::LexResult* r : {&args, &item}) {
    if (!r->ok) {
      std::cerr << "vantel-expand: " << r->error.first().message << "\n";
      return 1;
    }
  }
  try {
    vantel::TokenStream out = vantel::instrument(args.stream, item.stream);
    if (spans)
      std::cout << vantel::to_text_with_spans(out, [&](vantel::SpanId id) { return map.name(id); }) << "\n";
    else
      std::cout << vantel::to_text(out) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "vantel-expand: internal error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
