// The wire format between the Rust bridge and the engine: the compiler's two
// token streams go in as one flat buffer, the answer comes back as another.
//
// All integers are little-endian; u8 is one byte, u32 four.
//
// Input buffer (bridge -> engine):
//   u32 version            kWireVersion
//   u32 span_count         entries in the bridge's span table; id 0 is the call site
//   stream args            the tokens inside the attribute's parentheses
//   stream item            the annotated item's tokens
//   (nothing after the item stream)
//
// Output buffer (engine -> bridge):
//   u32 version            kWireVersion
//   u32 text_len, then text_len bytes: the text table, UTF-8 source text of
//                          the form `(run) (run) ...`, or nothing
//   stream result          the tokens that replace the item
//
// The text table carries the answer's runs of new tokens at the call site as
// source text: the bridge has the compiler lex the whole table once and splices
// the contents of its k-th parenthesised group where a Text record says `k`.
// Lexing a run costs the compiler about what taking its tokens one by one
// does, and spares the bridge its work per token, which runs unoptimised in
// users' builds.
// A run holds only trees the token builder generated at the call site that
// lex back to exactly themselves: identifiers, plain string and decimal
// literals, punctuation whose spacing the text keeps, and groups of such
// tokens with visible delimiters.
//
// stream := u32 count, then `count` trees
// tree   := u8 tag, then by tag:
//   0 Ident     input:  u32 span, u32 len, len bytes of UTF-8 text as the compiler
//                       prints it (a raw identifier starts with `r#`)
//               output: u32 span, u8 flags (bit 0: raw, `r#`), u32 len, len bytes of UTF-8 name
//   1 Punct     u32 span, u8 character (one of =<>!~+-*/%^&|@.,;:#$?'), u8 spacing (0 alone, 1 joint)
//   2 Literal   u32 span, u32 len, len bytes of UTF-8 source text
//   3 Group     u8 delimiter (0 paren, 1 brace, 2 bracket, 3 none), u32 open span,
//               u32 close span, u32 whole span, then its contents as a stream
//   4 InputRef  u32 id      (output only) "input tree `id`, unchanged": the bridge
//                           re-emits the compiler's own token tree
//   5 GroupOf   u8 delimiter, u32 open span, u32 close span, u32 whole span, u32 id
//                           (output only) a new group whose contents are the
//                           contents of input group `id`, unchanged: the bridge
//                           builds it around the compiler's own stream. Invisible
//                           groups directly inside such a stream keep their
//                           meaning; in a stream collected tree by tree the
//                           compiler no longer honours them.
//   6 String    u32 span, u32 len, len bytes of UTF-8 value (output only) a string
//                           literal whose value needs no escape (no `"`, `\`
//                           or control character): the text is the value in
//                           quotes, and the bridge builds it from the value
//                           without having the compiler lex it. Every other
//                           new literal is a Literal.
//   7 Text      u32 index, u32 trees  (output only) the `trees` trees of run
//                           `index` of the text table, in place; they count as
//                           `trees` in the stream's count. Each run is used once.
//
// Every input tree has an id: its preorder index across both streams, args
// first, a group before its contents. The decoder stores the id as the tree's
// origin; the output encoder writes any tree that has an origin (a group as a
// whole) as an InputRef.
//
// The decoders accept only well-formed buffers: known version and tags, span
// ids below span_count, InputRef ids below the input tree count, UTF-8 names
// and literal texts, flags and spacing within range, nesting no deeper than
// kMaxWireDepth, no bytes left over. Decoding never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/token.h"

namespace vantel::wire {

constexpr uint32_t kWireVersion = 3;
// Deepest group nesting a buffer may carry.
constexpr size_t kMaxWireDepth = 2048;

enum class Tag : uint8_t { Ident = 0, Punct = 1, Literal = 2, Group = 3, InputRef = 4, GroupOf = 5, String = 6, Text = 7 };

// The contents of every non-empty input group, by the identity of its stream
// (TokenStream copies share it), with the group's id: what lets the output
// encoder write a new group around an input group's very stream as GroupOf.
// Ordered by id. A stream's first tree is the tree after its group in
// preorder, so the group that may own a stream is known from that tree's
// origin: a lookup is a binary search, and no table by identity is sorted.
struct InputStreams {
  using Entry = std::pair<uint32_t, const void*>;  // group id, stream.id()
  std::vector<Entry> groups;
  // The id of the input group whose contents are `stream` itself; kNoOrigin
  // when there is none (a copy of the trees is no input stream).
  uint32_t find(const TokenStream& stream) const;
};

struct Input {
  uint32_t span_count = 1;
  // Trees in both streams, counting every nested tree: the bound of InputRef ids.
  uint32_t tree_count = 0;
  TokenStream args;
  TokenStream item;
  // The input groups' streams, recorded while decoding.
  InputStreams streams;
};

// Decodes an input buffer; every tree's origin is its preorder id. On failure
// returns false with a message naming the byte offset.
bool decode_input(const uint8_t* data, size_t len, Input& out, std::string& error);

// Encodes an input buffer as the bridge does (origins are ignored: ids follow
// from the order). For tests and tools.
std::vector<uint8_t> encode_input(uint32_t span_count, const TokenStream& args, const TokenStream& item);

// Which trees the output encoder may write as InputRef.
enum class Refs : uint8_t {
  Keep,   // trees with an origin become InputRef
  Strip,  // every tree is written out as a new token
};

// The same table for streams decoded elsewhere, from a walk over both (ids
// from the trees' origins); decode_input records it as it goes.
InputStreams input_streams(const TokenStream& args, const TokenStream& item);

// Encodes an answer. A new group whose contents are an input group's stream
// object (found in `streams`) is written as GroupOf. Fails (false, message) when a span id is not below
// `span_count`, an origin is not below `tree_count`, or a token cannot be built
// by the compiler (an identifier that is no identifier, a punctuation character
// outside the set, empty literal text).
bool encode_output(const TokenStream& result, uint32_t span_count, uint32_t tree_count, Refs refs,
                   std::vector<uint8_t>& out, std::string& error, const InputStreams* streams = nullptr);

// An answer in storage from malloc, which whoever takes it releases with free().
struct OutputBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
};

// The same encoding into a buffer from malloc (the C ABI's answer, handed to
// its caller without a copy). On success `out` owns the bytes; on failure it
// is empty and nothing is left to release.
bool encode_output(const TokenStream& result, uint32_t span_count, uint32_t tree_count, Refs refs,
                   OutputBuffer& out, std::string& error, const InputStreams* streams = nullptr);

// Decodes an answer, resolving InputRef `k` to a copy of `inputs[k]` and GroupOf
// to a group around `inputs[k]`'s stream (what the bridge does with the
// compiler's trees), and lexing the text table as the compiler would. For
// tests and tools.
bool decode_output(const uint8_t* data, size_t len, uint32_t span_count,
                   const std::vector<TokenTree>& inputs, TokenStream& out, std::string& error);

// The runs of a text table, lexed: what the Text records of an answer splice in.
using LexRuns = bool (*)(std::string_view table, std::vector<TokenStream>& runs, std::string& error);

// decode_output with the text table lexed by `lex`.
bool decode_output_with(const uint8_t* data, size_t len, uint32_t span_count,
                        const std::vector<TokenTree>& inputs, LexRuns lex, TokenStream& out, std::string& error);

// The trees of both streams by preorder id (args first), as InputRef resolves them.
std::vector<TokenTree> trees_by_id(const TokenStream& args, const TokenStream& item);

}  // namespace vantel::wire
