// Classification and decoding of literal tokens, which are kept as source text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantel {

enum class LitKind : uint8_t {
  Str, RawStr, ByteStr, RawByteStr, CStr, RawCStr, Char, Byte, Int, Float, Bool, Invalid
};

// The kind of a literal from its source text (`"a"`, `r#"a"#`, `b'x'`, `1u8`, `1e3`, ...).
LitKind literal_kind(std::string_view text);
bool is_string_literal(std::string_view text);  // "..." or r"...", with or without suffix
bool is_int_literal(std::string_view text);

// The value of a string literal ("..." or r#"..."#), escapes resolved; nullopt
// when the text is no well-formed string literal.
std::optional<std::string> string_literal_value(std::string_view text);

// The source text of a string literal whose value is `value`, escaped so that
// the compiler reads back exactly `value`.
std::string quote_string(std::string_view value);

// The value of an integer literal (any base, `_` and an integer suffix allowed);
// nullopt when the text is no integer literal or the value does not fit 64 bits.
std::optional<uint64_t> int_literal_value(std::string_view text);

}  // namespace vantel
