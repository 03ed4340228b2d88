// fuzz_seeds OUT MAX DIR...: writes the fuzz targets' seed corpora. Every `.rs`
// file below the directories is lexed and parsed; every function item becomes
// one seed: its `#[instrument(...)]` arguments (or, for functions without one,
// arguments taken in turn from a list that uses every argument form) on the
// first line, the function on the rest. OUT/text gets these as text, OUT/wire
// as the bridge's input buffers, OUT/deep one recipe per slot and construct.
// At most MAX functions are kept, spread evenly over all that were found.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/wire.h"
#include "fuzz/deep_recipe.h"
#include "syntax/grammar.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

namespace fs = std::filesystem;
using namespace vantel;

namespace {

// `recipe` with up to three bytes more (too few to make a layer) that put it
// in the class with this budget.
std::string in_class(const std::string& recipe, size_t budget) {
  for (uint32_t pad = 0; pad < (1u << 24); ++pad) {
    std::string r = recipe;
    for (uint32_t p = pad; p != 0 || r.size() == recipe.size(); p >>= 8) r += char(p & 0xff);
    if (fuzz::budget_for(fuzz::recipe_hash(reinterpret_cast<const uint8_t*>(r.data()), r.size())) == budget) return r;
  }
  std::fprintf(stderr, "fuzz_seeds: no padding puts a recipe in the class of budget %zu\n", budget);
  std::exit(1);
}

const char* const kArgs[] = {
    "",
    "skip_all",
    "err, ret",
    "level = \"debug\", name = \"n\", target = \"t\"",
    "skip(self), fields(x = 1, y = %self.a, z = ?b, w = ::vantel::field::Empty)",
    "parent = None, follows_from = [a, b], err(Debug), ret(Display, level = 2)",
    "\"name\", level = Level::WARN, fields(a.b.c, %d, ?e = f(g))",
    "ret(level = \"trace\"), err(level = 1, Display), foo, 1, : bar",
    "fields(self.x = self.y, r#type = 2), skip(r#a, b)",
};

void collect_fns(const Elements& elems, std::vector<const Node*>& out);

void collect_fns(const Node& node, std::vector<const Node*>& out) {
  if (node.is(NodeKind::ItemFn)) out.push_back(&node);
  collect_fns(node.elems, out);
}

void collect_fns(const Elements& elems, std::vector<const Node*>& out) {
  for (const Element& e : elems) {
    if (e.is_node()) collect_fns(*e.node, out);
    if (e.is_group()) collect_fns(e.inner, out);
  }
}

// Splits a printed function into its `#[instrument(...)]` arguments (when it
// has that attribute, which is then left out) and the rest.
bool split_instrument(const TokenStream& fn, std::string& args, std::vector<TokenTree>& item) {
  bool found = false;
  const TokenStream& ts = fn;
  for (size_t i = 0; i < ts.size(); ++i) {
    const TokenTree* next = i + 1 < ts.size() ? &ts[i + 1] : nullptr;
    if (!found && ts[i].is_punct('#') && next && next->is_group(Delim::Bracket) && !next->stream().empty() &&
        next->stream()[0].is_ident("instrument")) {
      const TokenStream& attr = next->stream();
      args = attr.size() > 1 && attr[1].is_group(Delim::Paren) ? to_text(attr[1].stream()) : "";
      found = true;
      ++i;
      continue;
    }
    item.push_back(ts[i]);
  }
  return found;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT MAX DIR...\n");
    return 2;
  }
  fs::path out = argv[1];
  size_t max = std::strtoul(argv[2], nullptr, 10);
  for (const char* sub : {"text", "wire", "deep"}) fs::create_directories(out / sub);
  std::vector<std::pair<std::string, std::string>> found;  // arguments, item
  size_t turn = 0;
  for (int a = 3; a < argc; ++a) {
    if (!fs::exists(argv[a])) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(argv[a], fs::directory_options::skip_permission_denied))
      if (entry.is_regular_file() && entry.path().extension() == ".rs")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      SourceMap map;
      LexResult lexed = lex(buf.str(), map);
      if (!lexed.ok) continue;
      Node parsed(NodeKind::File);
      try {
        parsed = parse_all(lexed.stream, [](ParseStream& s) { return parse_file(s); });
      } catch (const ParseError&) {
        continue;
      }
      std::vector<const Node*> fns;
      collect_fns(parsed, fns);
      for (const Node* fn : fns) {
        std::string args;
        std::vector<TokenTree> item;
        if (!split_instrument(to_tokens(*fn), args, item)) args = kArgs[turn++ % (sizeof(kArgs) / sizeof(kArgs[0]))];
        std::string item_text = to_text(TokenStream(item));
        if (item_text.size() <= 60000) found.emplace_back(args, item_text);
      }
    }
  }
  size_t stride = max == 0 ? 1 : (found.size() + max - 1) / max;
  size_t seeds = 0;
  for (size_t i = 0; i < found.size(); i += std::max<size_t>(stride, 1)) {
    const auto& [args, item_text] = found[i];
    std::string name = std::to_string(seeds++);
    write_file(out / "text" / name, args + "\n" + item_text);
    SourceMap m;
    LexResult la = lex(args, m), li = lex(item_text, m);
    if (la.ok && li.ok) {
      std::vector<uint8_t> wire = wire::encode_input(static_cast<uint32_t>(m.size()), la.stream, li.stream);
      write_file(out / "wire" / name, std::string(wire.begin(), wire.end()));
    }
  }
  // Recipes (see deep_fuzz.cpp): every slot with a first construct nested
  // 2048 times (32 at scale 64) and a second repeated 40 times, in the small
  // class; every third of them in the class that nests past the depth guard
  // too, and the first of each slot in the longest class. For the long names
  // and lists these are a few lengths.
  size_t recipes = 0;
  for (int slot = 0; slot < 10; ++slot) {
    for (int construct = 0; construct < 40; construct += 3) {
      std::string r = {char(slot), char(construct), 32, 0, 5, char(construct + 1), 40, 0, 0};
      write_file(out / "deep" / std::to_string(recipes++), r);
      if (construct % 9 == 0) write_file(out / "deep" / std::to_string(recipes++), in_class(r, fuzz::kPastGuardBudget));
      if (construct == 0) write_file(out / "deep" / std::to_string(recipes++), in_class(r, fuzz::kLongestBudget));
    }
  }
  std::printf("fuzz_seeds: %zu functions, %zu recipes\n", seeds, recipes);
  return 0;
}
