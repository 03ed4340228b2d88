// Detection and rewriting of functions that return the future of an async
// block, a boxed async block, or a boxed call of an inner `async fn`.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "attr/args.h"
#include "expand/async_trait.h"
#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::canon_with_spans;
using testing::lex_text;
using testing::parse_text;

// Parses the text as a single Rust function item. AsyncInfo::from_fn hands out pointers into this
// tree (DetectTest compares outer_fn with the address of the parsed node), so the returned Parsed
// must outlive an AsyncInfo taken from it. Names are not resolved, which is why the sources can
// mention Foo, Tr or BoxFut without declaring them.
testing::Parsed parse_fn(std::string_view source) {
  return parse_text(source, [](ParseStream& s) { return parse_item_fn(s); });
}

// Canonical text of Rust source, so expectations can be written as Rust.
std::string rust(std::string_view source) { return canon(lex_text(source).tokens); }

// Malformed arguments make the parser throw ParseError, which is not caught here and would end the
// running test. An unrecognised word such as `unknown_thing` does not throw: it is kept in the
// record as a warning, and one rewrite case depends on that.
InstrumentArgs args_of(std::string_view source) {
  return parse_instrument_args(lex_text(source).tokens);
}

// ---------------------------------------------------------------------------
// Detection

enum class Expect { None, Block, Boxed, Inner };

// One function and what detection must find in it. Rows with Expect::None leave both text pointers
// null, because the test returns before it reads them. Rows of the other three kinds must set
// `wrapped`, since it is passed to rust() as a string_view, which cannot be built from a null
// pointer.
struct DetectCase {
  const char* source;
  Expect expect;
  const char* self_type;  // canonical text of the self type; nullptr: none
  const char* wrapped;    // Rust text of the statement to replace (for recognised cases)
};

// Many recognised rows declare no return type, so they also pin down that detection does not need
// one. In `async {}; foo();` the last expression statement is `foo();`, so the earlier block is
// ignored. In `async { 1 }; let y = 2; struct S; m!();` none of the three later statements counts
// as one, so the block still decides.
const DetectCase kDetectCases[] = {
    // The outer function must not be async itself.
    {"async fn f() { Box::pin(async {}) }", Expect::None, nullptr, nullptr},
    {"async fn f() { async move {} }", Expect::None, nullptr, nullptr},
    // An async block as the last expression statement.
    {"fn f() -> impl Future<Output = ()> { async move { work().await } }", Expect::Block, nullptr,
     "async move { work().await }"},
    {"fn f() { let x = 1; async { x } }", Expect::Block, nullptr, "async { x }"},
    {"fn f() { async {}; }", Expect::Block, nullptr, "async {};"},
    // `let`s, items and macro statements after it are passed over.
    {"fn f() { async { 1 }; let y = 2; struct S; m!(); }", Expect::Block, nullptr, "async { 1 };"},
    // A boxed async block, by any path that ends in `Box::pin`.
    {"fn f(&self) -> Pin<Box<dyn Future<Output = ()> + Send + '_>> { Box::pin(async move { work().await }) }",
     Expect::Boxed, nullptr, "Box::pin(async move { work().await })"},
    {"fn f() { Box::pin(async move { 1 }); }", Expect::Boxed, nullptr, "Box::pin(async move { 1 });"},
    {"fn f() { Box::pin(async {}) }", Expect::Boxed, nullptr, "Box::pin(async {})"},
    {"fn f() { std::boxed::Box::pin(async {}) }", Expect::Boxed, nullptr, "std::boxed::Box::pin(async {})"},
    {"fn f() { ::std::boxed::Box::pin(async {}) }", Expect::Boxed, nullptr,
     "::std::boxed::Box::pin(async {})"},
    {"fn f() { Box::<_>::pin(async {}) }", Expect::Boxed, nullptr, "Box::<_>::pin(async {})"},
    {"fn f() { MyBox::pin(async {}) }", Expect::Boxed, nullptr, "MyBox::pin(async {})"},
    {"fn f() { Box::pin(async {}, extra) }", Expect::Boxed, nullptr, "Box::pin(async {}, extra)"},
    // Not a boxed async block.
    {"fn f() { Box::new(async {}) }", Expect::None, nullptr, nullptr},
    {"fn f() { Pin::new(Box::new(async {})) }", Expect::None, nullptr, nullptr},
    {"fn f() { Box::pin(fut) }", Expect::None, nullptr, nullptr},
    {"fn f() { Box::pin() }", Expect::None, nullptr, nullptr},
    {"fn f() { Box::pin(extra, async {}) }", Expect::None, nullptr, nullptr},
    {"fn f() { pin(async {}) }", Expect::None, nullptr, nullptr},
    {"fn f() { (async {}) }", Expect::None, nullptr, nullptr},
    {"fn f() { async {}.boxed() }", Expect::None, nullptr, nullptr},
    {"fn f() { { async {} } }", Expect::None, nullptr, nullptr},
    {"fn f() { make()(async {}) }", Expect::None, nullptr, nullptr},
    // The last expression statement decides; a later `let` does not count.
    {"fn f() { foo(); let x = async {}; }", Expect::None, nullptr, nullptr},
    {"fn f() { async {}; foo(); }", Expect::None, nullptr, nullptr},
    {"fn f() { let x = 1; }", Expect::None, nullptr, nullptr},
    {"fn f() {}", Expect::None, nullptr, nullptr},
    // A boxed call of an inner `async fn`; the self type comes from `_self`.
    {"fn f(&self, x: u8) -> Pin<Box<dyn Future<Output = ()>>> { async fn __f(_self: &Foo, x: u8) {} "
     "Box::pin(__f(self, x)) }",
     Expect::Inner, "Foo", "async fn __f(_self: &Foo, x: u8) {}"},
    {"fn f(&mut self) { async fn __f(_self: &mut Foo) {} Box::pin(__f(self)) }", Expect::Inner, "Foo",
     "async fn __f(_self: &mut Foo) {}"},
    {"fn f(self) { async fn __f(_self: Foo) {} Box::pin(__f(self)) }", Expect::Inner, "Foo",
     "async fn __f(_self: Foo) {}"},
    {"fn f(self) { async fn __f(mut _self: Foo) {} Box::pin(__f(self)) }", Expect::Inner, "Foo",
     "async fn __f(mut _self: Foo) {}"},
    {"fn f(&self) { async fn __f<'a>(_self: &'a m::Foo<T>) {} Box::pin(__f(self)) }", Expect::Inner,
     "m::Foo<T>", "async fn __f<'a>(_self: &'a m::Foo<T>) {}"},
    {"fn f(&self, x: u8) { async fn __f(x: u8, _self: &Foo) {} Box::pin(__f(x, self)) }", Expect::Inner,
     "Foo", "async fn __f(x: u8, _self: &Foo) {}"},
    // Only one reference is removed, and only path types count; still recognised.
    {"fn f(&self) { async fn __f(_self: &&Foo) {} Box::pin(__f(&self)) }", Expect::Inner, nullptr,
     "async fn __f(_self: &&Foo) {}"},
    {"fn f(&self) { async fn __f(_self: (Foo,)) {} Box::pin(__f((self,))) }", Expect::Inner, nullptr,
     "async fn __f(_self: (Foo,)) {}"},
    {"fn f(&self) { async fn __f(this: &Foo) {} Box::pin(__f(self)) }", Expect::Inner, nullptr,
     "async fn __f(this: &Foo) {}"},
    // The first inner async fn of that name is taken, also ahead of statements after the call.
    {"fn f(&self) { async fn __f(_self: &A) {} async fn __f(_self: &B) {} Box::pin(__f(self)) }",
     Expect::Inner, "A", "async fn __f(_self: &A) {}"},
    {"fn f(&self) { fn __f(_self: &A) {} async fn __f(_self: &B) {} Box::pin(__f(self)) }",
     Expect::Inner, "B", "async fn __f(_self: &B) {}"},
    {"fn f(&self) { Box::pin(__f(self)); async fn __f(_self: &A) {} }", Expect::Inner, "A",
     "async fn __f(_self: &A) {}"},
    // No matching inner async fn.
    {"fn f(&self) { fn __f(_self: &Foo) {} Box::pin(__f(self)) }", Expect::None, nullptr, nullptr},
    {"fn f(&self) { Box::pin(__f(self)) }", Expect::None, nullptr, nullptr},
    {"fn f(&self) { async fn __g(_self: &Foo) {} Box::pin(__f(self)) }", Expect::None, nullptr, nullptr},
    {"fn f(&self) { async fn __f(_self: &Foo) {} Box::pin(Self::__f(self)) }", Expect::None, nullptr,
     nullptr},
    {"fn f(&self) { async fn __f(_self: &Foo) {} Box::pin(<Self as Tr>::__f(self)) }", Expect::None,
     nullptr, nullptr},
    {"fn f(&self) { async fn __f(_self: &Foo) {} Box::pin(self.__f()) }", Expect::None, nullptr, nullptr},
    {"fn f(&self) { mod m { pub async fn __f() {} } Box::pin(__f()) }", Expect::None, nullptr, nullptr},
    // Names are compared as they print, `r#` included.
    {"fn f() { async fn r#match() {} Box::pin(r#match()) }", Expect::Inner, nullptr, "async fn r#match() {}"},
    {"fn f() { async fn r#foo() {} Box::pin(foo()) }", Expect::None, nullptr, nullptr},
    {"fn f() { async fn foo() {} Box::pin(r#foo()) }", Expect::None, nullptr, nullptr},
};

// Failures name the case by its source text.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.source; }

// Holds no state besides the row. Each row runs as a test of its own, so a fatal assertion in one
// row does not stop the others.
class DetectTest : public ::testing::TestWithParam<DetectCase> {};

// The checks go from the presence of a result, through the fields common to the three shapes, to
// those of the particular shape. Nodes are compared by address to show that the result refers to
// the parsed function itself, and by canonical text to show which statement was chosen.
TEST_P(DetectTest, RecognisesExactlyTheThreeShapes) {
  const DetectCase& c = GetParam();
  testing::Parsed p = parse_fn(c.source);
  // A source that does not parse has to stop the test here, because the node is dereferenced right
  // after.
  ASSERT_TRUE(p.ok()) << p.error << " @ " << p.error_at;
  const Node& item = *p.node;

  std::optional<AsyncInfo> info = AsyncInfo::from_fn(item);
  if (c.expect == Expect::None) {
    EXPECT_FALSE(info.has_value());
    return;
  }
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->outer_fn, &item);
  ASSERT_NE(info->wrapped_stmt, nullptr);
  // Both sides pass through canon, so spacing does not count, but a semicolon does: it belongs to
  // the statement in `async {};` and is absent from a tail expression.
  EXPECT_EQ(canon(*info->wrapped_stmt), rust(c.wrapped));

  if (c.expect == Expect::Inner) {
    EXPECT_EQ(info->shape.kind, AsyncShapeKind::InnerFn);
    ASSERT_NE(info->shape.inner_fn, nullptr);
    EXPECT_TRUE(info->shape.inner_fn->is(NodeKind::ItemFn));
    // The inner fn is the item the wrapped statement declares, not a copy.
    EXPECT_EQ(info->wrapped_stmt->child(Role::Item), info->shape.inner_fn);
    // A null self_type means that the shape is recognised although no type can be derived. `_self:
    // &&Foo` still leaves `&Foo` once one reference is taken off, and that is not a path type; a
    // parameter called `this` yields no type either.
    if (c.self_type) {
      ASSERT_TRUE(info->self_type.has_value());
      EXPECT_TRUE(info->self_type->is(NodeKind::TypePath));
      // The reference, its lifetime and `mut` are not part of the result: `&'a m::Foo<T>` gives
      // `m::Foo<T>`, generic arguments included.
      EXPECT_EQ(canon(*info->self_type), rust(c.self_type));
    } else {
      EXPECT_FALSE(info->self_type.has_value());
    }
    return;
  }

  EXPECT_EQ(info->shape.kind, AsyncShapeKind::AsyncBlock);
  // Boxed and bare blocks share one kind, and this flag is what tells them apart.
  EXPECT_EQ(info->shape.boxed, c.expect == Expect::Boxed);
  EXPECT_FALSE(info->self_type.has_value());
  ASSERT_NE(info->shape.block_expr, nullptr);
  EXPECT_TRUE(info->shape.block_expr->is(NodeKind::ExprAsync));
  // The async block is the statement's expression, or the first argument of the call there.
  const Node* expr = info->wrapped_stmt->child(Role::Expr);
  ASSERT_NE(expr, nullptr);
  if (c.expect == Expect::Boxed) {
    // The argument's position matters: `Box::pin(async {}, extra)` is recognised through its first
    // argument, while `Box::pin(extra, async {})` is a None row.
    std::vector<const Node*> call_args = expr->children(Role::Arg);
    ASSERT_FALSE(call_args.empty());
    EXPECT_EQ(call_args.front(), info->shape.block_expr);
  } else {
    EXPECT_EQ(expr, info->shape.block_expr);
  }
}

INSTANTIATE_TEST_SUITE_P(AsyncTrait, DetectTest, ::testing::ValuesIn(kDetectCases));

// ---------------------------------------------------------------------------
// Rewriting

// What the asynchronous body generator makes of `body` for a span named "f"
// at the INFO level with these parameter fields (each followed by its comma).
std::string async_body(const std::string& fields, const std::string& body) {
  // `fields` lands right before the closing parenthesis of span!, so it is either empty or brings
  // its own commas, and `body` must include its braces. The pieces may be joined without spaces
  // because rust() lexes the result again. In the generated code, creating the future runs none of
  // the body, so the choice between the instrumented and the plain await is made before the user's
  // code starts.
  return "let __vantel_attr_span = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, \"f\", " +
         fields +
         ");"
         "let __vantel_instrument_future = async move " +
         body +
         ";"
         "if !__vantel_attr_span.is_disabled() {"
         "  ::vantel::Instrument::instrument(__vantel_instrument_future, __vantel_attr_span).await"
         "} else { __vantel_instrument_future.await }";
}

// The never-executed guard that gives an instrumented function's body a
// `return` of the declared type.
std::string fake_return(const std::string& ty) {
  // `loop {}` never finishes and so fits any declared type, which lets the `let` type-check
  // whatever `ty` is. The rewrite cases expect this guard for an inner `async fn`, where `-> u8`
  // gives `u8` and an absent return type gives `()`. The bodies of async blocks are expected
  // without it.
  return "#[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, "
         "clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, "
         "clippy::unreachable)] "
         "if false { let __vantel_attr_fake_return: " +
         ty + " = loop {}; return __vantel_attr_fake_return; }";
}

// The field for an outer function that takes `self`. With an inner `async fn` the parameter is
// `_self`, yet the field is still called `self`: `self = ::vantel::field::debug(&_self)`.
const std::string kSelfField = "self = ::vantel::field::debug(&self),";
// The expected output spells the box call with this absolute path although the sources write
// `Box::pin`, so a different `Box` in the user's scope cannot be picked up.
const std::string kBoxPin = "::std::boxed::Box::pin";

// Runs detection and generation on one function and returns canonical text. The ASSERT macros need
// a function returning void, so failures are recorded with EXPECT and followed by an explicit
// return. The empty string then also fails the caller's comparison.
std::string rewrite(std::string_view source, std::string_view args) {
  testing::Parsed p = parse_fn(source);
  EXPECT_TRUE(p.ok()) << p.error << " @ " << p.error_at;
  if (!p.ok()) return "";
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(*p.node);
  EXPECT_TRUE(info.has_value());
  if (!info) return "";
  // Taken from the tree and not from `info`, which is moved from in the next statement. It becomes
  // the span's name, hence the "f" that async_body expects.
  const TokenTree* name = p.node->child(Role::Sig)->ident();
  return canon(AsyncInfo::gen_async(std::move(*info), args_of(args), name->text));
}

// The source, arguments and expectation are std::string because many expectations are put together
// from async_body and the constants above. An empty `args` stands for an attribute without
// arguments.
struct RewriteCase {
  const char* what;
  std::string source;
  std::string args;
  std::string expected;  // Rust text
};

// In the inner-function row, `self.x` becomes `_self.x`, `<Self as Tr>::Y` becomes `<Foo as
// Tr>::Y` and `Vec::<Self>` becomes `Vec::<Foo>`, but a path that starts with `Self`, such as
// `Self::Z`, stays as written. Without a self type, `self.x` is left alone too. The empty `{ }`
// that opens an inner function's body is the block of argument warnings; rewritten async blocks
// have none, even when the arguments hold an unknown word.
std::vector<RewriteCase> rewrite_cases() {
  return {
      {"boxed block with move",
       "fn f(&self) -> BoxFut { Box::pin(async move { 1 }) }", "",
       "fn f(&self) -> BoxFut { " + kBoxPin + "(async move { " + async_body(kSelfField, "{ 1 }") + " }) }"},
      {"boxed block without move gets move",
       "fn f(&self) -> BoxFut { Box::pin(async { 1 }) }", "",
       "fn f(&self) -> BoxFut { " + kBoxPin + "(async move { " + async_body(kSelfField, "{ 1 }") + " }) }"},
      {"the outer function gets no argument warnings",
       "fn f(&self) -> BoxFut { Box::pin(async { 1 }) }", "unknown_thing",
       "fn f(&self) -> BoxFut { " + kBoxPin + "(async move { " + async_body(kSelfField, "{ 1 }") + " }) }"},
      {"bare block after a let",
       "fn f() -> impl Future<Output = ()> { let x = 1; async move { g(x).await } }", "",
       "fn f() -> impl Future<Output = ()> { let x = 1; async move { " +
           async_body("", "{ g(x).await }") + " } }"},
      {"parameters of the outer function are recorded",
       "fn f(a: u32, v: Vec<u8>) -> BoxFut { Box::pin(async move { a }) }", "",
       "fn f(a: u32, v: Vec<u8>) -> BoxFut { " + kBoxPin + "(async move { " +
           async_body("a = a, v = ::vantel::field::debug(&v),", "{ a }") + " }) }"},
      {"attributes of the async block stay in front of async",
       "fn f() -> BoxFut { Box::pin(#[cfg_attr(a, b)] async { 1 }) }", "",
       "fn f() -> BoxFut { " + kBoxPin + "(#[cfg_attr(a, b)] async move { " + async_body("", "{ 1 }") +
           " }) }"},
      {"attributes of a bare async block statement stay in front of async",
       "fn f() -> Fut { #[cfg_attr(a, b)] async { 1 } }", "",
       "fn f() -> Fut { #[cfg_attr(a, b)] async move { " + async_body("", "{ 1 }") + " } }"},
      {"the replaced statement's semicolon is dropped",
       "fn f() -> BoxFut { Box::pin(async { 1 }); }", "",
       "fn f() -> BoxFut { " + kBoxPin + "(async move { " + async_body("", "{ 1 }") + " }) }"},
      {"of two equal statements the first is replaced",
       "fn f() { Box::pin(async { 1 }); Box::pin(async { 1 }); }", "",
       "fn f() { " + kBoxPin + "(async move { " + async_body("", "{ 1 }") +
           " }) Box::pin(async { 1 }); }"},
      {"inner attributes first in the body, outer ones in front",
       "#[inline] #[must_use] pub(crate) fn f() -> BoxFut { #![allow(unreachable_code)] let y = 2; "
       "Box::pin(async { y }) }",
       "",
       "#[inline] #[must_use] pub(crate) fn f() -> BoxFut { #![allow(unreachable_code)] let y = 2; " +
           kBoxPin + "(async move { " + async_body("", "{ y }") + " }) }"},
      {"inner async fn with the self type",
       "fn f(&self, x: u8) -> BoxFut { async fn __f(_self: &Foo, x: u8) -> u8 { x } "
       "Box::pin(__f(self, x)) }",
       "fields(a = self.x, b = <Self as Tr>::Y, c = Self::Z, d = Vec::<Self>::new(), e = &Self::new())",
       "fn f(&self, x: u8) -> BoxFut { async fn __f(_self: &Foo, x: u8) -> u8 { { } " +
           async_body("self = ::vantel::field::debug(&_self), x = x, a = _self.x, b = <Foo as Tr>::Y, "
                      "c = Self::Z, d = Vec::<Foo>::new(), e = &Self::new()",
                      "{ " + fake_return("u8") + " { x } }") +
           " } Box::pin(__f(self, x)) }"},
      {"inner async fn without a self type",
       "fn f(&self) -> BoxFut { async fn __f(this: &Foo) { } Box::pin(__f(self)) }",
       "fields(a = self.x)",
       "fn f(&self) -> BoxFut { async fn __f(this: &Foo) { { } " +
           async_body("this = ::vantel::field::debug(&this), a = self.x",
                      "{ " + fake_return("()") + " { } }") +
           " } Box::pin(__f(self)) }"},
  };
}

// Expected and actual text both go through canon, so this compares tokens and not layout.
// Comparing the whole function also shows that the signature and the statements around the
// replaced one are kept.
TEST(AsyncTraitRewrite, ReplacesOnlyTheFutureStatement) {
  for (const RewriteCase& c : rewrite_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rewrite(c.source, c.args), rust(c.expected));
  }
}

// The rewrite cases compare text without positions; this one checks where each token claims to
// come from. That decides where the Rust compiler reports an error and how it resolves names in
// the generated code.
TEST(AsyncTraitRewrite, WrittenTokensCarryTheCallSite) {
  testing::Parsed p = parse_fn("fn f() -> T { Box::pin(#[a] async { 1 }); }");
  ASSERT_TRUE(p.ok()) << p.error;
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(*p.node);
  ASSERT_TRUE(info.has_value());
  TokenStream out = AsyncInfo::gen_async(std::move(*info), InstrumentArgs{}, "f");
  // The map turns spans into row and column of the source, and the call site prints as `cs`. It
  // belongs to `p`, whose tree the result was generated from.
  std::string text = canon_with_spans(out, p.lexed.map);
  // The signature keeps the user's spans; the body braces, the box call, its
  // parentheses and `async move` are new, the attribute is the user's.
  const std::string head =
      "fn@1:1 f@1:4 (@1:5 ) -@1:8>@1:9 T@1:11 {@cs :@cs:@cs std@cs :@cs:@cs boxed@cs :@cs:@cs Box@cs "
      ":@cs:@cs pin@cs (@cs #@1:24 [@1:25 a@1:26 ] async@cs move@cs {@cs ";
  // The comparison stops at the brace that opens the async block. The user's body brace at 1:13
  // and the `Box::pin(` starting at 1:15 do not show up, because new tokens took their place,
  // while the attribute keeps 1:24 to 1:26. The full text is printed on failure, since the prefix
  // alone would not show what came after.
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
}

}  // namespace
}  // namespace vantel
