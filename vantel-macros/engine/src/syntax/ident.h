// Identifier characters, as the compiler decides them (Unicode XID_Start and
// XID_Continue; ASCII letters, digits and `_`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantel {

// Decodes the UTF-8 character at `s[i]` into `c`: its length, 0 when the bytes
// there are not one well-formed character (truncated, overlong, surrogate,
// beyond U+10FFFF).
size_t decode_utf8(std::string_view s, size_t i, uint32_t& c);

bool is_id_start(uint32_t c);
bool is_id_continue(uint32_t c);

// The path keywords and `_` keep their meaning even when written raw, so
// neither an identifier nor a lifetime may spell them with `r#`.
bool can_be_raw(std::string_view name);

// True when `text` (UTF-8) is an identifier the compiler accepts: XID_Start or
// `_`, then XID_Continue characters; a raw one must also pass `can_be_raw`.
bool is_ident_text(std::string_view text, bool raw = false);

}  // namespace vantel
