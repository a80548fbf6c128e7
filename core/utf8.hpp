// UTF-8 decoding with replacement: bytes from outside (a child's output, a path git quoted)
// become valid UTF-8 text, each ill-formed sequence replaced by one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vintrel_core::utf8 {

/// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool valid(std::string_view bytes);

/// `bytes` as UTF-8 text: every maximal ill-formed subpart becomes one U+FFFD.
std::string lossy(std::string_view bytes);

/// In place form of `lossy`; leaves `text` untouched (no copy) when it is already valid.
void repair(std::string& text);

}  // namespace vintrel_core::utf8
