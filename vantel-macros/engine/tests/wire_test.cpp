// The wire format: round trips of both directions, input references, and the
// rejection of every kind of malformed buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/wire.h"
#include "support/test_support.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

namespace vantel {
namespace {

using wire::Input;

// Equal token for token, including spans, spacing and group delimiter spans.
::testing::AssertionResult same_with_spans(const TokenStream& a, const TokenStream& b,
                                           const std::string& path = "") {
  // Sizes are compared first, so `b[i]` in the loop stays in range and a missing tree is reported
  // as a count, not as a mismatch further on.
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << path << ": " << a.size() << " vs " << b.size() << " trees";
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const TokenTree& x = a[i];
    const TokenTree& y = b[i];
    // The path lists the indices from the top level down: `/3/0` is the first tree inside the
    // group that is the fourth tree.
    std::string here = path + "/" + std::to_string(i);
    // `origin` and `generated` are left out of the comparison, so a tree that came through the
    // wire can equal one made straight by the lexer.
    if (x.kind != y.kind || x.text != y.text || x.raw != y.raw || x.punct != y.punct ||
        x.spacing != y.spacing || x.span != y.span) {
      return ::testing::AssertionFailure() << here << ": " << to_text(x) << "@" << x.span << " vs "
                                           << to_text(y) << "@" << y.span;
    }
    // The kinds were found equal above, so when `x` is a group `y` is one too and its `group` may
    // be read.
    if (x.is_group()) {
      if (x.delim() != y.delim() || x.group->open != y.group->open || x.group->close != y.group->close) {
        return ::testing::AssertionFailure() << here << ": group delimiter or spans differ";
      }
      // The recursion hands down the path so far, and the innermost failure is returned unchanged,
      // so the message names the exact tree that differs.
      auto inner = same_with_spans(x.stream(), y.stream(), here);
      if (!inner) return inner;
    }
  }
  return ::testing::AssertionSuccess();
}

// Nine trees at the top level and three more in each of the two groups, 15 in all. The ids checked
// below rest on these counts.
const char* kArgs = "level = \"debug\", skip(a, b), fields(x = 1.5f32)";
// Packs the awkward token forms into one item: a doc comment, a raw identifier, lifetimes, raw,
// byte and C strings, suffixed numbers, a joint `::`, a `$` and a non-ASCII identifier.
const char* kItem =
    "/// doc\n#[inline] pub(crate) async unsafe fn r#type<'a, T: ::std::fmt::Debug>(x: &'a T) -> "
    "Result<(), Box<dyn Error>> where T: 'a {\n"
    "  let s = r##\"raw \"# str\"##; let b = br\"x\"; let c = c\"c\"; let ch = '\\u{1F600}';\n"
    "  let n = 0x1F_u8 + 1e3 as u8 + 1_000; 'outer: loop { break 'outer; }\n"
    "  a::b::<C>() => x; match y { _ => {} } $x ; größe\n}";

// The default initializer of `args` runs before the constructor body, so `args.map` is already
// filled when the body copies it and lexes the item into the copy. Lexing the item into a map of
// its own would give its spans ids that clash with those of the arguments.
struct Fixture {
  testing::Lexed args = testing::lex_text(kArgs);
  SourceMap map;
  TokenStream item;
  Fixture() {
    // Both streams share one span table: lex the item into the args' map.
    map = args.map;
    item = lex_or_throw(kItem, map);
  }
  // Counted on `map`, not on `args.map`: only `map` has the spans of both streams, and a smaller
  // count would put the item's spans out of range.
  uint32_t span_count() const { return static_cast<uint32_t>(map.size()); }
};

// Encodes an input, decodes it, and wraps one decoded stream twice: once as the same stream object
// and once as a copy with equal trees. What decides between a short reference and a written-out
// group is which stream object it is, not what it holds.
TEST(Wire, NewGroupAroundAnInputStreamRefersToThatStream) {
  Fixture f;
  std::vector<uint8_t> buf = wire::encode_input(f.span_count(), f.args.tokens, f.item);
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  // The first group of the item, wrapped by a new brace group around its very
  // stream object, and by one around a copy of it.
  const TokenTree* input_group = nullptr;
  // The loop does not break; the `!input_group` test keeps the first match. The pointer leads into
  // `in.item`, so `in` must stay unchanged while it is used.
  for (const TokenTree& t : in.item)
    if (t.is_group() && !t.stream().empty() && !input_group) input_group = &t;
  ASSERT_NE(input_group, nullptr);
  // The trees are the same and keep their origins, but they sit in a new stream object, which the
  // table of input streams does not know.
  TokenStream copy(std::vector<TokenTree>(input_group->stream().begin(), input_group->stream().end()));
  TokenStream result({TokenTree::make_group(Delim::Brace, input_group->stream(), kCallSite, kCallSite, kCallSite),
                      TokenTree::make_group(Delim::Brace, copy, kCallSite, kCallSite, kCallSite)});

  // Maps the streams of the decoded groups to their ids. It has to be built from `in`, whose
  // stream objects `result` shares, and not from the fixture's own streams.
  wire::InputStreams streams = wire::input_streams(in.args, in.item);
  std::vector<uint8_t> out;
  ASSERT_TRUE(wire::encode_output(result, in.span_count, in.tree_count, wire::Refs::Keep, out, error, &streams))
      << error;
  // version, empty text table, count, then GroupOf: tag, delimiter, three
  // spans, the input id.
  ASSERT_GE(out.size(), 12u + 18u);
  // Byte 12 follows three 4-byte fields: version, text table length and tree count. A GroupOf
  // takes 1 + 1 + 3 * 4 + 4 = 18 bytes, so the second tree's tag stands at byte 30.
  EXPECT_EQ(out[12], static_cast<uint8_t>(wire::Tag::GroupOf));
  EXPECT_EQ(out[12 + 18], static_cast<uint8_t>(wire::Tag::Group)) << "a copied stream is written out";

  // A GroupOf carries only an id, so the decoder needs the input trees in id order to find the
  // stream it stands for.
  std::vector<TokenTree> by_id = wire::trees_by_id(in.args, in.item);
  TokenStream back;
  ASSERT_TRUE(wire::decode_output(out.data(), out.size(), in.span_count, by_id, back, error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].is_group(Delim::Brace));
  EXPECT_TRUE(same_with_spans(back[0].stream(), input_group->stream()));

  // A GroupOf naming a tree that is no group is refused.
  std::vector<uint8_t> bad = {wire::kWireVersion, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Id 0 is in range for this list of one tree, so the refusal can only come from the tree's kind
  // and not from the bounds check.
  std::vector<TokenTree> not_groups = {TokenTree::make_ident("x", kCallSite)};
  EXPECT_FALSE(wire::decode_output(bad.data(), bad.size(), in.span_count, not_groups, back, error));
  EXPECT_NE(error.find("is no input group"), std::string::npos) << error;
}

// The decoder's table of the input groups' streams finds every input group,
// in the arguments and the item, nested or not, as the table built by a walk
// over both does; a copy of a group's trees is no input stream.
TEST(Wire, DecodedStreamTableFindsEveryInputGroup) {
  Fixture f;
  std::vector<uint8_t> buf = wire::encode_input(f.span_count(), f.args.tokens, f.item);
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  // The list is in preorder, so the loop below meets nested groups as well as those at the top
  // level.
  std::vector<TokenTree> by_id = wire::trees_by_id(in.args, in.item);
  // Around every non-empty input group's stream a new group, then one around a copy.
  std::vector<TokenTree> result;
  std::vector<uint32_t> ids;
  for (const TokenTree& t : by_id) {
    // Empty groups are passed over, so each copied group below has at least one input reference
    // inside.
    if (!t.is_group() || t.stream().empty()) continue;
    // The origin is the id a GroupOf must name. `ids` and `result` grow together: entry k of `ids`
    // belongs to trees 2k and 2k + 1 of `result`.
    ids.push_back(t.origin);
    TokenStream copy(std::vector<TokenTree>(t.stream().begin(), t.stream().end()));
    result.push_back(TokenTree::make_group(Delim::Brace, t.stream(), kCallSite, kCallSite, kCallSite));
    result.push_back(TokenTree::make_group(Delim::Paren, copy, kCallSite, kCallSite, kCallSite));
  }
  ASSERT_GE(ids.size(), 4u);
  // Preorder over the arguments gives `level` id 0 and the group after `skip` id 5, below the 15
  // trees the arguments hold. Were the first id 15 or more, the arguments' groups would have gone
  // untested.
  ASSERT_LT(ids.front(), wire::trees_by_id(in.args, TokenStream()).size()) << "a group of the arguments is among them";
  std::vector<uint8_t> decoded_table, walked_table;
  // The first encoding uses the table that decoding left in `in.streams`, the second the one built
  // by a walk. Equal bytes show that both give the same ids for these groups.
  ASSERT_TRUE(wire::encode_output(TokenStream(result), in.span_count, in.tree_count, wire::Refs::Keep,
                                  decoded_table, error, &in.streams)) << error;
  wire::InputStreams walked = wire::input_streams(in.args, in.item);
  ASSERT_TRUE(wire::encode_output(TokenStream(result), in.span_count, in.tree_count, wire::Refs::Keep,
                                  walked_table, error, &walked)) << error;
  EXPECT_EQ(decoded_table, walked_table);
  // Top level: GroupOf naming the group (18 bytes), then a Group of input
  // references (18 bytes, then 5 per tree).
  auto u32_at = [&](size_t at) {
    // Numbers are little-endian on the wire. The bytes are put together one by one, so the result
    // does not depend on the host's byte order or on alignment.
    return static_cast<uint32_t>(decoded_table[at]) | (static_cast<uint32_t>(decoded_table[at + 1]) << 8) |
           (static_cast<uint32_t>(decoded_table[at + 2]) << 16) | (static_cast<uint32_t>(decoded_table[at + 3]) << 24);
  };
  size_t at = 12;  // after the version and an empty text table
  // Walks the bytes by their sizes. The copy of `(a, b)` holds three references, so its group
  // takes 18 + 5 * 3 = 33 bytes; a nested group counts as one reference of 5 bytes.
  for (size_t k = 0; k < ids.size(); ++k) {
    ASSERT_LT(at + 18, decoded_table.size());
    EXPECT_EQ(decoded_table[at], static_cast<uint8_t>(wire::Tag::GroupOf)) << k;
    // Offset 14 skips the tag, the delimiter and three spans. In a GroupOf the id stands there, in
    // a Group the number of trees.
    EXPECT_EQ(u32_at(at + 14), ids[k]) << k;
    at += 18;
    EXPECT_EQ(decoded_table[at], static_cast<uint8_t>(wire::Tag::Group)) << k;
    at += 18 + 5 * u32_at(at + 14);
  }
  // Ending exactly at the last byte shows that the pairs of groups are the whole output, and that
  // each size used on the way was right.
  EXPECT_EQ(at, decoded_table.size());
}

TEST(Wire, InputRoundTripKeepsEveryTokenAndSpan) {
  Fixture f;
  std::vector<uint8_t> buf = wire::encode_input(f.span_count(), f.args.tokens, f.item);
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  EXPECT_EQ(in.span_count, f.span_count());
  EXPECT_TRUE(same_with_spans(in.args, f.args.tokens));
  EXPECT_TRUE(same_with_spans(in.item, f.item));
  std::vector<TokenTree> by_id = wire::trees_by_id(in.args, in.item);
  // `tree_count` includes the trees inside groups, not only those at the top level. The encoder is
  // given it as the bound for input references.
  EXPECT_EQ(in.tree_count, by_id.size());
  // Every tree's origin is its preorder index across both streams, args first.
  for (size_t i = 0; i < by_id.size(); ++i) EXPECT_EQ(by_id[i].origin, i) << to_text(by_id[i]);
  EXPECT_EQ(to_text(by_id[0]), "level");
  // Nine top-level argument trees plus the six inside their groups make 15, so this index is the
  // first tree of the item, where the numbering carries on from the arguments.
  EXPECT_EQ(by_id[in.args.size() + 6].origin, in.args.size() + 6);  // ids continue through groups
}

// Trees that come back unchanged still carry the origin set by decoding, and that is what lets the
// encoder write an id in place of their content.
TEST(Wire, OutputOfUntouchedTreesIsInputReferences) {
  Fixture f;
  std::vector<uint8_t> buf = wire::encode_input(f.span_count(), f.args.tokens, f.item);
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  std::vector<uint8_t> out;
  ASSERT_TRUE(wire::encode_output(in.item, in.span_count, in.tree_count, wire::Refs::Keep, out, error))
      << error;
  // version, empty text table, count, then one 5-byte reference per
  // top-level tree: a group is referenced as a whole.
  EXPECT_EQ(out.size(), 12 + 5 * in.item.size());
  // 4 is the tag of an input reference; the tree's id fills the other four bytes.
  for (size_t i = 0; i < in.item.size(); ++i) EXPECT_EQ(out[12 + 5 * i], 4) << i;

  std::vector<TokenTree> by_id = wire::trees_by_id(in.args, in.item);
  TokenStream back;
  ASSERT_TRUE(wire::decode_output(out.data(), out.size(), in.span_count, by_id, back, error)) << error;
  EXPECT_TRUE(same_with_spans(back, f.item));
}

TEST(Wire, OutputWithNewTokensRoundTrips) {
  Fixture f;
  std::vector<uint8_t> buf = wire::encode_input(f.span_count(), f.args.tokens, f.item);
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  // Mix new tokens, a new group around referenced ones, and references.
  std::vector<TokenTree> body;
  // One new token and one input tree inside a new group: the group itself must be written out,
  // while the second child can still go as a reference.
  body.push_back(TokenTree::make_ident("new_ident", kCallSite));
  body.push_back(in.item[0]);
  std::vector<TokenTree> top;
  // Joint and then alone spacing is what makes two colons one `::`. Both must survive the round
  // trip, as must the raw flag of the `match` below.
  top.push_back(TokenTree::make_punct(':', Spacing::Joint, 3));
  top.push_back(TokenTree::make_punct(':', Spacing::Alone, 3));
  top.push_back(TokenTree::make_ident("match", 2, true));
  top.push_back(TokenTree::make_literal("\"s\"", kCallSite));
  // Open, close and whole span get three different ids, so a mix-up in their order on either side
  // would show in the comparison.
  top.push_back(TokenTree::make_group(Delim::None, TokenStream(body), 1, 2, 3));
  top.push_back(in.item[in.item.size() - 1]);
  TokenStream result(top);
  // Keep writes input trees as references, Strip writes them out in full. Decoding first without
  // input trees tells the two apart: it must work for Strip and fail for Keep.
  for (wire::Refs refs : {wire::Refs::Keep, wire::Refs::Strip}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(wire::encode_output(result, in.span_count, in.tree_count, refs, out, error)) << error;
    TokenStream back;
    bool without_inputs = wire::decode_output(out.data(), out.size(), in.span_count, {}, back, error);
    if (refs == wire::Refs::Strip) {
      ASSERT_TRUE(without_inputs) << "a stripped output must not refer to input trees: " << error;
    } else {
      EXPECT_FALSE(without_inputs) << "kept references need the input trees";
      // The second attempt has the input trees and fills `back` anew, so the comparison after the
      // branches holds for both modes.
      ASSERT_TRUE(wire::decode_output(out.data(), out.size(), in.span_count,
                                      wire::trees_by_id(in.args, in.item), back, error))
          << error;
    }
    EXPECT_TRUE(same_with_spans(back, result));
  }
}

// A little builder of raw buffers for the malformed cases.
struct Bytes {
  // Each method appends to this and returns the builder itself, so a buffer reads as one chain.
  // Nothing is checked here, which is what lets a case put in a wrong count, tag or span.
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    // The length counts bytes, not characters. A case that needs a false length writes it with
    // `u32` instead.
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // With the default of four spans the valid span ids are 0 to 3.
  Bytes& header(uint32_t spans = 4) { return u32(wire::kWireVersion).u32(spans); }
  // An answer's header: the version and a text table of `text`.
  Bytes& answer(const std::string& text = "") { return u32(wire::kWireVersion).str(text); }
  // Tag 7: the position of the run in the text table, counted from 0, and the number of trees it
  // is said to hold.
  Bytes& run(uint32_t index, uint32_t trees) { return u8(7).u32(index).u32(trees); }
  // An input identifier: its text as the compiler prints it (`r#` for raw).
  Bytes& ident(const std::string& s, uint32_t span = 1) { return u8(0).u32(span).str(s); }
  // An output identifier: flags, then the name.
  Bytes& out_ident(const std::string& s, uint32_t span = 1, uint8_t flags = 0) {
    // Flag 1 marks a raw identifier, and the name is then given without `r#`. In the input
    // direction the prefix is part of the text instead.
    return u8(0).u32(span).u8(flags).str(s);
  }
  // Tag 6 holds the value between the quotes; the decoder adds the quotes. It is valid only in an
  // answer.
  Bytes& string(const std::string& value, uint32_t span = 1) { return u8(6).u32(span).str(value); }
  // Spacing 0 is alone and 1 is joint; other values are refused.
  Bytes& punct(uint8_t c, uint8_t spacing = 0, uint32_t span = 1) { return u8(1).u32(span).u8(c).u8(spacing); }
  Bytes& lit(const std::string& s, uint32_t span = 1) { return u8(2).u32(span).str(s); }
  // Writes only the group's head. The caller must append `count` trees after it, since the format
  // has no end mark and the count alone decides which trees belong to the group.
  Bytes& group(uint8_t delim, uint32_t count, uint32_t open = 1, uint32_t close = 2, uint32_t whole = 3) {
    return u8(3).u8(delim).u32(open).u32(close).u32(whole).u32(count);
  }
};

std::vector<uint8_t> valid_input() {
  Bytes x;
  // Both streams start with a count of their top-level trees. The item's is 3, two colons and a
  // group; with the two trees in the group and the one argument the total is 6.
  x.header().u32(1).ident("a");  // args: a
  x.u32(3).punct(':', 1).punct(':').group(0, 2).lit("1").ident("r#r", 2);  // item: :: (1 r#r)
  return x.b;
}

TEST(Wire, ValidHandBuiltInputDecodes) {
  std::vector<uint8_t> buf = valid_input();
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(buf.data(), buf.size(), in, error)) << error;
  EXPECT_EQ(to_text(in.args), "a");
  EXPECT_EQ(to_text(in.item), ":: ( 1 r#r )");
  EXPECT_EQ(in.tree_count, 6u);
}

TEST(Wire, EveryTruncationIsRejected) {
  std::vector<uint8_t> buf = valid_input();
  // Stops short of the full size, since the whole buffer is valid. Length 0 is among the prefixes.
  for (size_t len = 0; len < buf.size(); ++len) {
    Input in;
    std::string error;
    EXPECT_FALSE(wire::decode_input(buf.data(), len, in, error)) << "prefix of " << len << " bytes";
    // A refusal must also say why; a bare `false` would leave the caller with nothing to report.
    EXPECT_FALSE(error.empty());
  }
  Input in;
  std::string error;
  // An empty buffer may come as a null pointer, and it must be refused like any other truncation.
  EXPECT_FALSE(wire::decode_input(nullptr, 0, in, error));
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // A part of the expected message, so a case fails if the buffer is refused for some other reason
  // than the one it was built for.
  const char* message;
};

std::vector<MalformedCase> malformed_cases() {
  std::vector<MalformedCase> c;
  c.push_back({"version", Bytes().u32(9).u32(4).u32(0).u32(0).b, "unsupported wire version 9"});
  c.push_back({"no call site", Bytes().u32(wire::kWireVersion).u32(0).u32(0).u32(0).b, "span count 0"});
  c.push_back({"tag", Bytes().header().u32(1).u8(9).b, "unknown tag 9"});
  c.push_back({"output tag in input", Bytes().header().u32(1).u8(4).u32(0).u32(0).b, "input reference"});
  // Four spans make 3 the last valid id, so 4 tests the exact edge.
  c.push_back({"span", Bytes().header(4).u32(1).ident("a", 4).u32(0).b, "span id 4 out of range"});
  c.push_back({"group span", Bytes().header(4).u32(0).u32(1).group(0, 0, 1, 9, 3).b, "span id 9"});
  // The byte 0xFF never occurs in UTF-8. The next two cases look well formed byte by byte but are
  // not: 0xC0 0xAF spells `/` in two bytes where one is enough, and 0xED 0xA0 0x80 encodes the
  // surrogate U+D800.
  c.push_back({"utf8", Bytes().header().u32(1).ident("a\xff").u32(0).b, "not valid UTF-8"});
  c.push_back({"overlong utf8", Bytes().header().u32(1).ident("\xc0\xaf").u32(0).b, "not valid UTF-8"});
  c.push_back({"surrogate", Bytes().header().u32(1).lit("\"\xed\xa0\x80\"").u32(0).b, "not valid UTF-8"});
  c.push_back({"empty ident", Bytes().header().u32(1).ident("").u32(0).b, "empty identifier"});
  c.push_back({"digit first", Bytes().header().u32(1).ident("2et").u32(0).b, "`2et` is not an identifier"});
  c.push_back({"punct in ident", Bytes().header().u32(1).ident("a-b").u32(0).b, "`a-b` is not an identifier"});
  // `Self` and `_` are fine as plain identifiers, but Rust does not allow them in raw form, so the
  // text after `r#` needs a check of its own.
  c.push_back({"raw Self", Bytes().header().u32(1).ident("r#Self").u32(0).b, "`Self` is not a raw identifier"});
  c.push_back({"raw _", Bytes().header().u32(1).ident("r#_").u32(0).b, "`_` is not a raw identifier"});
  c.push_back({"bare r#", Bytes().header().u32(1).ident("r#").u32(0).b, "`r#` is not an identifier"});
  c.push_back({"output string in input", Bytes().header().u32(1).string("s").u32(0).b, "string value"});
  c.push_back({"punct char", Bytes().header().u32(1).punct('a').u32(0).b, "bad punctuation character"});
  c.push_back({"punct nul", Bytes().header().u32(1).punct(0).u32(0).b, "bad punctuation character"});
  c.push_back({"spacing", Bytes().header().u32(1).punct('+', 2).u32(0).b, "bad spacing"});
  c.push_back({"delimiter", Bytes().header().u32(1).group(4, 0).u32(0).b, "bad delimiter"});
  c.push_back({"trailing", Bytes().header().u32(0).u32(0).u8(0).b, "trailing bytes"});
  // Only the arguments' count is present. An empty item still has to be sent as a count of 0.
  c.push_back({"missing item", Bytes().header().u32(0).b, "missing stream length"});
  c.push_back({"huge count", Bytes().header().u32(0xFFFFFFFFu).b, "truncated"});
  // By the end of the length field 21 bytes have been read, and 0xFFFFFFF0 + 21 wraps round to 5
  // in 32 bits. An end position worked out in 32 bits would therefore seem to lie inside the
  // buffer.
  c.push_back({"huge text", Bytes().header().u32(1).u8(2).u32(1).u32(0xFFFFFFF0u).b, "truncated literal"});
  // The group claims two trees but has one, so the four zero bytes of the item's count stand where
  // the second tree should be. They are one byte short of a tag and a span.
  c.push_back({"group overruns", Bytes().header().u32(1).group(0, 2).ident("a").u32(0).b, "truncated"});
  // Streams are made at their length: lengths that add up to more trees than
  // the 62 bytes can hold are refused before any tree is read.
  c.push_back({"lengths beyond the bytes", Bytes().header().u32(1).group(0, 1).group(0, 11).ident("a").u32(0).b,
               "exceeds what the bytes can hold"});
  Bytes deep;
  deep.header().u32(1);
  // `<=` gives one group more than the limit; the test of nesting at the limit uses `<` and must
  // pass. No item follows, as the depth has to be refused before the end of the arguments is
  // reached.
  for (size_t i = 0; i <= wire::kMaxWireDepth; ++i) deep.group(0, 1);
  deep.ident("a");
  c.push_back({"too deep", deep.b, "nested deeper than"});
  return c;
}

TEST(Wire, MalformedInputIsRejected) {
  for (const MalformedCase& c : malformed_cases()) {
    Input in;
    std::string error;
    EXPECT_FALSE(wire::decode_input(c.bytes.data(), c.bytes.size(), in, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // Decoding errors also give the position in the buffer where they were found.
    EXPECT_NE(error.find("at byte"), std::string::npos) << c.name << ": " << error;
  }
}

// A punctuation tree is accepted with exactly the characters the compiler
// has as punctuation, in input and output alike.
TEST(Wire, PunctuationCharactersAreExactlyTheCompilers) {
  const std::string chars = "=<>!~+-*/%^&|@.,;:#$?'";
  for (int c = 0; c < 256; ++c) {
    // Zero is excluded by name: a NUL is no punctuation. Bytes from 128 up match nothing, since
    // the list is plain ASCII.
    bool punct = c != 0 && chars.find(static_cast<char>(c)) != std::string::npos;
    Bytes b;
    b.header().u32(0).u32(1).punct(static_cast<uint8_t>(c));
    Input in;
    std::string error;
    EXPECT_EQ(wire::decode_input(b.b.data(), b.b.size(), in, error), punct) << c << ": " << error;
    std::vector<uint8_t> out;
    // Span 0 is the only id that a span count of 1 allows, so the character alone decides whether
    // the encoder accepts the tree.
    TokenStream one({TokenTree::make_punct(static_cast<char>(c), Spacing::Alone, 0)});
    EXPECT_EQ(wire::encode_output(one, 1, 0, wire::Refs::Strip, out, error), punct) << c << ": " << error;
  }
}

TEST(Wire, NestingAtTheLimitIsAccepted) {
  Bytes b;
  b.header().u32(0).u32(1);
  // Each group holds one tree, the next group, so the loop builds one straight chain of exactly
  // the permitted depth.
  for (size_t i = 0; i < wire::kMaxWireDepth; ++i) b.group(2, 1);
  b.ident("x");
  Input in;
  std::string error;
  ASSERT_TRUE(wire::decode_input(b.b.data(), b.b.size(), in, error)) << error;
  std::vector<uint8_t> out;
  // Strip makes the encoder write out the whole chain. With Keep the outermost group would go as a
  // single reference and the encoder's own limit would not be reached.
  EXPECT_TRUE(wire::encode_output(in.item, in.span_count, in.tree_count, wire::Refs::Strip, out, error))
      << error;
}

TEST(Wire, MalformedOutputIsRejected) {
  // One input tree, so reference 0 is valid and reference 1 is the first out of range.
  std::vector<TokenTree> inputs = {TokenTree::make_ident("a", 1)};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // In the run cases each parenthesised group of the text table is one run, numbered from 0. A run
  // must be used exactly once, and its count must agree with its text and fit the stream around
  // it: `(a b)` holds two trees, so a count of 1 is wrong, and so is a count of 2 in a stream of
  // one tree.
  const Case cases[] = {
      {"ref range", Bytes().answer().u32(1).u8(4).u32(1).b, "input reference 1 out of range"},
      {"ref truncated", Bytes().answer().u32(1).u8(4).u8(0).b, "truncated input reference"},
      {"span", Bytes().answer().u32(1).out_ident("a", 7).b, "span id 7 out of range"},
      {"flags", Bytes().answer().u32(1).out_ident("a", 1, 2).b, "bad identifier flags"},
      {"string escapes", Bytes().answer().u32(1).string("a\\n").b, "needs escapes"},
      {"string quote", Bytes().answer().u32(1).string("a\"").b, "needs escapes"},
      {"string control", Bytes().answer().u32(1).string("a\n").b, "needs escapes"},
      {"version", Bytes().u32(7).u32(0).u32(0).b, "unsupported wire version"},
      {"no text table", Bytes().u32(wire::kWireVersion).u8(1).b, "truncated text table"},
      {"table not UTF-8", Bytes().answer("(\xff)").u32(0).b, "not valid UTF-8"},
      {"table does not lex", Bytes().answer("(\"a)").u32(1).run(0, 1).b, "does not lex"},
      {"table outside a run", Bytes().answer("a").u32(0).b, "outside a run"},
      {"run range", Bytes().answer("(a)").u32(1).run(1, 1).b, "text run 1 out of range"},
      {"run twice", Bytes().answer("(a)").u32(2).run(0, 1).run(0, 1).b, "text run 0 used twice"},
      {"run count", Bytes().answer("(a b)").u32(1).run(0, 1).b, "counted wrongly"},
      {"run beyond its stream", Bytes().answer("(a b)").u32(1).run(0, 2).b, "counted wrongly"},
      {"run unused", Bytes().answer("(a) (b)").u32(1).run(0, 1).b, "text run 1 unused"},
      {"run truncated", Bytes().answer("(a)").u32(1).u8(7).u32(0).b, "truncated text run"},
      {"trailing", Bytes().answer().u32(0).u8(1).b, "trailing bytes"},
  };
  for (const Case& c : cases) {
    TokenStream out;
    std::string error;
    EXPECT_FALSE(wire::decode_output(c.bytes.data(), c.bytes.size(), 4, inputs, out, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  TokenStream out;
  std::string error;
  // The accepted counterpart: a reference, a plain and a raw identifier, and a string with a
  // non-ASCII character, which needs no escape.
  std::vector<uint8_t> ok =
      Bytes().answer().u32(4).u8(4).u32(0).out_ident("b", 3).out_ident("r", 1, 1).string("v é").b;
  ASSERT_TRUE(wire::decode_output(ok.data(), ok.size(), 4, inputs, out, error)) << error;
  EXPECT_EQ(to_text(out), "a b r#r \"v é\"");
  // Runs splice their trees in place, every span the call site.
  std::vector<uint8_t> runs = Bytes().answer("(x :: y) ({ 1 } 'a)").u32(8).run(1, 3).out_ident("b", 3).run(0, 4).b;
  // The stream's count of 8 is in trees, not entries: 3 from run 1 (the brace group, the quote and
  // `a` of the lifetime), then `b`, then 4 from run 0, where `::` is two trees. Runs may be used
  // out of order.
  ASSERT_TRUE(wire::decode_output(runs.data(), runs.size(), 4, inputs, out, error)) << error;
  EXPECT_EQ(testing::canon_with_spans(out, SourceMap()), "{@cs 1@cs } '@csa@cs b@#3 x@cs :@cs:@cs y@cs");
}

// New tokens at the call site go out as runs of source text where the text
// lexes back to exactly the same tokens, spacing included; everything else
// goes token by token. Each case: the answer's tokens, with `@` marking a
// token at another span; the text table the encoder writes.
// `t` as the token builder makes it at the call site: marked generated, with
// everything in it.
TokenTree generated(const TokenTree& t) {
  TokenTree out = t;
  // The mark belongs to each single tree, so a group is rebuilt with marked children instead of
  // only being marked on the outside.
  if (t.is_group()) {
    std::vector<TokenTree> inner;
    for (const TokenTree& x : t.stream()) inner.push_back(generated(x));
    out = TokenTree::make_group(t.delim(), TokenStream(std::move(inner)), t.group->open, t.group->close, t.span);
  }
  // Set last, because the rebuilt group is a new tree that does not take over a mark.
  out.generated = true;
  return out;
}

TEST(Wire, CallSiteRunsGoOutAsTextThatLexesBackExactly) {
  // Tokens of the answer: generated at the call site, or at span 1 when written `@tok`.
  auto tokens = [](const std::string& source) {
    std::vector<TokenTree> out;
    std::string cs;
    // Lexes the text gathered so far as one piece, so that neighbouring marks get their spacing
    // from each other. The map knows only the call site, which gives these tokens that span.
    auto flush = [&] {
      if (cs.empty()) return;
      SourceMap map = SourceMap::call_site_only();
      for (const TokenTree& t : lex_or_throw(cs, map)) out.push_back(generated(t));
      cs.clear();
    };
    size_t i = 0;
    while (i < source.size()) {
      if (source[i] == '@') {
        // The pending text has to be turned into tokens before the marked one is added, or the
        // order of the tokens would change.
        flush();
        size_t end = source.find(' ', i);
        if (end == std::string::npos) end = source.size();
        TokenTree t = TokenTree::make_ident(source.substr(i + 1, end - i - 1), 1);
        out.push_back(t);
        // The space after the marked token is left in place and becomes the start of the next
        // piece of text, where it yields no token.
        i = end;
      } else {
        cs.push_back(source[i++]);
      }
    }
    flush();
    return out;
  };
  // These helpers build single trees with a chosen spacing or text, for combinations that lexing
  // would not give, such as a joint mark followed by an identifier.
  auto joint = [](char c) { return generated(TokenTree::make_punct(c, Spacing::Joint, kCallSite)); };
  auto alone = [](char c) { return generated(TokenTree::make_punct(c, Spacing::Alone, kCallSite)); };
  auto ident = [](const char* t) { return generated(TokenTree::make_ident(t, kCallSite)); };
  auto literal = [](const char* t) { return generated(TokenTree::make_literal(t, kCallSite)); };
  auto cat = [](std::vector<TokenTree> a, const std::vector<TokenTree>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A group as the builder makes it: generated when all in it is.
  auto group = [](Delim d, std::vector<TokenTree> inner) {
    // Worked out before `inner` is moved from on the next line. For an empty group it is true, as
    // nothing in it speaks against the mark.
    bool all = std::all_of(inner.begin(), inner.end(), [](const TokenTree& t) { return t.generated; });
    TokenTree g = TokenTree::make_group(d, TokenStream(std::move(inner)), kCallSite, kCallSite, kCallSite);
    // A group without delimiters has no source text that would lex back to it, so it never gets
    // the mark.
    g.generated = all && d != Delim::None;
    return g;
  };
  // A tree marked generated that holds a token elsewhere: a stale mark the
  // encoder must not trust.
  auto stale = [&](std::vector<TokenTree> inner) {
    // Forces the mark on, whatever the group holds. The encoder has to look inside and find the
    // token at another span.
    TokenTree g = group(Delim::Brace, std::move(inner));
    g.generated = true;
    return g;
  };
  // Marked generated although its span is not the call site, so the mark and the span contradict
  // each other.
  TokenTree elsewhere = TokenTree::make_ident("u", 1);
  elsewhere.generated = true;
  // Groups nested one inside the other, `depth` deep, around one identifier.
  auto nested = [&](size_t depth) {
    TokenTree t = ident("x");
    // Each level has only two identifiers beside the inner group, too few for a run of their own,
    // so past the bound the outer levels add no text to the table.
    for (size_t k = 0; k < depth; ++k) t = group(Delim::Paren, {ident("a"), ident("b"), t});
    return std::vector<TokenTree>{t};
  };
  struct Case {
    const char* name;
    std::vector<TokenTree> result;
    const char* table;
    long parens = 0;  // without a table: the parentheses it holds
  };
  // In the expected table each run stands in parentheses with a space after it, and an empty table
  // means that each token went out singly. Pieces of six tokens become runs here, pieces of three
  // do not. Where a token cannot be in a run, such as a joint mark before an identifier, the text
  // on its two sides forms separate runs.
  const Case cases[] = {
      {"one run", tokens("let __x ; if a :: b ( ) { true } else { false }"),
       "(let __x ; if a :: b ( ) { true } else { false }) "},
      {"broken by a token elsewhere", tokens("let a = b + c ; @user let d = e + f ;"),
       "(let a = b + c ;) (let d = e + f ;) "},
      {"too short", tokens("a = b @user c = d"), ""},
      {"a group holding a token elsewhere",
       cat(cat(tokens("x y z w v u"), {group(Delim::Paren, tokens("a b c d e f @user g h i j k l"))}),
           tokens("p q r s t u")),
       "(x y z w v u) (a b c d e f) (g h i j k l) (p q r s t u) "},
      {"lifetime", tokens("fn f < 'a > ( x : & 'a u8 )"), "(fn f < 'a > ( x : & 'a u8 )) "},
      {"strings and integers", tokens("f ( \"name\" , 1 , 2 , \"größe\" )"), "(f ( \"name\" , 1 , 2 , \"größe\" )) "},
      {"other literals", tokens("a b c d e f \"a\\nb\" g h i j k l 1u8 m n o p q r 2.5 s t u v w x"),
       "(a b c d e f) (g h i j k l) (m n o p q r) (s t u v w x) "},
      {"raw identifiers", tokens("r#type = r#match ; a ;"), "(r#type = r#match ; a ;) "},
      {"joint mark before an identifier",
       cat(tokens("a b c d e f"), cat({joint('&')}, tokens("x y z w v u"))), "(a b c d e f) (x y z w v u) "},
      {"joint marks that would be a comment or reserved",
       cat(tokens("a b c d e f"), cat({joint('/'), alone('/'), joint('#'), alone('#')}, tokens("x y z w v u"))),
       "(a b c d e f) (# x y z w v u) "},
      {"run ending in a joint mark", cat(tokens("a b c d e f"), {joint(':'), TokenTree::make_ident("u", 1)}),
       "(a b c d e f) "},
      {"invisible group", cat(tokens("a b c d e f"), cat({group(Delim::None, {ident("n")})}, tokens("x y z w v u"))),
       "(a b c d e f) (x y z w v u) "},
      {"negative literal", cat(tokens("a b c d e f"), {literal("-1")}), "(a b c d e f) "},
      {"stale marks", cat(cat(tokens("a b c d e f"), {stale(cat(tokens("p q r s t u v"), {elsewhere}))}), tokens("x y z w v u")),
       "(a b c d e f) (p q r s t u v) (x y z w v u) "},
      {"not generated", [&] {
         std::vector<TokenTree> v = tokens("a b c d e f g h");
         // The same eight tokens would be long enough for a run. With the mark cleared they must
         // go token by token, which shows that being at the call site is not enough.
         for (TokenTree& t : v) t.generated = false;
         return v;
       }(), ""},
      // To the bound a nest is one run; past it the outer groups go token by
      // token and the inner ones, as deep as the bound, as one run.
      {"groups nested to the bound", nested(31), nullptr, 1 + 31},
      {"groups nested past the bound", nested(40), nullptr, 1 + 32},
  };
  for (const Case& c : cases) {
    TokenStream result(c.result);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(wire::encode_output(result, 4, 0, wire::Refs::Keep, out, error)) << c.name << ": " << error;
    ASSERT_GE(out.size(), 8u);
    // The table's length follows the 4-byte version, lowest byte first, and its text starts at
    // byte 8.
    uint32_t len = out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24;
    ASSERT_LE(8 + len, out.size());
    std::string table(out.begin() + 8, out.begin() + 8 + len);
    if (!c.table) {
      // Counts the group parentheses plus the one around the run. For 40 nested groups the 8 outer
      // ones go out as trees, which leaves 32 + 1 = 33 in the text.
      EXPECT_EQ(std::count(table.begin(), table.end(), '('), c.parens) << c.name;
    } else {
      EXPECT_EQ(table, c.table) << c.name;
    }
    TokenStream back;
    // No input trees are given, which works because the results are built from new tokens and hold
    // no references.
    ASSERT_TRUE(wire::decode_output(out.data(), out.size(), 4, {}, back, error)) << c.name << ": " << error;
    // Whatever the split into runs and single tokens, the decoded stream must equal the original
    // in text, spacing and spans.
    EXPECT_EQ(testing::canon_with_spans(back, SourceMap()), testing::canon_with_spans(result, SourceMap()))
        << c.name;
  }
}

// New string literals that need no escape go out as their value, for the
// bridge to build without lexing; every other literal goes out as its text.
TEST(Wire, PlainStringLiteralsGoOutAsValues) {
  struct Case {
    const char* text;
    wire::Tag tag;
  };
  // Only an ordinary string without a backslash, prefix or suffix goes out by value. The value has
  // no room for `r`, `b` or `u8`, so such literals keep their full text.
  const Case cases[] = {
      {"\"f0\"", wire::Tag::String},       {"\"\"", wire::Tag::String},
      {"\"größe {x}\"", wire::Tag::String}, {"\"a\\\"b\"", wire::Tag::Literal},
      {"\"a\\nb\"", wire::Tag::Literal},  {"r\"raw\"", wire::Tag::Literal},
      {"b\"bytes\"", wire::Tag::Literal},   {"\"x\"u8", wire::Tag::Literal},
      {"'c'", wire::Tag::Literal},          {"1", wire::Tag::Literal},
  };
  for (const Case& c : cases) {
    // Span 1 keeps the literal out of the text runs, so the table is empty and the tree's tag
    // stands at byte 12.
    TokenStream result({TokenTree::make_literal(c.text, 1)});
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(wire::encode_output(result, 4, 0, wire::Refs::Keep, out, error)) << error;
    ASSERT_GT(out.size(), 12u);
    EXPECT_EQ(out[12], static_cast<uint8_t>(c.tag)) << c.text;
    TokenStream back;
    ASSERT_TRUE(wire::decode_output(out.data(), out.size(), 4, {}, back, error)) << c.text << ": " << error;
    ASSERT_EQ(back.size(), 1u);
    // The text must come back with its quotes, even where only the value between them was sent.
    EXPECT_EQ(back[0].text, c.text);
  }
}

TEST(Wire, EncoderRefusesWhatTheCompilerCannotBuild) {
  auto refused = [](TokenTree t, const char* message) {
    std::vector<uint8_t> out;
    std::string error;
    // Four spans and two input trees: ids 0 to 3 and references 0 and 1 are valid, and the cases
    // below go just past these bounds or break a rule of the token itself.
    bool ok = wire::encode_output(TokenStream({t}), 4, 2, wire::Refs::Keep, out, error);
    EXPECT_FALSE(ok) << message;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  };
  refused(TokenTree::make_ident("a", 4), "span id 4 out of range");
  // Only the closing span is wrong, so the encoder has to check the delimiters' spans as well as
  // the group's own.
  refused(TokenTree::make_group(Delim::Paren, TokenStream(), 1, 5, 1), "span id 5 out of range");
  refused(TokenTree::make_ident("a b", 1), "not a valid identifier");
  refused(TokenTree::make_ident("", 1), "not a valid identifier");
  refused(TokenTree::make_ident("1x", 1), "not a valid identifier");
  // `self` is valid as a plain identifier but cannot be raw in Rust, so the raw flag brings a
  // stricter check.
  refused(TokenTree::make_ident("self", 1, true), "not a valid raw identifier");
  refused(TokenTree::make_punct('a', Spacing::Alone, 1), "punctuation");
  refused(TokenTree::make_literal("", 1), "literal");
  TokenTree ref = TokenTree::make_ident("a", 1);
  // A tree with an origin stands for an input tree. With two of them the last valid id is 1, so 2
  // must be refused although the identifier itself is fine.
  ref.origin = 2;
  refused(ref, "refers to input tree 2 of 2");
  // Accepted: keywords, `_`, non-ASCII identifiers, raw keywords.
  for (TokenTree t : {TokenTree::make_ident("fn", 1), TokenTree::make_ident("_", 1),
                      TokenTree::make_ident("größe", 1), TokenTree::make_ident("match", 1, true)}) {
    std::vector<uint8_t> out;
    std::string error;
    // The input tree count is 0 here, so these identifiers are accepted as new tokens and not as
    // references.
    EXPECT_TRUE(wire::encode_output(TokenStream({t}), 4, 0, wire::Refs::Keep, out, error)) << error;
  }
}

}  // namespace
}  // namespace vantel
