// Deep and long inputs. The fuzzer's bytes are a recipe, not the text: which
// slot of an instrumented function the generated text fills (a type, an
// expression, a pattern, statements, generic parameters, the arguments), then
// layers of four bytes (construct, count, scale, nested or repeated), each
// either nested `count` times around what follows or repeated `count` times.
// So a few bytes make nesting far past the depth guard, long token streams,
// long names and long lists.
//
// Under the sanitizers an expansion costs about a millisecond and each level
// of nesting some 20 us more, so an input nested past the depth guard takes a
// hundred milliseconds and the longest ones seconds. Most inputs therefore get
// a small budget of constructs, which explores how they combine; a hash of
// the input gives one in 256 the budget to nest far past the guard and one in
// 4096 the budget for the longest streams (in ten million runs, some 40,000
// and 2,400; the seeds include both). One input in 16 runs from a thread with a small stack, as the
// compiler may call, so that the engine expands on a thread of its own; the
// rest run on one thread with room, where it expands in place.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/deep_recipe.h"
#include "fuzz/fuzz_support.h"
#include "syntax/lexer.h"

namespace {

struct Construct {
  const char* open;
  const char* close;
};

// Constructs by slot; each wraps (when nested) or follows (when repeated) the
// text that goes on.
const Construct kExpr[] = {
    {"(", ")"},          {"[", "]"},           {"{ ", " }"},          {"f(", ")"},        {"if a { ", " }"},
    {"|a| ", ""},        {"- ", ""},           {"!", ""},             {"& ", ""},         {"*", ""},
    {"a = ", ""},        {"return ", ""},      {"match x { _ => ", " }"}, {"loop { ", " }"}, {"async { ", " }"},
    {"unsafe { ", " }"}, {"a.b(", ")"},        {"x[", "]"},           {"S { a: ", " }"},  {"(1, ", ")"},
    {"a + ", ""},        {"", ".f()"},         {"", "?"},             {"", " as u8"},     {"", ".0"},
    {"[", "; 3]"},       {"while a { ", " }"}, {"for x in y { ", " }"}, {"break 'a ", ""}, {"..", ""},
    {"move || ", ""},    {"m!(", ")"},         {"a::<", ">()"},       {"x.await + ", ""}, {"'l: loop { ", " }"},
};
const Construct kType[] = {
    {"A<", ">"},           {"&", ""},             {"&'a mut ", ""},        {"*const ", ""},     {"[", "]"},
    {"[", "; 1]"},         {"(", ",)"},           {"fn(", ") -> u8"},      {"Box<dyn Fn() -> ", ">"},
    {"impl Iterator<Item = ", ">"}, {"<", " as Tr>::X"}, {"A<Item<T> = ", ">"}, {"A<B = ", ">"},
    {"dyn A<", "> + Send"}, {"(", ")"},           {"A<'a, ", ">"},         {"a::b::C<", ">::D"},
};
const Construct kPat[] = {
    {"(", ")"}, {"[", "]"}, {"&", ""}, {"&mut ", ""}, {"S(", ")"}, {"S { a: ", " }"}, {"a @ ", ""},
    {"(a, ", ")"}, {"A | ", ""}, {"ref mut a @ (", ")"}, {"[a, .., ", "]"},
};
const Construct kStmt[] = {
    {"mod m { ", " }"}, {"fn g() { ", " }"}, {"impl S { fn h() { ", " } }"}, {"let x = { ", " };"},
    {"#[a] ", ""},      {"x; ", ""},         {"trait T { fn t() { ", " } }"}, {"const C: u8 = { ", " };"},
    {"unsafe { ", " }"}, {"struct S { a: [u8; { ", " }] }"},
};
const Construct kGeneric[] = {
    {"T: A<", ">"}, {"'a, ", ""}, {"const N: usize, ", ""}, {"T: Fn(", ")"}, {"T: for<'a> A<", ">"},
};
const Construct kArgs[] = {
    {"fields(x = ", ")"}, {"parent = (", ")"}, {"a, ", ""}, {": ", ""}, {"fields(a", ")"},
    {"skip(a", ")"}, {"ret(", ")"}, {"err, ", ""}, {"fields(x = [", "])"},
};

struct Slot {
  const Construct* constructs;
  size_t count;
  const char* core;
  const char* before;  // the item up to the generated text
  const char* after;
};

#define SLOT(table, core, before, after) {table, sizeof(table) / sizeof(table[0]), core, before, after}
const Slot kSlots[] = {
    SLOT(kExpr, "x", "fn f() { ", " }"),
    SLOT(kType, "u8", "fn f() -> ", " {}"),
    SLOT(kType, "u8", "fn f(a: ", ") {}"),
    SLOT(kPat, "a", "fn f(", ": u8) {}"),
    SLOT(kPat, "a", "fn f() { let ", " = 1; }"),
    SLOT(kStmt, "x", "async fn f() { ", " }"),
    SLOT(kGeneric, "T", "fn f<", ">() {}"),
    SLOT(kExpr, "x", "fn f() -> Pin<Box<dyn Future<Output = u8>>> { Box::pin(async move { ", " }) }"),
};
#undef SLOT

struct Recipe {
  std::string args;
  std::string item;
};

// Reads layers from `data` and builds the text they describe around `core`.
std::string build(const uint8_t* data, size_t size, size_t& at, const Construct* table, size_t table_size,
                  const std::string& core, size_t budget) {
  std::string open, close;
  size_t pieces = 0;
  while (at + 4 <= size && pieces < budget) {
    const Construct& c = table[data[at] % table_size];
    // Up to 127 times a scale of 1, 8, 64 or 512: most layers stay small and
    // quick, the larger scales reach past every guard and make long streams.
    size_t scale = size_t{1} << (3 * ((data[at + 3] >> 1) & 3));
    size_t count = std::min((size_t{data[at + 1]} & 0x7f) * scale + data[at + 2] % scale, budget - pieces);
    bool nest = data[at + 3] & 1;
    at += 4;
    pieces += count;
    std::string o, cl;
    for (size_t i = 0; i < count; ++i) {
      if (nest) {
        o += c.open;
        cl += c.close;
      } else {
        o += c.open;
        o += core;
        o += c.close;
        o += ' ';
      }
    }
    open += o;
    close = cl + close;
  }
  return open + core + close;
}

// A long list of names: N parameters and a skip or fields list over them.
Recipe long_lists(size_t n, uint8_t shape) {
  Recipe r;
  std::string params, names;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "a" + std::to_string(i);
    params += name + ": u8, ";
    names += name + ", ";
  }
  if (shape & 1) r.args += "skip(" + names + "), ";
  if (shape & 2) r.args += "fields(" + names + "), ";
  if (shape & 4) {
    std::string values;
    for (size_t i = 0; i < n; ++i) values += "x" + std::to_string(i) + " = a" + std::to_string(i) + ", ";
    r.args += "fields(" + values + ")";
  }
  r.item = "fn f(" + params + ") {}";
  return r;
}

Recipe recipe(const uint8_t* data, size_t size, size_t budget) {
  Recipe r;
  if (size < 2) return r;
  uint8_t kind = data[0];
  size_t at = 1;
  if (kind % 10 == 8) {
    // Long names: an identifier, a string literal and a lifetime of N characters.
    size_t n = std::min(size_t{data[1]} * (size >= 3 && (data[2] & 1) ? 1500 : 10), budget * 8);
    std::string name(n + 1, 'a');
    r.item = "fn " + name + "<'" + name + ">() { let s = \"" + std::string(n, 'x') + "\"; " + name + " }";
    r.args = "name = \"" + std::string(n, 'n') + "\"";
    return r;
  }
  if (kind % 10 == 9) {
    size_t n = std::min(size_t{data[1]} * (size >= 3 && (data[2] & 1) ? 100 : 1), budget / 2);
    return long_lists(n, size >= 4 ? data[3] : 7);
  }
  if (kind % 10 == 7) {
    r.args = build(data, size, at, kArgs, sizeof(kArgs) / sizeof(kArgs[0]), "x", budget);
    r.item = "fn f(a: u8) {}";
    return r;
  }
  const Slot& slot = kSlots[(kind % 10) % (sizeof(kSlots) / sizeof(kSlots[0]))];
  r.item = slot.before + build(data, size, at, slot.constructs, slot.count, slot.core, budget) + slot.after;
  return r;
}

// The stack of the thread that one input in 16 calls from.
constexpr size_t kSmallStack = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantel;
  uint64_t h = fuzz::recipe_hash(data, size);
  Recipe r = recipe(data, size, fuzz::budget_for(h));
  SourceMap map;
  LexResult args = lex(r.args, map);
  LexResult item = lex(r.item, map);
  if (!args.ok || !item.ok) return 0;  // too deep for the lexer: its error is tested elsewhere
  std::vector<uint8_t> input = wire::encode_input(static_cast<uint32_t>(map.size()), args.stream, item.stream);
  wire::Input in;
  std::string error;
  if (!wire::decode_input(input.data(), input.size(), in, error)) return 0;  // deeper than the wire allows

  // Only the calls run on the other thread; the answers are checked here,
  // since the checks build and destroy deep trees too.
  fuzz::Answers answers = fuzz::on_small_stack(h) ? fuzz::expand_and_round_trip_on_small_stack(input, kSmallStack)
                                                  : fuzz::expand_and_round_trip(input);
  fuzz::check_answers(answers, in);
  return 0;
}
