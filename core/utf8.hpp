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

/// A name (a file path, a folder) as text that tells distinct names apart: the name itself when
/// it is well-formed UTF-8 holding no U+FFFD; otherwise each byte outside a well-formed
/// sequence becomes U+FFFD followed by its two lower-case hexadecimal digits ("x\xFF.txt" gives
/// "x\uFFFDff.txt"), and a U+FFFD of the name itself becomes U+FFFD "00".
std::string name_text(std::string_view bytes);

/// The name that `name_text` turned into `text`: U+FFFD with two hexadecimal digits becomes
/// that byte ("00": U+FFFD itself); any other text is given back unchanged.
std::string name_bytes(std::string_view text);

}  // namespace vintrel_core::utf8
