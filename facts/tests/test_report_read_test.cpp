/*
 * Checks the two steps at the entrance of a report: read_report loads a file within a byte cap and
 * repairs its text, and runner_of then guesses from that text which test runner wrote it. Reading
 * refuses what is not a regular file, and its errors name the path. The guess depends on the order
 * of its signs and on how far into the text each is looked for.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "facts/test_report/report.hpp"

namespace fs = std::filesystem;
namespace tr = vintrel_facts::test_report;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {
// Puts content and error into one string with a leading word, so a test can tell a file that was
// read from a refusal.
std::string read(const fs::path& p, std::uint64_t cap = tr::kReportCap) {
  auto r = tr::read_report(p, cap);
  return r ? "ok " + *r : "err " + r.error().message();
}
}  // namespace

TEST(ReadReport, CapsAndFailures) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one. The
  // invalid byte ff comes back as the replacement character, ef bf bd, and the text around it is
  // kept.
  write_file(dir / "bad",
             "a\xff"
             "b");
  // The cap is inclusive: ten bytes pass a cap of 10 and fail one of 9.
  EXPECT_EQ(read(dir / "ten", 10), "ok 0123456789");
  EXPECT_EQ(read(dir / "ten", 9), "err " + (dir / "ten").string() + ": 10 bytes, over the 9-byte cap");
  EXPECT_EQ(read(dir / "bad"),
            "ok a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(read(dir / "missing"), "err cannot read " + (dir / "missing").string() + ": No such file or directory");
  // The default cap, on a sparse file one byte over it.
  { std::ofstream big(dir / "big", std::ios::binary); }
  fs::resize_file(dir / "big", 268435457);
  EXPECT_EQ(read(dir / "big"), "err " + (dir / "big").string() + ": 268435457 bytes, over the 268435456-byte cap");
  // A link is not followed; a FIFO is refused without blocking.
  fs::create_symlink(dir / "ten", dir / "link");
  EXPECT_TRUE(read(dir / "link").starts_with("err cannot read " + (dir / "link").string() + ": "))
      << read(dir / "link");
  // A FIFO with no writer would hold a plain open for reading forever, so this check would hang
  // and not fail if the reader waited.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(read(dir / "fifo"), "err cannot read " + (dir / "fifo").string() + ": not a regular file");
}

TEST(RunnerOf, Signs) {
  // Long enough to push what follows it out of the beginning of the text, where most signs are
  // looked for.
  const std::string pad(5000, ' ');
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  // The rows with the padding show which signs reach further: the Go property and the Playwright
  // marker are found behind it, "jest tests" and the title's arrow are not. The first row also has
  // a Jest name at its start, and the Go property wins over it. The assertions attribute needs a
  // second sign, the PHPUnit word or a class attribute, before it means PHPUnit.
  const Case cases[] = {
      {"go property anywhere wins",
       "<testsuites name=\"jest tests\">" + pad + "<property name=\"go.version\" value=\"1.22\"/>", "go-junit-report"},
      {"playwright attachment after the prefix", "<testsuites>" + pad + "[[ATTACHMENT|shot.png]]", "playwright"},
      {"playwright title", "<testsuite hostname=\"x\"><testcase name=\"a › b\"/>", "playwright"},
      {"playwright title past the prefix", "<testsuite hostname=\"x\">" + pad + "›", "junit"},
      {"phpunit word", "<testsuite name=\"PHPUnit\" assertions=\"3\">", "phpunit"},
      {"phpunit class", "<testsuite assertions=\"3\"><testcase class=\"A\"/>", "phpunit"},
      {"assertions alone", "<testsuite assertions=\"3\"><testcase classname=\"A\"/>", "junit"},
      {"cypress spec", "<testsuite file=\"login.cy.ts\">", "cypress"},
      {"cypress word", "<testsuites name=\"Cypress run\">", "cypress"},
      {"jest any case", "<testsuites name=\"Jest Tests\">", "jest"},
      {"vitest", "<testsuites name=\"vitest tests\">", "vitest"},
      {"pytest", "<testsuite name=\"pytest\">", "pytest"},
      {"surefire", "<testsuite xsi:noNamespaceSchemaLocation=\"https://maven.apache.org/surefire/x.xsd\">", "surefire"},
      {"mocha", "<testsuites name=\"Mocha Tests\">", "mocha"},
      {"sign past the prefix", "<testsuites>" + pad + "name=\"jest tests\"", "junit"},
      {"plain", "<testsuites/>", "junit"},
  };
  for (const auto& c : cases) EXPECT_EQ(tr::runner_of(c.text), c.want) << c.name;
}
