// Writes, as a header of tables, the code points that RE2's \pL, \pM, \p{Nd} and \p{Pc} hold:
// the library's own answers, asked once at build time, for the program to look up one
// character at a time rather than compile those classes when it runs.
#include <cstdio>
#include <string>

#include <re2/re2.h>

#include "core/text.hpp"

namespace {

std::string utf8_of(char32_t c) {
  std::string s;
  vintrel_core::text::append_utf8(s, c);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  struct Class {
    const char* name;
    const char* pattern;
  };
  const Class classes[] = {
      {"kRe2Letter", "\\pL"}, {"kRe2Mark", "\\pM"}, {"kRe2Digit", "\\p{Nd}"}, {"kRe2Connector", "\\p{Pc}"}};
  std::fprintf(out, "// Generated at build time by cmake/re2_classes.cpp from the RE2 library the program links.\n");
  std::fprintf(out, "#pragma once\n\n#include <utility>\n\nnamespace vintrel_core::pattern::re2_classes {\n\n");
  for (const auto& k : classes) {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingUTF8);
    o.set_log_errors(false);
    const re2::RE2 re(k.pattern, o);
    if (!re.ok()) {
      std::fprintf(stderr, "%s: %s\n", k.pattern, re.error().c_str());
      return 1;
    }
    std::fprintf(out,
                 "// The code points %s holds, as ranges.\ninline constexpr std::pair<char32_t, char32_t> %s[] = {\n",
                 k.pattern, k.name);
    bool in = false;
    char32_t from = 0;
    int written = 0;
    for (char32_t c = 0; c <= 0x110000; ++c) {
      const bool has = c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && re2::RE2::FullMatch(utf8_of(c), re);
      if (has && !in) {
        from = c;
        in = true;
      } else if (!has && in) {
        std::fprintf(out, "    {0x%X, 0x%X},%s", static_cast<unsigned>(from), static_cast<unsigned>(c - 1),
                     ++written % 4 == 0 ? "\n" : "");
        in = false;
      }
    }
    std::fprintf(out, "\n};\n\n");
  }
  std::fprintf(out, "}  // namespace vintrel_core::pattern::re2_classes\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
