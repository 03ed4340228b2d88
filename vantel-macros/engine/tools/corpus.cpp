// vantel-corpus DIR...: checks the grammar against real sources. Every `.rs`
// file below the directories is lexed and parsed as a file (inner attributes,
// then items). Every function item with a body, at any depth (free functions,
// methods, functions in modules and in function bodies), is printed to tokens
// and parsed again on its own as a complete function item; the re-parsed
// function must print back the same tokens, each with its input span and origin.
// Exits 0 when at least 99.9% of the functions parse and all of those print back
// identical.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/grammar.h"
#include "syntax/lexer.h"

namespace fs = std::filesystem;
using namespace vantel;

namespace {

struct Stats {
  size_t files = 0;
  size_t lex_failed = 0;
  size_t parse_failed = 0;
  size_t functions = 0;  // N: functions found in files that parse
  size_t parsed = 0;     // P
  size_t identical = 0;  // I
  std::vector<std::string> file_failures;
  std::vector<std::string> fn_failures;
};

std::string where(const std::string& file, const SourceMap& map, SpanId span) {
  SourcePos p = map.pos(span);
  return file + ":" + std::to_string(p.line);
}

// Function items with a brace body, in source order, at any depth.
void collect_fns(const Elements& elems, std::vector<const Node*>& out);

void collect_fns(const Node& node, std::vector<const Node*>& out) {
  if (node.is(NodeKind::ItemFn) && node.child(Role::Block)) out.push_back(&node);
  collect_fns(node.elems, out);
}

void collect_fns(const Elements& elems, std::vector<const Node*>& out) {
  for (const Element& e : elems) {
    if (e.is_node()) collect_fns(*e.node, out);
    if (e.is_group()) collect_fns(e.inner, out);
  }
}

// Leaves and group delimiters in order, for the span/origin comparison.
struct Flat {
  const TokenTree* tree;
  SpanId span;
};

void flatten(const TokenStream& s, std::vector<Flat>& out) {
  for (const TokenTree& t : s) {
    if (t.is_group()) {
      out.push_back({&t, t.group->open});
      flatten(t.stream(), out);
      out.push_back({&t, t.group->close});
    } else {
      out.push_back({&t, t.span});
    }
  }
}

// Empty when `b` has the same tokens as `a`, every one with the same span and
// origin; otherwise what differs.
std::string compare(const TokenStream& a, const TokenStream& b) {
  if (!same_tokens(a, b)) return "printed tokens differ";
  std::vector<Flat> fa, fb;
  flatten(a, fa);
  flatten(b, fb);
  if (fa.size() != fb.size()) return "printed token count differs";
  for (size_t i = 0; i < fa.size(); ++i) {
    if (fa[i].span != fb[i].span) return "token " + std::to_string(i) + " has another span";
    if (fa[i].tree->origin != fb[i].tree->origin) return "token " + std::to_string(i) + " has another origin";
  }
  return "";
}

std::string fn_name(const Node& fn) {
  const Node* sig = fn.child(Role::Sig);
  const TokenTree* name = sig ? sig->ident() : nullptr;
  return name ? name->text : "?";
}

void check_file(const fs::path& path, Stats& st) {
  ++st.files;
  const std::string file = path.string();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string source = buf.str();

  SourceMap map;
  LexResult lexed = lex(source, map);
  if (!lexed.ok) {
    ++st.lex_failed;
    st.file_failures.push_back(file + ":" + std::to_string(lexed.error_pos.line) + ": lex: " +
                               (lexed.error.empty() ? "?" : lexed.error.first().message));
    return;
  }
  Node parsed_file(NodeKind::File);
  try {
    parsed_file = parse_all(lexed.stream, [](ParseStream& s) { return parse_file(s); });
  } catch (const ParseError& e) {
    ++st.parse_failed;
    st.file_failures.push_back(where(file, map, e.error.first().span) + ": parse: " + e.error.first().message);
    return;
  }

  std::vector<const Node*> fns;
  collect_fns(parsed_file, fns);
  for (const Node* fn : fns) {
    ++st.functions;
    TokenStream tokens = to_tokens(*fn);
    std::string at = where(file, map, fn->span()) + ": fn " + fn_name(*fn) + ": ";
    try {
      Node again = parse_all(tokens, [](ParseStream& s) { return parse_item_fn(s); });
      ++st.parsed;
      std::string diff = compare(tokens, to_tokens(again));
      if (diff.empty())
        ++st.identical;
      else
        st.fn_failures.push_back(at + diff);
    } catch (const ParseError& e) {
      st.fn_failures.push_back(where(file, map, e.error.first().span) + ": fn " + fn_name(*fn) + ": " +
                               e.error.first().message);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantel-corpus DIR...\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    fs::path root(argv[i]);
    if (fs::is_regular_file(root, ec)) {
      files.push_back(root);
      continue;
    }
    if (!fs::is_directory(root, ec)) {
      std::fprintf(stderr, "vantel-corpus: not a directory: %s\n", argv[i]);
      return 2;
    }
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().extension() == ".rs") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());

  Stats st;
  for (const fs::path& f : files) {
    try {
      check_file(f, st);
    } catch (const std::exception& e) {
      ++st.parse_failed;
      st.file_failures.push_back(f.string() + ": internal error: " + e.what());
    }
  }

  for (const std::string& f : st.file_failures) std::printf("file failure: %s\n", f.c_str());
  for (const std::string& f : st.fn_failures) std::printf("function failure: %s\n", f.c_str());
  std::printf("files: %zu read, %zu failed to lex, %zu failed to parse\n", st.files, st.lex_failed,
              st.parse_failed);
  std::printf("corpus: %zu/%zu functions parsed, %zu/%zu printed back identical\n", st.parsed, st.functions,
              st.identical, st.parsed);
  // Success: at least 99.9% of the functions parse and every parsed one prints
  // back identical. File-level failures are listed above but do not fail the run.
  bool ok = st.parsed * 1000 >= st.functions * 999 && st.identical == st.parsed;
  return ok ? 0 : 1;
}
