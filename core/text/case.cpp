// The Unicode case mappings of core/text, apart from the rest of it: the build's generators
// compile core/text.cpp without ICU.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace vintrel_core::text {

namespace {

std::string case_mapped(std::string_view s, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string lower(std::string_view s) { return case_mapped(s, false); }
std::string upper(std::string_view s) { return case_mapped(s, true); }

}  // namespace vintrel_core::text
