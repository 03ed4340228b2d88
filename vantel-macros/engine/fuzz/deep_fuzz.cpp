// Deep and long inputs. The fuzzer's bytes are a recipe, not the text: which
// slot of an instrumented function the generated text fills (a type, an
// expression, a pattern, statements, generic parameters, the arguments), then
// layers of four bytes (construct, count, scale, nested or repeated), each
// either nested `count` times around what follows or repeated `count` times. So a few bytes make nesting far
// past the depth guard, long token streams, long names and long lists. Every
// expansion runs from a thread with a small stack, as the compiler may call.
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Generated text stays below this many constructs in all, so that a run is
// bounded by the input's recipe, not by its luck.
constexpr size_t kMaxPieces = 70000;

struct Recipe {
  std::string args;
  std::string item;
};

// Reads layers from `data` and builds the text they describe around `core`.
std::string build(const uint8_t* data, size_t size, size_t& at, const Construct* table, size_t table_size,
                  const std::string& core) {
  std::string open, close;
  size_t pieces = 0;
  while (at + 4 <= size && pieces < kMaxPieces) {
    const Construct& c = table[data[at] % table_size];
    // Up to 127 times a scale of 1, 8, 64 or 512: most layers stay small and
    // quick, the larger scales reach past every guard and make long streams.
    size_t scale = size_t{1} << (3 * ((data[at + 3] >> 1) & 3));
    size_t count = std::min((size_t{data[at + 1]} & 0x7f) * scale + data[at + 2] % scale, kMaxPieces - pieces);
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

Recipe recipe(const uint8_t* data, size_t size) {
  Recipe r;
  if (size < 2) return r;
  uint8_t kind = data[0];
  size_t at = 1;
  if (kind % 10 == 8) {
    // Long names: an identifier, a string literal and a lifetime of N characters.
    size_t n = size_t{data[1]} * (size >= 3 && (data[2] & 1) ? 1500 : 10);
    std::string name(n + 1, 'a');
    r.item = "fn " + name + "<'" + name + ">() { let s = \"" + std::string(n, 'x') + "\"; " + name + " }";
    r.args = "name = \"" + std::string(n, 'n') + "\"";
    return r;
  }
  if (kind % 10 == 9) {
    size_t n = size_t{data[1]} * (size >= 3 && (data[2] & 1) ? 100 : 1);
    return long_lists(n, size >= 4 ? data[3] : 7);
  }
  if (kind % 10 == 7) {
    r.args = build(data, size, at, kArgs, sizeof(kArgs) / sizeof(kArgs[0]), "x");
    r.item = "fn f(a: u8) {}";
    return r;
  }
  const Slot& slot = kSlots[(kind % 10) % (sizeof(kSlots) / sizeof(kSlots[0]))];
  r.item = slot.before + build(data, size, at, slot.constructs, slot.count, slot.core) + slot.after;
  return r;
}

// The small stack makes the calls only; the answers are checked on the
// fuzzer's own stack, since the checks build and destroy deep trees too.
struct Job {
  const std::vector<uint8_t>* input;
  vantel::fuzz::Answers answers;
};

void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  job->answers = vantel::fuzz::expand_and_round_trip(*job->input);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantel;
  Recipe r = recipe(data, size);
  SourceMap map;
  LexResult args = lex(r.args, map);
  LexResult item = lex(r.item, map);
  if (!args.ok || !item.ok) return 0;  // too deep for the lexer: its error is tested elsewhere
  std::vector<uint8_t> input = wire::encode_input(static_cast<uint32_t>(map.size()), args.stream, item.stream);
  wire::Input in;
  std::string error;
  if (!wire::decode_input(input.data(), input.size(), in, error)) return 0;  // deeper than the wire allows

  // The calls the engine makes from here may not assume more stack than this.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  Job job{&input, {}};
  pthread_t thread;
  if (pthread_create(&thread, &attr, &run_job, &job) != 0) fuzz::finding("setup", "no thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  fuzz::check_answers(job.answers, in);
  return 0;
}
