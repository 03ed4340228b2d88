// Whatever tokens the compiler hands over, an expansion ends in an answer:
// well-formed input never yields an internal error, only an expansion or
// compile errors. Each case deletes one token tree, or inserts one, at any
// depth of a real attribute and function and runs the whole engine through
// its C ABI.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "abi/abi.h"
#include "abi/wire.h"
#include "support/test_support.h"

namespace vantel {
namespace {

// The stream with one edit at the `target`-th token tree in preorder: that
// tree removed (`insert` null), or `insert` placed before it. `seen` counts
// the trees passed so far.
TokenStream edited(const TokenStream& stream, size_t target, const TokenTree* insert, size_t& seen) {
  std::vector<TokenTree> out;
  for (const TokenTree& t : stream) {
    bool here = seen++ == target;
    if (here && insert) out.push_back(*insert);
    if (here && !insert) continue;
    if (t.is_group()) {
      TokenTree copy = t;
      GroupData group = *t.group;
      group.stream = edited(t.stream(), target, insert, seen);
      copy.group = GroupRef::make(std::move(group));
      out.push_back(copy);
    } else {
      out.push_back(t);
    }
  }
  return TokenStream(std::move(out));
}

TokenStream without_tree(const TokenStream& stream, size_t target) {
  size_t seen = 0;
  return edited(stream, target, nullptr, seen);
}

TokenStream with_tree(const TokenStream& stream, const TokenTree& extra, size_t target) {
  size_t seen = 0;
  return edited(stream, target, &extra, seen);
}

size_t count_trees(const TokenStream& stream) {
  size_t n = 0;
  for (const TokenTree& t : stream) n += 1 + (t.is_group() ? count_trees(t.stream()) : 0);
  return n;
}

// One expansion through the C ABI: its code, and its answer (on success) or
// its message.
struct Answer {
  int32_t code;
  std::vector<uint8_t> bytes;
};

Answer call(const std::vector<uint8_t>& input) {
  uint8_t* out = nullptr;
  size_t out_len = 0;
  int32_t code = vantel_expand(input.data(), input.size(), &out, &out_len);
  Answer a{code, std::vector<uint8_t>(out, out + (out ? out_len : 0))};
  vantel_free(out, out_len);
  return a;
}

std::vector<uint8_t> answer(const std::vector<uint8_t>& input) {
  Answer a = call(input);
  return a.code == VANTEL_OK ? a.bytes : std::vector<uint8_t>();
}

// Runs the engine on the two streams; returns the ABI's code and its message.
std::pair<int32_t, std::string> expand(uint32_t span_count, const TokenStream& args, const TokenStream& item) {
  Answer a = call(wire::encode_input(span_count, args, item));
  std::string message = a.code == VANTEL_OK ? "" : std::string(a.bytes.begin(), a.bytes.end());
  return {a.code, message};
}

struct Source {
  const char* args;
  const char* item;
};

const Source kSources[] = {
    {R"(level = "debug", name = "load", skip(b), fields(x.y = %a, ?z, e = ::vantel::field::Empty), err(Debug), ret(level = 2))",
     R"(#[inline] pub(crate) async unsafe fn load<'a, T: Clone + 'a, const N: usize>(a: &'a T, (b, c): (u8, [u8; N]), mut d: impl Fn(u8) -> u8) -> Result<Vec<T>, Box<dyn std::error::Error + Send>> where T: std::fmt::Debug {
         #![allow(unused)]
         let v: Vec<T> = (0..N).map(|i| a.clone()).collect::<Vec<_>>();
         if let Some(x) = v.first() { return Ok(v); } else if b > 2 && c[0] == 1 { loop { break; } }
         match d(b) { 0 => Err("zero".into()), n @ 1..=9 => Ok(vec![]), _ => { let s = S { a: 1, ..S::default() }; Ok(vec![]) } }
       })"},
    {R"(target = "t", parent = None, follows_from = [&x], skip_all, foo = 3)",
     R"(fn f(&mut self, x: &Span) -> Pin<Box<dyn Future<Output = u8> + Send + '_>> {
         let y = async move { g(x).await? };
         Box::pin(async move { if self.ok { 1 } else { 2 } })
       })"},
    {R"(err, ret)",
     R"(fn f(&self, x: u8) -> Pin<Box<dyn Future<Output = Result<u8, E>>>> {
         async fn __f(_self: &Foo, x: u8) -> Result<u8, E> { Ok(x) }
         Box::pin(__f(self, x))
       })"},
};

TEST(Robustness, DamagedInputNeverCausesAnInternalError) {
  for (const Source& src : kSources) {
    SourceMap map;
    TokenStream args = lex_or_throw(src.args, map);
    TokenStream item = lex_or_throw(src.item, map);
    uint32_t spans = static_cast<uint32_t>(map.size());

    auto [code, message] = expand(spans, args, item);
    ASSERT_EQ(code, VANTEL_OK) << message << "\nfor: " << src.item;

    size_t item_trees = count_trees(item);
    for (size_t i = 0; i < item_trees; ++i) {
      TokenStream damaged = without_tree(item, i);
      auto [c, m] = expand(spans, args, damaged);
      EXPECT_EQ(c, VANTEL_OK) << m << "\nitem without tree " << i << ": " << to_text(damaged);
    }
    const TokenTree extras[] = {
        TokenTree::make_ident("fn", kCallSite),     TokenTree::make_ident("self", kCallSite),
        TokenTree::make_punct(';', Spacing::Alone, kCallSite), TokenTree::make_punct('=', Spacing::Alone, kCallSite),
        TokenTree::make_literal("1", kCallSite),
        TokenTree::make_group(Delim::Paren, TokenStream(), kCallSite, kCallSite, kCallSite),
        TokenTree::make_group(Delim::None, TokenStream({TokenTree::make_ident("x", kCallSite)}), kCallSite,
                              kCallSite, kCallSite),
    };
    for (const TokenTree& extra : extras) {
      for (size_t i = 0; i < item_trees; ++i) {
        TokenStream changed = with_tree(item, extra, i);
        auto [c, m] = expand(spans, args, changed);
        EXPECT_EQ(c, VANTEL_OK) << m << "\nitem with " << to_text(extra) << " before tree " << i;
      }
    }
    size_t arg_trees = count_trees(args);
    for (size_t i = 0; i < arg_trees; ++i) {
      TokenStream damaged = without_tree(args, i);
      auto [c, m] = expand(spans, damaged, item);
      EXPECT_EQ(c, VANTEL_OK) << m << "\nargs without tree " << i << ": " << to_text(damaged);
    }
  }
}

// The compiler may expand on several threads: expansions running at the same
// time give the answers they give alone.
TEST(Robustness, ConcurrentExpansionsAgree) {
  std::vector<std::vector<uint8_t>> inputs, expected;
  for (const Source& src : kSources) {
    SourceMap map;
    TokenStream args = lex_or_throw(src.args, map);
    TokenStream item = lex_or_throw(src.item, map);
    inputs.push_back(wire::encode_input(static_cast<uint32_t>(map.size()), args, item));
    expected.push_back(answer(inputs.back()));
    ASSERT_FALSE(expected.back().empty());
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        size_t i = (t + static_cast<size_t>(round)) % inputs.size();
        if (answer(inputs[i]) != expected[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A caller with little stack left (the compiler may call from a small or
// borrowed stack) still gets the deepest parse the depth guard allows.
TEST(Robustness, DeepInputOnASmallCallerStack) {
  std::string body;
  for (int i = 0; i < 1500; ++i) body += "{ ";
  body += "1";
  for (int i = 0; i < 1500; ++i) body += " }";
  SourceMap map;
  TokenStream args = lex_or_throw("", map);
  TokenStream item = lex_or_throw("fn deep() -> u8 { " + body + " }", map);
  struct Job {
    std::vector<uint8_t> input;
    int32_t code = -1;
    std::string message;
  } job;
  job.input = wire::encode_input(static_cast<uint32_t>(map.size()), args, item);

  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    uint8_t* out = nullptr;
    size_t out_len = 0;
    j->code = vantel_expand(j->input.data(), j->input.size(), &out, &out_len);
    if (j->code != VANTEL_OK && out) j->message.assign(reinterpret_cast<char*>(out), out_len);
    vantel_free(out, out_len);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.code, VANTEL_OK) << job.message;
}

// The stack an expansion needs, measured: each input nests one construct as
// deep as the depth guard allows (and past it), and runs through the C ABI on
// a thread whose stack is painted beforehand; the lowest byte no longer
// holding the paint is the deepest the expansion went. The deepest of all must
// fit the budget by which the engine decides whether the caller's stack will do.
struct Nesting {
  const char* before;  // the item up to the nested text
  const char* open;
  const char* core;
  const char* close;
  const char* after;
};

const Nesting kNestings[] = {
    {"fn f() { ", "(", "x", ")", " }"},
    {"fn f() { ", "[", "x", "]", " }"},
    {"fn f() { ", "{ ", "x", " }", " }"},
    {"fn f() { ", "f(", "x", ")", " }"},
    {"fn f() { ", "x[", "0", "]", " }"},
    {"fn f() { ", "(1, ", "x", ")", " }"},
    {"fn f() { ", "S { a: ", "x", " }", " }"},
    {"fn f() { ", "if a { ", "x", " }", " }"},
    {"fn f() { ", "match x { _ => ", "x", " }", " }"},
    {"fn f() { ", "loop { ", "x", " }", " }"},
    {"fn f() { ", "async move { ", "x", " }", " }"},
    {"fn f() { ", "unsafe { ", "x", " }", " }"},
    {"fn f() { ", "|a| ", "x", "", " }"},
    {"fn f() { ", "- ", "x", "", " }"},
    {"fn f() { ", "& ", "x", "", " }"},
    {"fn f() { ", "a = ", "x", "", " }"},
    {"fn f() { ", "return ", "x", "", " }"},
    {"fn f() { ", "..", "x", "", " }"},
    {"fn f() { ", "", "x", ".f()", " }"},
    {"fn f() { ", "", "x", "?", " }"},
    {"fn f() { ", "", "x", " as u8", " }"},
    {"fn f() { ", "let a = { ", "x", " };", " }"},
    {"fn f() -> ", "A<", "u8", ">", " {}"},
    {"fn f() -> ", "&", "u8", "", " {}"},
    {"fn f() -> ", "[", "u8", "]", " {}"},
    {"fn f() -> ", "(", "u8", ",)", " {}"},
    {"fn f() -> ", "fn() -> ", "u8", "", " {}"},
    {"fn f() -> ", "impl Fn() -> ", "u8", "", " {}"},
    {"fn f() -> ", "Box<dyn Fn() -> ", "u8", ">", " {}"},
    {"fn f() -> ", "<", "u8", " as Tr>::X", " {}"},
    {"fn f() -> ", "A<Item<T> = ", "u8", ">", " {}"},
    {"fn f(", "(", "a", ")", ": u8) {}"},
    {"fn f(", "[", "a", "]", ": u8) {}"},
    {"fn f(", "&", "a", "", ": u8) {}"},
    {"fn f(", "S(", "a", ")", ": u8) {}"},
    {"fn f(", "S { a: ", "a", " }", ": u8) {}"},
    {"fn f(", "a @ ", "a", "", ": u8) {}"},
    {"fn f() { ", "mod m { ", "", " }", " }"},
    {"fn f() { ", "fn g() { ", "", " }", " }"},
    {"fn f() { ", "impl S { fn h() { ", "", " } }", " }"},
    {"fn f<", "T: A<", "u8", ">", ">() {}"},
    {"fn f<", "T: for<'a> A<", "u8", ">", ">() {}"},
    {"fn f() where ", "T: A<", "u8", ">", " {}"},
    {"fn f() -> ", "A<T: B<", "u8", ">>", " {}"},
    {"fn f() -> Pin<Box<dyn Future<Output = u8>>> { Box::pin(async move { ", "(", "x", ")", " }) }"},
};

std::string nested(const Nesting& n, int depth) {
  std::string text = n.before;
  for (int i = 0; i < depth; ++i) text += n.open;
  text += n.core;
  for (int i = 0; i < depth; ++i) text += n.close;
  return text + n.after;
}

constexpr unsigned char kPaint = 0xA5;

struct Probe {
  const std::vector<uint8_t>* input = nullptr;
  size_t room = 0;  // stack_left() where the expansion was called
  int32_t code = -1;
};

void* probe_expansion(void* arg) {
  Probe* p = static_cast<Probe*>(arg);
  p->room = abi::stack_left();
  uint8_t* out = nullptr;
  size_t out_len = 0;
  p->code = vantel_expand(p->input->data(), p->input->size(), &out, &out_len);
  vantel_free(out, out_len);
  return nullptr;
}

// Bytes at the low end of `stack` that still hold the paint, found page by
// page (a byte loop is slow under sanitizers) and then byte by byte.
size_t untouched_bottom(const unsigned char* stack, size_t size) {
  static const std::vector<unsigned char> page(4096, kPaint);
  size_t at = 0;
  while (at + page.size() <= size && std::memcmp(stack + at, page.data(), page.size()) == 0) at += page.size();
  while (at < size && stack[at] == kPaint) ++at;
  return at;
}

TEST(Robustness, DeepestExpansionFitsTheStackBudget) {
  // A stack beyond the budget, so that the expansion runs on it.
  const size_t size = 2 * abi::kDeepestParseStack;
  void* memory = nullptr;
  ASSERT_EQ(posix_memalign(&memory, 1 << 16, size), 0);
  unsigned char* stack = static_cast<unsigned char*>(memory);
  std::memset(stack, kPaint, size);

  size_t deepest = 0;
  std::string deepest_case;
  for (const Nesting& n : kNestings) {
    // At the guard's limit and past it; groups stop below the lexer's limit.
    int groups_per_level = 0;
    for (const char* c = n.open; *c; ++c) groups_per_level += *c == '(' || *c == '[' || *c == '{';
    // Constructs without groups nest without the lexer's limit.
    for (int depth : {1995, 2040, 50000}) {
      if (depth > 2040 && groups_per_level > 0) continue;
      if (groups_per_level > 1) depth /= groups_per_level;
      SourceMap map;
      TokenStream args = lex_or_throw(depth == 1995 ? "fields(x = ((((x)))))" : "", map);
      TokenStream item = lex_or_throw(nested(n, depth), map);
      std::vector<uint8_t> input = wire::encode_input(static_cast<uint32_t>(map.size()), args, item);
      Probe probe;
      probe.input = &input;
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstack(&attr, stack, size), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, &probe_expansion, &probe), 0);
      pthread_join(thread, nullptr);
      pthread_attr_destroy(&attr);

      size_t untouched = untouched_bottom(stack, size);
      size_t used = size - untouched;
      std::memset(stack + untouched, kPaint, used);

      std::string name = std::string(n.before) + n.open + "... x" + std::to_string(depth);
      EXPECT_EQ(probe.code, VANTEL_OK) << name;
      // The expansion ran on the painted stack, not on a thread of its own.
      ASSERT_GE(probe.room, abi::kDeepestParseStack) << name;
      EXPECT_LE(used, abi::kDeepestParseStack) << name;
      if (used > deepest) deepest = used, deepest_case = name;
    }
  }
  std::free(memory);
  // The budget follows the need: far above it, it would only hide a change.
  EXPECT_GE(3 * deepest, abi::kDeepestParseStack) << "the stack budget is far above the measured need";
  std::printf("deepest expansion: %zu KiB of stack (%s); budget %zu KiB, own thread %zu KiB (%.1fx)\n",
              deepest >> 10, deepest_case.c_str(), abi::kDeepestParseStack >> 10, abi::kExpansionThreadStack >> 10,
              static_cast<double>(abi::kExpansionThreadStack) / static_cast<double>(deepest));
}

}  // namespace
}  // namespace vantel
