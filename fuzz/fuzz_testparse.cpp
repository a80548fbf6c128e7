// The test files of a change as the test-change collector reads them: the first byte picks the
// file's path (and so its parser: JavaScript, pytest, Go, or a configured syntax), the rest is
// its text, parsed alone and then compared, split in two, as its base and head sides. Every test
// found must lie within the text, and a comparison must name no test twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/testdiff.hpp"
#include "facts/testparse.hpp"
#include "fuzz/support.hpp"

namespace tp = vintrel_facts::testparse;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "test parser", what); }

std::vector<tp::TestSyntax> syntaxes() {
  tp::TestSyntax php;
  php.framework = "phpunit";
  php.files = std::vector<std::string>{"**/*Test.php"};
  php.test_markers = {R"(\bfunction\s+test\w*\s*\()", R"(@test\b)"};
  php.assertions = std::vector<std::string>{R"(\$this->assert\w+\s*\()", R"(\b(?:self|static|Assert)::assert\w+\s*\()"};
  php.skip = std::vector<std::string>{R"(\$this->markTestSkipped\s*\()"};
  tp::TestSyntax dotnet;
  dotnet.framework = "dotnet";
  dotnet.files = std::vector<std::string>{"**/*Tests.cs"};
  dotnet.test_markers = {R"(\[(?:Xunit\.)?(?:Fact|Theory)\b)", R"(\[(?:TestMethod|DataTestMethod)\b)"};
  dotnet.assertions = std::vector<std::string>{R"(\bAssert\.\w+\s*\()", R"(\.Should\(\))"};
  dotnet.skip = std::vector<std::string>{R"(\[Ignore\b)"};
  dotnet.line_comment = std::vector<std::string>{"//"};
  dotnet.block_comment = std::vector<std::string>{"/*", "*/"};
  return {php, dotnet};
}

const std::vector<tp::TestSyntax>& g_syntaxes = *new std::vector<tp::TestSyntax>(syntaxes());

constexpr std::string_view kPaths[] = {"src/a.test.ts", "src/b.spec.jsx",     "tests/test_a.py",
                                       "pkg/a_test.go", "tests/UserTest.php", "App.Tests/UserTests.cs"};

std::uint32_t line_count(std::string_view text) {
  std::uint32_t n = 1;
  for (const char c : text) n += c == '\n';
  return n;
}

void check_tests(const std::vector<tp::TestCase>& tests, std::string_view text) {
  const std::uint32_t lines = line_count(text);
  for (const auto& t : tests) {
    expect(t.line >= 1 && t.line <= lines, "a test begins on a line of its text");
    expect(t.end_line >= t.line && t.end_line <= lines, "a test ends on a line of its text, after it begins");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % std::size(kPaths)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto tests = tp::parse_tests(path, text, g_syntaxes);
  check_tests(tests, text);
  const auto index = tp::index_tests(path, std::string(text), g_syntaxes);
  expect(index.tests().size() == tests.size(), "the index holds every test parsed");

  // The text cut at a line feed near its middle: the base before it, the head after it.
  std::size_t cut = text.find('\n', text.size() / 2);
  if (cut == std::string_view::npos) cut = text.size();
  tp::TestFilePair pair;
  pair.file.path = std::string(path);
  pair.base = std::string(text.substr(0, cut));
  pair.head = std::string(text.substr(cut));
  const auto base_tests = tp::parse_tests(path, *pair.base, g_syntaxes).size();
  const auto head_tests = tp::parse_tests(path, *pair.head, g_syntaxes).size();
  const auto compared = tp::diff_tests({pair}, g_syntaxes, 1);
  std::size_t before = 0, after = 0;
  for (const auto& e : compared.entries) {
    before += e.before.has_value();
    after += e.after.has_value();
  }
  expect(before <= base_tests, "no base test is compared twice");
  expect(after <= head_tests, "no head test is compared twice");
  return 0;
}
