// Token trees as the compiler hands them over: identifiers, single punctuation
// characters with spacing, literals kept as source text, and delimited groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantel {

// A span is an id into the bridge's table of compiler spans.
using SpanId = uint32_t;
// The span of the macro invocation; always present in the bridge's table.
constexpr SpanId kCallSite = 0;

// Marks a token tree that did not come from the input.
constexpr uint32_t kNoOrigin = UINT32_MAX;

enum class TokenKind : uint8_t { Ident, Punct, Literal, Group };
enum class Delim : uint8_t { Paren, Brace, Bracket, None };
enum class Spacing : uint8_t { Alone, Joint };

struct TokenTree;

// An immutable, cheaply copied sequence of token trees.
class TokenStream {
 public:
  TokenStream();
  explicit TokenStream(std::vector<TokenTree> trees);

  // Inline: the parser asks for sizes and tokens at every step.
  const std::vector<TokenTree>& trees() const { return *trees_; }
  size_t size() const { return trees_->size(); }
  bool empty() const { return trees_->empty(); }
  const TokenTree& operator[](size_t i) const { return (*trees_)[i]; }
  std::vector<TokenTree>::const_iterator begin() const { return trees_->begin(); }
  std::vector<TokenTree>::const_iterator end() const { return trees_->end(); }

 private:
  std::shared_ptr<const std::vector<TokenTree>> trees_;
};

struct GroupData {
  Delim delim = Delim::Paren;
  SpanId open = kCallSite;   // the opening delimiter
  SpanId close = kCallSite;  // the closing delimiter
  TokenStream stream;
};

struct TokenTree {
  TokenKind kind = TokenKind::Punct;
  // Ident: `r#` prefix. Punct: joint with the next punctuation character.
  bool raw = false;
  Spacing spacing = Spacing::Alone;
  char punct = 0;
  // With fragment(): this token's place among the fragment's tokens.
  uint8_t fragment_index = 0;
  // Made by the token builder at the call site; for a group, with everything
  // in it. A hint for the answer's encoder, which sends runs of such trees as
  // source text without looking into any other tree (and checks each token
  // it writes so).
  bool generated = false;
  // Ident/Punct/Literal: the token's span. Group: the span of the whole group.
  SpanId span = kCallSite;
  // The id of the input token tree this one is an unchanged copy of, so the
  // bridge can re-emit the compiler's own token; kNoOrigin for new tokens.
  uint32_t origin = kNoOrigin;
  // Ident: the name without `r#`. Literal: the exact source text.
  std::string text;
  // Group: its delimiter, spans and contents. Ident/Punct/Literal: null, or,
  // for a token read out of an invisible group that held a token-level macro
  // fragment (an identifier, a literal, a lifetime), a holder whose stream is
  // that group alone, so that printing can put the token back inside it.
  // This field rather than one more: token trees are copied all the time,
  // and their size is what each copy costs.
  std::shared_ptr<const GroupData> group;

  // Read out of a token-level fragment; fragment() is that invisible group.
  bool in_fragment() const { return kind != TokenKind::Group && group != nullptr; }
  const TokenTree* fragment() const;

  bool is_ident() const { return kind == TokenKind::Ident; }
  bool is_ident(std::string_view t) const { return kind == TokenKind::Ident && !raw && text == t; }
  bool is_punct() const { return kind == TokenKind::Punct; }
  bool is_punct(char c) const { return kind == TokenKind::Punct && punct == c; }
  bool is_literal() const { return kind == TokenKind::Literal; }
  bool is_group() const { return kind == TokenKind::Group; }
  bool is_group(Delim d) const { return kind == TokenKind::Group && group->delim == d; }
  bool joint() const { return spacing == Spacing::Joint; }
  Delim delim() const { return group->delim; }
  const TokenStream& stream() const { return group->stream; }
  // The span an error "at this token" points at: a group's opening delimiter.
  SpanId error_span() const { return kind == TokenKind::Group ? group->open : span; }

  static TokenTree make_ident(std::string text, SpanId span, bool raw = false);
  static TokenTree make_punct(char c, Spacing spacing, SpanId span);
  static TokenTree make_literal(std::string text, SpanId span);
  static TokenTree make_group(Delim d, TokenStream stream, SpanId open, SpanId close, SpanId whole);
};

// The tokens of the token-level fragment that `group` (an invisible group)
// holds: one identifier, one literal, or a lifetime (`'` joint with an
// identifier), also inside further invisible groups. Empty when the group
// holds anything else.
std::vector<TokenTree> token_fragment(const TokenTree& group);

// The same tokens where they are, in the innermost group's stream: `size`
// trees from `data` (none when the group holds no token-level fragment).
struct FragmentTokens {
  const TokenTree* data = nullptr;
  size_t size = 0;
};
FragmentTokens fragment_tokens(const TokenTree& group);

// The tokens of `group`'s token-level fragment, each marked as read out of it.
std::vector<TokenTree> read_out_of(const TokenTree& group, std::vector<TokenTree> tokens);

// The token on its own, no longer marked as read out of a fragment.
TokenTree without_fragment(TokenTree t);

// The invisible group of a token-level fragment around `tokens`, what the
// fragment's tokens are now: the input group itself (with any groups nested
// in it) while they are unchanged, else a new group with its delimiter and spans.
TokenTree regroup_fragment(const TokenTree& group, std::vector<TokenTree> tokens);

// Structural equality: kinds, texts, punctuation characters and nesting; spans,
// spacing and origins are ignored.
bool same_tokens(const TokenTree& a, const TokenTree& b);
bool same_tokens(const TokenStream& a, const TokenStream& b);

// True when `trees` are, position by position, unchanged copies of the trees
// of `input` (same origins), so `input` itself may stand for them.
bool same_input_trees(const std::vector<TokenTree>& trees, const TokenStream& input);

// A copy of the tree with every origin cleared (the tree no longer stands for
// an input token, e.g. after its span was changed).
TokenTree without_origin(const TokenTree& t);

}  // namespace vantel
