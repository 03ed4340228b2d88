// Identifier texts: which the compiler accepts, raw or not, in ASCII and
// beyond, and that malformed UTF-8 is never one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/ident.h"

namespace vantel {
namespace {

// The label only identifies a failing row in the output; is_ident_text never receives it.
struct IdentCase {
  const char* label;
  std::string text;
  // Passed beside the text, which holds no r# prefix in any row. It can flip the answer: "_" and
  // "crate" are accepted plain and rejected raw.
  bool raw;
  bool ident;
};

TEST(Ident, DecidesIdentifierTexts) {
  // Literals such as "\xcc\x81" "a" are split because a hex escape takes every hex digit after it,
  // so \x81a would be read as one escape. The overlong row needs a shortest-form check: C1 81
  // would otherwise decode to (1 << 6) | 1 = 0x41, the letter A, and pass.
  const std::vector<IdentCase> cases = {
      {"ascii", "snake_case9", false, true},
      {"underscore", "_", false, true},
      {"leading underscore", "_x", false, true},
      {"leading digit", "9lives", false, false},
      {"empty", "", false, false},
      {"punctuation inside", "a-b", false, false},
      {"space inside", "a b", false, false},
      {"latin letter", "caf\xc3\xa9", false, true},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", false, true},
      {"4-byte letter", "\xf0\x90\x80\x80", false, true},  // U+10000 LINEAR B SYLLABLE B008 A
      {"combining mark first", "\xcc\x81" "a", false, false},  // U+0301 is XID_Continue only
      {"combining mark after", "a\xcc\x81", false, true},
      {"emoji", "\xf0\x9f\x98\x80", false, false},
      {"byte order mark", "\xef\xbb\xbf" "a", false, false},
      {"stray continuation byte", "a\x80", false, false},
      {"truncated sequence", "a\xc3", false, false},
      {"overlong encoding", "\xc1\x81", false, false},
      {"surrogate", "\xed\xa0\x80", false, false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, false},
      {"raw name", "r", true, true},
      {"raw keyword", "match", true, true},
      {"raw crate", "crate", true, false},
      {"raw self", "self", true, false},
      {"raw Self", "Self", true, false},
      {"raw super", "super", true, false},
      {"raw underscore", "_", true, false},
      {"crate not raw", "crate", false, true},
  };
  for (const IdentCase& c : cases) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(is_ident_text(c.text, c.raw), c.ident) << c.label;
  }
}

}  // namespace
}  // namespace vantel
