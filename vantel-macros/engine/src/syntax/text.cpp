#include "syntax/text.h"

#include <vector>

namespace vantel {

namespace {

const char* open_text(Delim d) {
  switch (d) {
    case Delim::Paren: return "(";
    case Delim::Brace: return "{";
    case Delim::Bracket: return "[";
    case Delim::None: return "⟦";
  }
  return "";
}

const char* close_text(Delim d) {
  switch (d) {
    case Delim::Paren: return ")";
    case Delim::Brace: return "}";
    case Delim::Bracket: return "]";
    case Delim::None: return "⟧";
  }
  return "";
}

// Writes the stream without recursion, so deeply nested input cannot exhaust the stack.
void write(const TokenStream& root, std::string& out, const std::function<std::string(SpanId)>* names) {
  struct Frame {
    const TokenStream* stream;
    size_t next;
    Delim delim;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0, Delim::None});
  bool glue = true;  // no space before the next token
  auto sep = [&]() {
    if (!glue) out += ' ';
    glue = false;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.stream->size()) {
      if (stack.size() > 1) {
        sep();
        out += close_text(f.delim);
      }
      stack.pop_back();
      continue;
    }
    const TokenTree& t = (*f.stream)[f.next++];
    sep();
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) out += "r#";
        out += t.text;
        break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Punct:
        out += t.punct;
        // Joint punctuation glues to a following punctuation character (and a
        // lifetime's quote to its identifier).
        if (t.joint() && f.next < f.stream->size()) {
          const TokenTree& n = (*f.stream)[f.next];
          if (n.is_punct() || (t.punct == '\'' && n.is_ident())) glue = true;
        }
        break;
      case TokenKind::Group:
        out += open_text(t.delim());
        if (names) out += "@" + (*names)(t.group->open);
        stack.push_back({&t.stream(), 0, t.delim()});
        continue;
    }
    if (names) {
      // A glued pair keeps its span names after each character.
      out += "@" + (*names)(t.span);
    }
  }
}

}  // namespace

std::string to_text(const TokenStream& stream) {
  std::string out;
  write(stream, out, nullptr);
  return out;
}

std::string to_text(const TokenTree& tree) { return to_text(TokenStream({tree})); }

std::string to_text_with_spans(const TokenStream& stream,
                               const std::function<std::string(SpanId)>& span_name) {
  std::string out;
  write(stream, out, &span_name);
  return out;
}

}  // namespace vantel
