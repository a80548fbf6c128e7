// The Unicode case mappings and composition of core/text, apart from the rest of it: the
// build's generators compile core/text.cpp without ICU.
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <limits>

#include "core/text.hpp"

namespace vintrel_core::text {

namespace {

// Runs whole texts through ICU: the case mappings go by way of a UTF-16 string, where ill-formed
// bytes turn into U+FFFD, while composition reads the UTF-8 bytes directly and gives back a copy
// of its input when ICU reports a failure.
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

std::string composed(std::string_view s) {
  // ICU takes lengths as int32_t, so a text of more than 2147483647 bytes comes back uncomposed.
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::string(s);
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  UErrorCode e = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(e);
  if (U_FAILURE(e) || (nfc->isNormalizedUTF8(piece, e) && U_SUCCESS(e))) return std::string(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  // The check above may have left a failure code in `e`, and ICU functions do nothing when they
  // are handed one.
  e = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, piece, sink, nullptr, e);
  return U_FAILURE(e) ? std::string(s) : out;
}

}  // namespace vintrel_core::text
