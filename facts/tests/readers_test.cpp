// The report front end: loading report files inside their folder, the batch reading with its
// unavailable facts, skipped JUnit files and batch failures, and buf's line output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::readers;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_test::TempDir;

// Builds a report in memory, so the batch tests need no file on disk. The path is just a label
// that comes back in messages and source paths; fields other than path and text keep their
// defaults.
ReaderInput input(std::string path, std::string text) {
  ReaderInput in;
  in.path = std::move(path);
  in.text = std::move(text);
  return in;
}

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so it is flushed and closed at the end of the statement and a read on the next line sees the
// whole content. Binary mode keeps the bytes exactly as given.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Works on facts whose data holds a reason, such as the unavailable ones; at() throws when the key
// is absent, which fails the calling test.
std::string reason(const FactDraft& f) { return f.data->at("reason").get<std::string>(); }

// Holds exactly one test case, so a report made from it adds 1 to the total of a batch.
const char* kSuite =
    R"(<testsuites><testsuite name="s"><testcase classname="c" name="t" time="0.5"/></testsuite></testsuites>)";

TEST(ReaderInputRead, RefusesWhatLeavesTheFolderOrIsNotAFile) {
  TempDir outside;
  TempDir dir;
  write(outside / "secret.xml", "<x/>");
  write(dir / "sub/ok.xml", "<a/>");
  // The link itself lies inside the folder and only its target lies outside, so this case passes
  // only if the path is resolved before it is judged.
  fs::create_symlink(outside / "secret.xml", dir / "link.xml");
  fs::create_directories(dir / "folder.xml");
  const std::string root = dir.path().string();
  // The expected messages repeat the path as it was asked for, not as it resolved, so two of them
  // are put together from the random folder name. A file that is absent and one that lies outside
  // give the same text, so the message does not tell which it was.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"../" + outside.path().filename().string() + "/secret.xml",
       "../" + outside.path().filename().string() + "/secret.xml: missing, or resolves outside the tree"},
      {(outside / "secret.xml").string(),
       (outside / "secret.xml").string() + ": missing, or resolves outside the tree"},
      {"link.xml", "link.xml: missing, or resolves outside the tree"},
      {"missing.xml", "missing.xml: missing, or resolves outside the tree"},
      {"folder.xml", "folder.xml: not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = ReaderInput::read(root, c.path);
    // Stops the test here, because the next line reads an error that exists only when the read
    // failed.
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().text(), c.message);
  }
  auto ok = ReaderInput::read(root, "sub/ok.xml");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->path, "sub/ok.xml");
  EXPECT_EQ(ok->text, "<a/>");
  EXPECT_FALSE(ok->stale);
  EXPECT_FALSE(ok->side.has_value());
}

TEST(ReaderInputRead, SizeCapAndRepairedText) {
  TempDir dir;
  // The literal is split because b is a hexadecimal digit: written together, \xffb would be read
  // as one escape. The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that the
  // end of the file cuts short.
  write(dir / "bad.txt", std::string("a\xff") + "b\xc3");
  auto bad = ReaderInput::read(dir.path().string(), "bad.txt");
  ASSERT_TRUE(bad.ok());
  // Both broken bytes turn into U+FFFD, which takes three bytes, so the 4 bytes of the file become
  // 8 bytes of text. Invalid text is repaired and does not make the read fail.
  EXPECT_EQ(bad->text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");

  // Sparse files: the cap is judged on the size, one byte over fails without reading.
  for (auto [size, fails] : {std::pair{kMaxReportBytes + 1, true}, std::pair{kMaxReportBytes, false}}) {
    const auto p = dir / "r.xml";
    { std::ofstream(p, std::ios::binary | std::ios::trunc); }
    // Stretches the empty file to the wanted size without writing data. The stream above is closed
    // by its own block first, so nothing is written afterwards.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
    auto r = ReaderInput::read(dir.path().string(), "r.xml");
    if (fails) {
      ASSERT_FALSE(r.ok());
      // The cap is inclusive: 256 * 1024 * 1024 = 268435456 bytes are still read, 268435457 are
      // refused.
      EXPECT_EQ(r.error().text(), "r.xml: 268435457 bytes, over the 268435456-byte cap");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      // The stretched part reads as zero bytes, which are valid UTF-8, so the repair replaces
      // nothing and the text is exactly as long as the file.
      EXPECT_EQ(r->text.size(), kMaxReportBytes);
    }
    fs::remove(p);
  }
}

TEST(ReadReports, FailedReportComesFirstAndOthersAreRead) {
  const auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  std::vector<ReaderInput> in{input("a.xml", kSuite), input("b.xml", "<testsuites>\n<testsuite>\n<testcase>"),
                              input("c.xml", R"(<testsuite name="s"><testcase classname="c" name="u"/></testsuite>)")};
  const auto r = read_reports(in, ctx, Format::Junit);
  ASSERT_EQ(r.errors.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // detail after the prefix is left open, so its wording may change without failing the test.
  EXPECT_EQ(r.errors[0].rfind("cannot parse b.xml: invalid XML at line 3: ", 0), 0u) << r.errors[0];
  // Three inputs give two facts: one unavailable fact for b.xml, and one test-result fact that
  // covers a.xml and c.xml together.
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(reason(r.facts[0]), r.errors[0]);
  EXPECT_EQ(r.facts[0].source.path, "b.xml");
  EXPECT_EQ(r.facts[0].data->at("status"), "unavailable");
  EXPECT_EQ(r.facts[1].kind, FactKind::TestResult);
  EXPECT_EQ(r.facts[1].data->at("total"), 2);  // one case from each report
  EXPECT_EQ(r.facts[1].data->at("reports"), (Value{"a.xml", "c.xml"}));
  // The same case in two reports of the batch counts in each.
  const auto twice = read_reports({input("a.xml", kSuite), input("c.xml", kSuite)}, ctx, Format::Junit);
  ASSERT_EQ(twice.facts.size(), 1u);
  EXPECT_EQ(twice.facts[0].data->at("total"), 2);
  EXPECT_EQ(twice.facts[0].data->at("reports"), (Value{"a.xml", "c.xml"}));
}

TEST(ReadReports, SkippedJunitFiles) {
  const auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  // Well-formed XML with a foreign root element. It gets past the XML parser and is turned away by
  // the name of its root, which is what makes it skipped and not failed.
  const std::string cov = R"(<?xml version="1.0"?><coverage line-rate="1"/>)";
  // Every file skipped: one unavailable fact, no error.
  {
    const auto r = read_reports({input("x.xml", cov)}, ctx, Format::Junit);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.facts.size(), 1u);
    EXPECT_EQ(reason(r.facts[0]),
              "no junit report among the matched files: skipped x.xml (root element <coverage>, not "
              "JUnit's testsuites or testsuite)");
    // The fact speaks for the whole batch, so its source is "." and not the skipped file. A report
    // that fails to parse is named as the source of its own fact instead.
    EXPECT_EQ(r.facts[0].source.path, ".");
  }
  {
    // Skipped files are listed in batch order, joined by a comma. The root is quoted with its
    // prefix, and the undeclared prefix ns does not make the file malformed.
    const auto r = read_reports({input("a.xml", "<a/>"), input("b.xml", "<ns:b/>")}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u);
    EXPECT_EQ(reason(r.facts[0]),
              "no junit report among the matched files: skipped a.xml (root element <a>, not JUnit's "
              "testsuites or testsuite), b.xml (root element <ns:b>, not JUnit's testsuites or testsuite)");
  }
  // Next to a report that was read: every test-result fact lists the skipped file.
  {
    // The skipped file comes first here, so the test also shows that reading goes on to the report
    // after it.
    const auto r = read_reports({input("x.xml", cov), input("t.xml", kSuite)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u);
    EXPECT_EQ(
        r.facts[0].data->at("skippedReports"),
        Value::parse(R"([{"path":"x.xml","reason":"root element <coverage>, not JUnit's testsuites or testsuite"}])"));
  }
  // A malformed file is not skipped: it fails with the XML message.
  {
    const auto r = read_reports({input("m.xml", "<testsuites>")}, ctx, Format::Junit);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("cannot parse m.xml: invalid XML at line 1: ", 0), 0u);
  }
}

TEST(ReadReports, CommandOutputChooserAndBatchFailure) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  // A failed report printed by a command has the source path ".".
  {
    const auto r = read_reports({input("<stdout of cov>", "nothing here")}, ctx, Format::Lcov);
    ASSERT_EQ(r.errors,
              std::vector<std::string>{"cannot parse <stdout of cov>: not an lcov report (no TN: or SF: line)"});
    EXPECT_EQ(r.facts.front().source.path, ".");
    EXPECT_EQ(r.facts.back().subject, "changed-lines");  // the builder still runs
  }
  // A chooser error is a read failure; a chooser answer of another payload fails the batch.
  {
    // Picks a format for each input, with one input for each outcome: j.json gets an error, t.xml
    // gets JUnit although the batch is lcov, and a.info gets the format of the batch.
    FormatChooser chooser = [](const ReaderInput& in) -> vintrel_core::error::ErrorResult<Format> {
      if (in.path == "j.json") return vintrel_core::error::Error::tool("neither lcov nor Cobertura");
      return in.path == "t.xml" ? Format::Junit : Format::Lcov;
    };
    const auto r = read_reports(
        {input("j.json", "{}"), input("a.info", "SF:a.c\nDA:1,1\nend_of_record\n"), input("t.xml", kSuite)}, ctx,
        Format::Lcov, chooser);
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], "cannot parse j.json: neither lcov nor Cobertura");
    // The batch error lists the inputs that did parse, then the one that does not fit. j.json is
    // not among them, as it already has an error of its own.
    EXPECT_EQ(r.errors[1], "cannot read a.info, t.xml as lcov: t.xml was parsed in another format");
    // One unavailable fact for each error and no coverage fact: a single report of another format
    // costs the whole batch its result, even though a.info was parsed.
    ASSERT_EQ(r.facts.size(), 2u);
    EXPECT_EQ(reason(r.facts[1]), r.errors[1]);
    EXPECT_EQ(r.facts[1].source.path, ".");
  }
  // An empty batch: the builder decides (the coverage summary with nothing read).
  {
    const auto r = read_reports({}, ctx, Format::Lcov);
    ASSERT_EQ(r.facts.size(), 1u);
    EXPECT_EQ(r.facts[0].source.path, ".");
    // With nothing read the percentage is null, which keeps "not measured" apart from a measured
    // 0.
    EXPECT_TRUE(r.facts[0].data->at("percent").is_null());
  }
}

TEST(BufOutput, LinesAndErrors) {
  // Covers an empty line, a line of blanks and a CRLF ending, none of which may produce an entry
  // or an error.
  auto ok = parse_buf(
      "\n{\"path\":\"a.proto\",\"start_line\":12.9,\"type\":\"FIELD_NO_DELETE\",\"message\":\"m\"}\r\n"
      "   \n{\"path\":null,\"start_line\":-3,\"type\":\"T\",\"message\":\"n\"}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].path, "a.proto");
  // The fraction is cut off, not rounded: 12.9 becomes 12. A negative line is passed on unchanged,
  // as the second entry shows with -3.
  EXPECT_EQ((*ok)[0].start_line, 12);
  EXPECT_FALSE((*ok)[1].path.has_value());
  EXPECT_EQ((*ok)[1].start_line, -3);
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"type\":\"T\",\"message\":\"m\"}\n\n\nnot json",
       "line 2 is not JSON (buf breaking --error-format=json prints one object per line): not json"},
      {"{\"path\":5,\"type\":\"T\",\"message\":\"m\"}", "line 1: path is not a string"},
      {"{\"path\":\"a\",\"type\":\"T\"}", "line 1: expected { path, start_line, type, message }"},
      {"[1]", "line 1: expected { path, start_line, type, message }"},
  };
  for (const auto& c : cases) {
    auto r = parse_buf(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

}  // namespace
