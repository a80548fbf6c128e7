#include "core/utf8.hpp"

#include "core/text.hpp"

// The decoder itself lives in core/text; these are its names for bytes from outside.
namespace vintrel_core::utf8 {

bool valid(std::string_view bytes) { return text::is_utf8(bytes); }

std::string lossy(std::string_view bytes) { return text::to_utf8_lossy(bytes); }

void repair(std::string& text) {
  if (!valid(text)) text = lossy(text);
}

}  // namespace vintrel_core::utf8
