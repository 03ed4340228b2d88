// vantel-corpus DIR...: checks the grammar against real sources. Every `.rs`
// file below the directories is lexed and parsed as a file (inner attributes,
// then items). Every function item with a body, at any depth (free functions,
// methods, functions in modules and in function bodies), is printed to tokens
// and parsed again on its own as a complete function item; the re-parsed
// function must print back the same tokens, each with its input span and origin.
// Exits 0 when at least 99.9% of the functions parse and all of those print back
// identical.
//
// With `--wrap SEED`, every function that printed back identical is checked a
// second time the way a declarative macro would hand it over: sub-trees of the
// kinds the compiler passes as fragments (blocks, lifetimes, literals, items,
// `let` statements, visibilities, attribute contents, paths, types, patterns,
// expressions) are wrapped in invisible groups, each with probability 1/4,
// drawn from a generator seeded with SEED and the function's place, so a run
// is reproducible. The wrapped function must parse and print back identical,
// every one of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/grammar.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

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
  size_t wrapped = 0;            // functions given at least one invisible group
  size_t groups = 0;             // invisible groups added
  size_t wrapped_parsed = 0;
  size_t wrapped_identical = 0;
  std::vector<std::string> file_failures;
  std::vector<std::string> fn_failures;
  std::vector<std::string> wrap_failures;
};

struct Options {
  bool wrap = false;
  uint64_t seed = 0;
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

// FNV-1a, so a function's generator depends only on the seed, its file and its place.
uint64_t mix(uint64_t h, std::string_view text) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

SpanId first_span_of(const std::vector<TokenTree>& trees) {
  return trees.empty() ? kCallSite : trees.front().error_span();
}

TokenTree invisible(std::vector<TokenTree> trees) {
  SpanId at = first_span_of(trees);
  return TokenTree::make_group(Delim::None, TokenStream(std::move(trees)), at, at, at);
}

// Prints a function with sub-trees wrapped in invisible groups where a
// declarative macro could have put a fragment of that kind.
class FragmentWrapper {
 public:
  explicit FragmentWrapper(uint64_t seed) : rng_(seed) {}

  TokenStream wrap(const Node& fn) {
    std::vector<TokenTree> out;
    emit_elems(fn, fn.elems, out);
    return TokenStream(std::move(out));
  }
  size_t groups() const { return groups_; }

 private:
  enum class Wrap { No, Whole, BeforeSemi };

  // The generator's raw output, not a distribution, which the standard leaves
  // to each library: the same seed wraps the same sub-trees everywhere.
  bool pick() {
    if (rng_() % 4 != 0) return false;
    ++groups_;
    return true;
  }

  // The bound being printed belongs to a trait object without `dyn` (2015
  // code), where a path fragment followed by `+` is no type.
  bool in_bare_trait_object() const {
    return ancestors_.size() >= 2 && ancestors_[ancestors_.size() - 2]->is(NodeKind::TypeTraitObject) &&
           !ancestors_[ancestors_.size() - 2]->has_keyword("dyn");
  }

  static bool is_struct_shorthand(const Node& parent) {
    return (parent.is(NodeKind::FieldValue) || parent.is(NodeKind::FieldPat)) && !parent.token(Role::Member);
  }

  // What kind of fragment `n` may arrive as, standing in `parent` with `role`.
  Wrap wrap_kind(const Node& n, const Node& parent, Role role) {
    switch (n.kind) {
      case NodeKind::Block:
      case NodeKind::Lifetime:
      case NodeKind::Visibility:
        return Wrap::Whole;
      case NodeKind::StmtLocal:
        return n.token(Role::Semi) ? Wrap::BeforeSemi : Wrap::No;
      case NodeKind::Path:
        // A path fragment where a path type, a trait bound or an impl's trait stands.
        if (parent.is(NodeKind::TypePath) && !parent.child(Role::QSelf)) return Wrap::Whole;
        if (parent.is(NodeKind::Bound) && parent.elems.front().is_node() && parent.elems.front().node == &n)
          return in_bare_trait_object() ? Wrap::No : Wrap::Whole;
        if (parent.is(NodeKind::ItemImpl) && role == Role::Path) return Wrap::Whole;
        // ... and where a tuple-struct or struct pattern names its type.
        if ((parent.is(NodeKind::PatTupleStruct) || parent.is(NodeKind::PatStruct)) && !parent.child(Role::QSelf))
          return Wrap::Whole;
        return Wrap::No;
      default:
        break;
    }
    switch (n.category()) {
      case NodeCategory::Item:
        return role == Role::Item ? Wrap::Whole : Wrap::No;
      case NodeCategory::Type:
        return Wrap::Whole;
      case NodeCategory::Pat:
        if (n.is(NodeKind::PatRest) || parent.is(NodeKind::PatRange) || is_struct_shorthand(parent)) return Wrap::No;
        return Wrap::Whole;
      case NodeCategory::Expr:
        // Not a `let` condition or `_`, not a const generic argument, no
        // expression in a pattern, no struct field shorthand.
        if (n.is(NodeKind::ExprLet) || n.is(NodeKind::ExprInfer)) return Wrap::No;
        // `else` takes `if` or a block, which is wrapped as a block.
        if (role == Role::Else) return Wrap::No;
        if (parent.is(NodeKind::GenericArgs) || parent.is(NodeKind::GenericParam) ||
            parent.is(NodeKind::AssocItemConstraint) || parent.category() == NodeCategory::Pat ||
            is_struct_shorthand(parent))
          return Wrap::No;
        return Wrap::Whole;
      default:
        return Wrap::No;
    }
  }

  void emit(const Node& n, const Node& parent, Role role, std::vector<TokenTree>& out) {
    std::vector<TokenTree> inner;
    ancestors_.push_back(&parent);
    emit_elems(n, n.elems, inner);
    Wrap kind = wrap_kind(n, parent, role);
    ancestors_.pop_back();
    if (kind == Wrap::Whole && !inner.empty() && pick()) {
      out.push_back(invisible(std::move(inner)));
      return;
    }
    if (kind == Wrap::BeforeSemi && inner.size() > 1 && pick()) {
      TokenTree semi = inner.back();
      inner.pop_back();
      out.push_back(invisible(std::move(inner)));
      out.push_back(semi);
      return;
    }
    out.insert(out.end(), inner.begin(), inner.end());
  }

  void emit_token(const Node& owner, const Element& e, std::vector<TokenTree>& out) {
    const TokenTree& t = e.token;
    if (e.role == Role::Lit && t.is_literal() && pick()) {
      out.push_back(invisible({t}));
      return;
    }
    // An attribute's contents as a `$m:meta` fragment: `#[⟦inline⟧]`.
    if (owner.is(NodeKind::Attribute) && e.role == Role::Tokens && t.is_group(Delim::Bracket) &&
        !t.stream().empty() && pick()) {
      const GroupData& d = *t.group;
      std::vector<TokenTree> meta(t.stream().begin(), t.stream().end());
      out.push_back(TokenTree::make_group(Delim::Bracket, TokenStream({invisible(std::move(meta))}), d.open, d.close,
                                          t.span));
      return;
    }
    out.push_back(t);
  }

  void emit_elems(const Node& owner, const Elements& elems, std::vector<TokenTree>& out) {
    for (const Element& e : elems) {
      switch (e.kind) {
        case Element::Kind::Token: emit_token(owner, e, out); break;
        case Element::Kind::Node: emit(*e.node, owner, e.role, out); break;
        case Element::Kind::Group: {
          std::vector<TokenTree> inner;
          emit_elems(owner, e.inner, inner);
          const GroupData& d = *e.token.group;
          out.push_back(TokenTree::make_group(d.delim, TokenStream(std::move(inner)), d.open, d.close, e.token.span));
          break;
        }
      }
    }
  }

  std::mt19937_64 rng_;
  size_t groups_ = 0;
  std::vector<const Node*> ancestors_;  // the nodes around the one being printed, outermost first
};

std::string fn_name(const Node& fn) {
  const Node* sig = fn.child(Role::Sig);
  const TokenTree* name = sig ? sig->ident() : nullptr;
  return name ? name->text.str() : "?";
}

// The function wrapped as a macro would hand it over must parse and print back
// exactly the wrapped tokens.
void check_wrapped(const Node& fn, const std::string& file, const SourceMap& map, size_t index,
                   const std::string& at, const Options& opt, Stats& st) {
  FragmentWrapper wrapper(mix(mix(opt.seed * 1099511628211ull, file), std::to_string(index)));
  TokenStream tokens = wrapper.wrap(fn);
  if (wrapper.groups() == 0) return;
  ++st.wrapped;
  st.groups += wrapper.groups();
  try {
    Node again = parse_all(tokens, [](ParseStream& s) { return parse_item_fn(s); });
    ++st.wrapped_parsed;
    std::string diff = compare(tokens, to_tokens(again));
    if (diff.empty())
      ++st.wrapped_identical;
    else
      st.wrap_failures.push_back(at + diff + ": " + to_text(tokens));
  } catch (const ParseError& e) {
    SourcePos p = map.pos(e.error.first().span);
    st.wrap_failures.push_back(at + e.error.first().message + " at " + std::to_string(p.line) + ":" +
                               std::to_string(p.column) + ": " + to_text(tokens));
  }
}

void check_file(const fs::path& path, const Options& opt, Stats& st) {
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
  for (size_t index = 0; index < fns.size(); ++index) {
    const Node* fn = fns[index];
    ++st.functions;
    TokenStream tokens = to_tokens(*fn);
    std::string at = where(file, map, fn->span()) + ": fn " + fn_name(*fn) + ": ";
    try {
      Node again = parse_all(tokens, [](ParseStream& s) { return parse_item_fn(s); });
      ++st.parsed;
      std::string diff = compare(tokens, to_tokens(again));
      if (diff.empty()) {
        ++st.identical;
        if (opt.wrap) check_wrapped(*fn, file, map, index, at, opt, st);
      } else {
        st.fn_failures.push_back(at + diff);
      }
    } catch (const ParseError& e) {
      st.fn_failures.push_back(where(file, map, e.error.first().span) + ": fn " + fn_name(*fn) + ": " +
                               e.error.first().message);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--wrap") {
    char* end = nullptr;
    opt.seed = std::strtoull(argv[2], &end, 10);
    if (!end || *end) {
      std::fprintf(stderr, "vantel-corpus: --wrap needs a number, got %s\n", argv[2]);
      return 2;
    }
    opt.wrap = true;
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: vantel-corpus [--wrap SEED] DIR...\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = first; i < argc; ++i) {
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
  auto started = std::chrono::steady_clock::now();
  for (const fs::path& f : files) {
    try {
      check_file(f, opt, st);
    } catch (const std::exception& e) {
      ++st.parse_failed;
      st.file_failures.push_back(f.string() + ": internal error: " + e.what());
    }
  }

  for (const std::string& f : st.file_failures) std::printf("file failure: %s\n", f.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const std::string& f : st.fn_failures) std::printf("function failure: %s\n", f.c_str());
  for (const std::string& f : st.wrap_failures) std::printf("wrapped function failure: %s\n", f.c_str());
  std::printf("files: %zu read, %zu failed to lex, %zu failed to parse\n", st.files, st.lex_failed,
              st.parse_failed);
  std::printf("corpus: %zu/%zu functions parsed, %zu/%zu printed back identical\n", st.parsed, st.functions,
              st.identical, st.parsed);
  // Success: at least 99.9% of the functions parse and every parsed one prints
  // back identical. File-level failures are listed above but do not fail the run.
  bool ok = st.parsed * 1000 >= st.functions * 999 && st.identical == st.parsed;
  if (opt.wrap) {
    std::printf("fragments (seed %llu): %zu/%zu wrapped functions parsed, %zu/%zu printed back identical "
                "(%zu invisible groups)\n",
                static_cast<unsigned long long>(opt.seed), st.wrapped_parsed, st.wrapped, st.wrapped_identical,
                st.wrapped, st.groups);
    // Every wrapped function must parse and print back identical.
    ok = ok && st.wrapped_identical == st.wrapped;
  }
  std::printf("time: %.2f s\n", seconds);
  return ok ? 0 : 1;
}
