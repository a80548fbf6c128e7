// Glob patterns as a repository's profile or configuration may hold them: the input's first
// lines are patterns (as many as the first byte says, up to four), the others paths. Each glob
// that compiles must match a UTF-8 path exactly when its regular expression does (the plain
// shapes compare texts instead), and a matcher of them must name exactly the globs that match.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"
#include "core/text.hpp"
#include "fuzz/support.hpp"

namespace glob = vintrel_core::glob;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "glob", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = 1 + data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> patterns, paths;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    (patterns.size() < count ? patterns : paths).emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::vector<glob::Glob> globs;
  std::vector<std::unique_ptr<re2::RE2>> regexes;
  for (const auto& p : patterns) {
    auto g = glob::Glob::compile(p);
    expect(g.has_value() == !glob::glob_error(p).has_value(), "a glob compiles when its check finds no error");
    if (!g) continue;
    auto re = std::make_unique<re2::RE2>(g.value().regex());
    expect(re->ok(), "a glob's regular expression compiles");
    regexes.push_back(std::move(re));
    globs.push_back(std::move(g).value());
  }
  const auto matcher = glob::Matcher::lenient(patterns);
  expect(matcher.globs().size() == globs.size(), "a matcher keeps every glob that compiles");
  for (const auto& path : paths) {
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < globs.size(); ++i) {
      const bool m = globs[i].matches(path);
      if (m) expected.push_back(i);
      if (vintrel_core::text::is_utf8(path))
        expect(m == re2::RE2::FullMatch(path, *regexes[i]), "a glob matches as its regular expression does");
      if (globs[i].by_name() && path.find('/') != std::string::npos)
        expect(m == globs[i].matches("x/" + path.substr(path.rfind('/') + 1)),
               "a glob that reads the last name matches by it alone");
    }
    expect(matcher.matching(path) == expected, "a matcher names the globs that match");
    expect(matcher.matches(path) == !expected.empty(), "a matcher matches when one of its globs does");
  }
  return 0;
}
