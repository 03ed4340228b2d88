// Whatever tokens the compiler hands over, an expansion ends in an answer:
// well-formed input never yields an internal error, only an expansion or
// compile errors. Each case deletes one token tree, or inserts one, at any
// depth of a real attribute and function and runs the whole engine through
// its C ABI.
#include <gtest/gtest.h>

#include <pthread.h>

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
      auto group = std::make_shared<GroupData>(*t.group);
      group->stream = edited(t.stream(), target, insert, seen);
      copy.group = std::move(group);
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

}  // namespace
}  // namespace vantel
