// The XML tree reader and the JUnit reader with its test-result facts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "facts/readers/junit.hpp"
#include "facts/readers/xml.hpp"
#include "core/version.hpp"

namespace {

using namespace vintrel_facts::readers;
using junit::CaseStatus;
using junit::JunitCase;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

// With an empty inner the result holds exactly depth elements, one inside the other, so a test can
// stand on the depth limit and add one more level through inner.
std::string nested(int depth, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlReader, LimitsAndMessages) {
  // 256 elements are the most allowed. Text counts as a level of its own: a bare word inside the
  // 256th element is refused just as another element there would be.
  EXPECT_TRUE(xml::parse_xml(nested(256, "")).ok());
  for (const auto& inner : {std::string("text"), std::string("<x/>")}) {
    auto r = xml::parse_xml(nested(256, inner));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "XML report nested deeper than 256 elements");
  }
  // Nothing is closed and the text ends in a line feed. The line reported is 3, where the last
  // element stands, and not the empty line after it. Only the beginning of the message is
  // compared; the rest is left open.
  auto bad = xml::parse_xml("<a>\n<b>\n<c>\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("invalid XML at line 3: ", 0), 0u) << bad.error().text();
  auto mismatch = xml::parse_xml("<a>\n\n  <b></c>\n</a>");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().text().rfind("invalid XML at line 3: ", 0), 0u) << mismatch.error().text();

  // One byte over the cap: kMaxBytes is 134217728, so the buffer has 134217729 bytes. The text is
  // only spaces, yet the answer speaks of the size and not of a missing root.
  std::string big(xml::kMaxBytes + 1, ' ');
  auto over = xml::parse_xml(big);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "XML report of 134217729 bytes, over the 134217728-byte cap");
}

namespace {

// What a document tells a reader in one pass: each element with its attributes, the text inside
// each element (its parts joined), the ends; or the error.
struct Told final : xml::Handler {
  std::string said;
  // A stack with one entry for each open element. start pushes, end pops, and text adds to the
  // top, so the parts before and after a child end up together in the parent.
  std::vector<std::string> texts;
  void start(std::string_view name, const std::vector<Attribute>& attributes, std::size_t depth) override {
    said += "<" + std::to_string(depth) + std::string(name);
    for (const auto& a : attributes) said += " " + a.name + "=[" + a.value + "]";
    said += ">";
    texts.emplace_back();
  }
  // The text is written at the end tag, after whatever the children wrote. For an element a with
  // text, a child b and more text, the transcript has b first and then the joined text of a, and
  // walked writes it in the same place.
  void end(std::size_t depth) override {
    said += "{" + texts.back() + "}</" + std::to_string(depth) + ">";
    texts.pop_back();
  }
  // texts.back() needs an open element, so this handler relies on text being told only between a
  // start and its end.
  void text(std::string_view part, std::size_t) override { texts.back() += part; }
};

std::string streamed(const std::string& text, std::size_t piece) {
  Told told;
  std::size_t at = 0;
  auto r = xml::stream(
      [&] {
        // Each call hands out the next piece of at most that many bytes. at grows by what was
        // really handed out, so it stops at the size of the text, and from then on the view is
        // empty, which tells the reader that the input is over.
        const auto p = std::string_view(text).substr(std::min(at, text.size()), piece);
        at += p.size();
        return p;
      },
      told);
  // An error is marked with "! ", which no transcript begins with, since a told element starts
  // with an angle bracket. The tests look at that first character to tell the two apart.
  return r ? told.said : "! " + r.error().text();
}

// The same of the tree: the text of an element is that of its own text children.
std::string walked(const std::string& text) {
  auto doc = xml::parse_xml(text);
  if (!doc) return "! " + doc.error().text();
  std::string out;
  const std::function<void(pugi::xml_node, std::size_t)> walk = [&](pugi::xml_node n, std::size_t depth) {
    out += "<" + std::to_string(depth) + n.name();
    for (auto a = n.first_attribute(); a; a = a.next_attribute())
      out += std::string(" ") + a.name() + "=[" + a.value() + "]";
    out += ">";
    // Only direct text and CDATA children are joined. Text of a child element goes into that
    // child's own string, and comments and instructions match neither test and drop out.
    std::string own;
    for (auto c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) own += c.value();
      if (c.type() == pugi::node_element) walk(c, depth + 1);
    }
    out += "{" + own + "}</" + std::to_string(depth) + ">";
  };
  for (auto c = doc->node().first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) walk(c, 1);
  return out;
}

}  // namespace

// The one-pass reader tells what the tree holds, however the text is cut: elements, attributes
// and text with their references read and line ends made line feeds, comments, instructions,
// CDATA and document types passed; and it refuses what the tree refuses.
TEST(XmlReader, OnePassReadsWhatTheTreeHolds) {
  // The samples hold what is easily lost at a cut: a byte order mark, references by name and
  // number, a carriage return with its line feed, a CDATA section whose content a]]b] ends in a
  // bracket of its own, an unknown reference, one without its semicolon, letters of several bytes.
  const std::string read[] = {
      "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE coverage SYSTEM 'http://x/c.dtd'>\n"
      "<coverage a=\"1\"><!-- c -- d --><sources><source>\r\n /src &amp; more &#x41;&#66;</source></sources>"
      "<packages><package name='p'><classes><class filename=\"a&lt;b\tc\r\nd.c\"><lines><line number=\"1\" hits=\"2\"/>"
      "</lines></class></classes></package></packages></coverage>\n",
      "<r><![CDATA[a]]b]]]><x/>&unknown;&lt</r>",
      "<ns:r xmlns:ns='u' ns:a='1'><?pi x?>text<e  b = 'v' /></ns:r>",
      "<a>caf\xC3\xA9 <b>\xE2\x80\xBA</b></a>",
      "<a>x]]>y</a>",
  };
  const std::string refused[] = {
      "<a>\n<b>\n<c>\n",
      "<a>\n\n  <b></c>\n</a>",
      "<a/><b/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"aaaa\">\n]>\n<r>&a;</r>",
      "",
      "<a b=\"1>",
      "<a b=1/>",
  };
  for (const auto& text : read) {
    const std::string want = walked(text);
    // Were a sample refused on both sides with the same message, the comparison below would hold
    // without reading anything, so it is first made certain that the tree reads it.
    ASSERT_NE(want.substr(0, 1), "!") << want;
    // Pieces of one byte cut inside every tag, reference and multi-byte letter, and 4096 is more
    // than any sample has, so the last round hands each over whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}})
      EXPECT_EQ(streamed(text, piece), want) << "pieces of " << piece << ": " << text;
  }
  for (const auto& text : refused) {
    ASSERT_EQ(walked(text).substr(0, 1), "!") << text;
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}})
      EXPECT_EQ(streamed(text, piece).substr(0, 1), "!") << "pieces of " << piece << ": " << text;
  }
  // The tree's limits hold, in its words.
  EXPECT_EQ(streamed(nested(256, ""), 7), walked(nested(256, "")));
  for (const auto& inner : {std::string("text"), std::string("<x/>")})
    EXPECT_EQ(streamed(nested(256, inner), 7), "! XML report nested deeper than 256 elements");
  EXPECT_EQ(streamed("<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n]>\n<r/>", 5),
            "! invalid XML at line 2: a document type with an internal subset is not read");
}

TEST(XmlReader, DocumentTypesAndEntities) {
  // A byte order mark, a declaration and an external document type (never fetched) parse.
  auto ok =
      xml::parse_xml("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE coverage SYSTEM 'http://x/c.dtd'>\n<coverage/>");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_STREQ(ok->root().name(), "coverage");
  // An internal subset is where entities would be declared: refused, nothing expanded.
  auto lol = xml::parse_xml("<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"aaaa\">\n]>\n<r>&a;</r>");
  ASSERT_FALSE(lol.ok());
  EXPECT_EQ(lol.error().text(), "invalid XML at line 2: a document type with an internal subset is not read");
  // An undeclared entity reference stays as text.
  auto undeclared = xml::parse_xml("<r>&a;&lt;</r>");
  ASSERT_TRUE(undeclared.ok());
  EXPECT_EQ(xml::text_of(undeclared->root()), "&a;<");
}

TEST(XmlReader, RootAndChildByLocalName) {
  // The name comes back with its prefix, after the byte order mark, declaration, comment and
  // document type are passed over. child, in contrast, compares without the prefix, so packages
  // finds c:packages behind a comment and text.
  EXPECT_EQ(xml::xml_root("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE x>\n<ns:testsuites a=\"1\"/>"),
            "ns:testsuites");
  EXPECT_EQ(xml::xml_root("just text"), std::nullopt);
  auto doc = xml::parse_xml("<c:coverage xmlns:c=\"u\"><!-- x -->text<c:packages n=\"1\"/></c:coverage>");
  ASSERT_TRUE(doc.ok());
  const auto p = xml::child(doc->root(), "packages");
  ASSERT_TRUE(p);
  EXPECT_STREQ(xml::attr(p, "n").value(), "1");
}

TEST(XmlReader, SeveralDocumentsOnlyWhenAsked) {
  const std::string two = "<?xml version=\"1.0\"?><a/>\n<?xml version=\"1.0\"?><b/><c></c>";
  auto one = xml::parse_xml(two);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().text(), "invalid XML at line 2: a second root element: not one XML document");
  auto several = xml::parse_xml(two, xml::Roots::Several);
  ASSERT_TRUE(several.ok()) << several.error().text();
  // All three roots are siblings under the document node. A declaration that stayed in the tree
  // would add its own name to the string, so "abc" also shows that both were left out.
  std::string names;
  for (auto c = several->node().first_child(); c; c = c.next_sibling()) names += c.name();
  EXPECT_EQ(names, "abc");
  // A second document cut short is no document.
  for (const char* bad : {"<a/>\n<b><c/>", "<a/>\n<b></c>"}) {
    EXPECT_FALSE(xml::parse_xml(bad, xml::Roots::Several).ok()) << bad;
  }
}

std::vector<JunitCase> cases(const std::string& text) {
  auto r = junit::parse_junit(text);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one. The failure is recorded, the caller goes on with an empty list, and the
  // error is only asked for when the parse did fail.
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? r.value() : std::vector<JunitCase>{};
}

// The cases of a report are counted before it is loaded, without its tree: as many as the tree
// holds, whatever lies between them and however the text is cut into pieces.
TEST(XmlReader, ElementsCountedWithoutTheTree) {
  // In the row of quoted values the angle brackets inside attributes neither end nor begin a tag,
  // and testcases, testcasex and xtestcase are other names, which leaves 1. In the CDATA row the
  // brackets followed by a space do not close the section, so the count stays 0.
  const struct {
    std::string text;
    std::uint64_t cases;
    const char* why;
  } table[] = {
      {R"(<testsuite><testcase name="a"/><testcase name="b"></testcase></testsuite>)", 2, "empty and closed"},
      {R"(<?xml version="1.0"?><!-- <testcase/> --><testsuite><testcase/></testsuite>)", 1, "a comment"},
      {R"(<testsuite><system-out><![CDATA[<testcase name="x"/> ]] > ]]></system-out></testsuite>)", 0, "CDATA"},
      {R"(<testsuite><testcase name="a>b" classname='<c'/><testcases/><testcasex/><xtestcase/></testsuite>)", 1,
       "quoted values, other names"},
      {R"(<ns:testsuites xmlns:ns="u"><ns:testsuite><ns:testcase/><ns:testcase/></ns:testsuite></ns:testsuites>)", 2,
       "a namespace prefix"},
      {"<!DOCTYPE testsuite [ <!ELEMENT testcase ANY> ]><testsuite><testcase\n/><?pi <testcase/> ?></testsuite>", 1,
       "a document type and a processing instruction"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.why);
    xml::ElementCount whole("testcase");
    whole.feed(t.text);
    EXPECT_EQ(whole.count(), t.cases);
    // The counter has to carry its state from one feed to the next: here each name, quoted value
    // and comment end is split over several calls, and the count must still be that of the whole
    // text.
    xml::ElementCount pieces("testcase");
    for (const char c : t.text) pieces.feed(std::string_view(&c, 1));
    EXPECT_EQ(pieces.count(), t.cases) << "cut into single characters";
  }
}

TEST(JunitReader, IdentitiesAndOrder) {
  auto c = cases(
      R"(<testsuites><testsuite file="a.test.ts"><testcase classname="math" name="adds"/></testsuite></testsuites>)");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].id, "a.test.ts::math::adds");
  // With a file, the class name tells two suites of the file apart; one that repeats the file or
  // the name adds nothing.
  c = cases(
      R"(<testsuite><testcase classname="Add" name="zero" file="t.cpp"/><testcase classname="Sub" name="zero" file="t.cpp"><failure/></testcase>
    <testcase classname="t.cpp" name="one" file="t.cpp"/><testcase classname="s two" name="s two" file="t.cpp"/><testcase name="three" file="t.cpp"/></testsuite>)");
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].id, "t.cpp::Add::zero");
  EXPECT_EQ(c[1].id, "t.cpp::Sub::zero");
  EXPECT_EQ(c[1].status, CaseStatus::Failed) << "a failing test of another suite is no rerun";
  EXPECT_FALSE(c[0].flaky);
  EXPECT_EQ(c[2].id, "t.cpp::one");
  EXPECT_EQ(c[3].id, "t.cpp::s two");
  EXPECT_EQ(c[4].id, "t.cpp::three");
  c = cases(R"(<testsuite><testcase classname="math" name="adds"/></testsuite>)");
  EXPECT_EQ(c[0].id, "math::adds");
  c = cases(
      R"(<testsuite><testsuite><testcase classname="in" name="n"/></testsuite><testcase classname="out" name="o"/></testsuite>)");
  ASSERT_EQ(c.size(), 2u);
  // Cases that lie directly in a suite come before those of its nested suites, even though the
  // nested one is written first.
  EXPECT_EQ(c[0].id, "out::o");
  EXPECT_EQ(c[1].id, "in::n");
  EXPECT_TRUE(cases("<coverage/>").empty());
}

// A test point's number is left out of a name only where every case of the report bears the
// points 1 to n in order, as tap-xunit writes them; a title that merely begins like one stays whole.
TEST(JunitReader, TestPointNumbersOnlyWhereEveryCaseBearsThem) {
  // Numbers may run on over suites, as 1, 2, 3 in the first row, where "#3 " leaves an empty name.
  // A gap (1, 3) or a missing space ("#2b") in one case keeps the numbers of all cases. In the row
  // whose numbers restart in each suite, a bare "2" stays as the name.
  struct Row {
    const char* report;
    // Expected ids in the reader's order. In the row with the nested "#2 b" that order is 1 then
    // 2, yet the numbers stay, because in the text 2 is written before 1.
    std::vector<std::string> ids;
  } rows[] = {
      {R"(<testsuites><testsuite name="a"><testcase name="#1 x"/></testsuite><testsuite name="b"><testcase name="#2 y"/><testcase name="#3 "/></testsuite></testsuites>)",
       {"::x", "::y", "::"}},
      {R"(<testsuite><testcase classname="issues" name="#12 does not crash"/><testcase classname="issues" name="reads"/></testsuite>)",
       {"issues::#12 does not crash", "issues::reads"}},
      {R"(<testsuite><testcase name="#1 a"/><testcase name="#3 b"/></testsuite>)", {"::#1 a", "::#3 b"}},
      {R"(<testsuite><testcase name="#1 a"/><testcase name="#2b"/></testsuite>)", {"::#1 a", "::#2b"}},
      {R"(<testsuite><testsuite><testcase name="#2 b"/></testsuite><testcase name="#1 a"/></testsuite>)",
       {"::#1 a", "::#2 b"}},
      // bats's, from a failed setup_file (a case of no name) to the last case, rising.
      {R"(<testsuites><testsuite><testcase classname="a.bats" name="x"/><testcase classname="b.bats" name=""/></testsuite><testsuite><testcase classname="c.bats" name="begin 3 y"/><testcase classname="c.bats" name="begin 4 z"/></testsuite></testsuites>)",
       {"a.bats::x", "b.bats::", "c.bats::y", "c.bats::z"}},
      {R"(<testsuite><testcase classname="c.bats" name="begin 3 y"/><testcase classname="c.bats" name="z"/></testsuite>)",
       {"c.bats::begin 3 y", "c.bats::z"}},
      {R"(<testsuite><testcase classname="c.bats" name="begin 3 y"/><testcase classname="c.bats" name="begin 2 z"/></testsuite>)",
       {"c.bats::begin 3 y", "c.bats::begin 2 z"}},
      {R"(<testsuite><testcase classname="plan" name="begin 2 steps"/></testsuite>)", {"plan::begin 2 steps"}},
      // TAP::Formatter::JUnit's, 1, 2, 3... through each suite.
      {R"(<testsuites><testsuite><testcase name="1 - a"/><testcase name="2"/></testsuite><testsuite><testcase name="1 - b"/></testsuite></testsuites>)",
       {"::a", "::2", "::b"}},
      {R"(<testsuite><testcase name="1 - a"/><testcase name="3 - b"/></testsuite>)", {"::1 - a", "::3 - b"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> ids;
    for (const auto& c : cases(row.report)) ids.push_back(c.id);
    EXPECT_EQ(ids, row.ids) << row.report;
  }
}

TEST(JunitReader, StatusesMessagesAndTexts) {
  struct Case {
    std::string body;
    CaseStatus status;
    bool flaky;
    // The message attribute of the first failing element, or else the first line of its text
    // without surrounding spaces. A skipped case has none even if its element gives a message.
    std::optional<std::string> message;
    // For a failure: type, message and text of the same element, each on its own line and left out
    // when empty. So type T, message m1 and text f1 give three lines, and type E with text boom
    // gives two. A flaky pass has no details, though its message is kept.
    std::string details;
    // The text of the failure, or of system-out and system-err joined by a line feed. An
    // attachment mark is cut out of it while the spaces on both its sides stay, hence the double
    // space before "here".
    std::string output;
  } table[] = {
      {R"(<failure message="m1" type="T">f1</failure><error message="e">err</error>)", CaseStatus::Failed, false, "m1",
       "T\nm1\nf1\n", "f1"},
      {R"(<skipped/><failure>  first line
second</failure>)",
       CaseStatus::Failed, false, "first line", "  first line\nsecond\n", "  first line\nsecond"},
      {R"(<error type="E">boom</error>)", CaseStatus::Failed, false, "boom", "E\nboom\n", "boom"},
      {R"(<flakyFailure message="flaked">trace</flakyFailure>)", CaseStatus::Passed, true, "flaked", "", "trace"},
      {R"(<skipped message="later"/>)", CaseStatus::Skipped, false, std::nullopt, "", ""},
      // googletest writes an empty type: it names no type, the message comes first.
      {R"(<failure message="a.cpp:4" type=""><![CDATA[a.cpp:4
Expected]]></failure>)",
       CaseStatus::Failed, false, "a.cpp:4", "a.cpp:4\na.cpp:4\nExpected\n", "a.cpp:4\nExpected"},
      {R"(<system-out>see [[ATTACHMENT|shots/a.png]] here</system-out><system-err>
 err </system-err>)",
       CaseStatus::Passed, false, std::nullopt, "", "see  here\nerr"},
  };
  for (const auto& t : table) {
    auto c = cases("<testsuite><testcase classname=\"c\" name=\"n\">" + t.body + "</testcase></testsuite>");
    ASSERT_EQ(c.size(), 1u) << t.body;
    EXPECT_EQ(c[0].status, t.status) << t.body;
    EXPECT_EQ(c[0].flaky, t.flaky) << t.body;
    EXPECT_EQ(c[0].message, t.message) << t.body;
    EXPECT_EQ(c[0].details, t.details) << t.body;
    EXPECT_EQ(c[0].output, t.output) << t.body;
  }
  auto a = cases(
      R"(<testsuite><testcase name="n"><system-out>see [[ATTACHMENT|shots/a.png]] here</system-out></testcase></testsuite>)");
  EXPECT_EQ(a[0].attachments, std::vector<std::string>{"shots/a.png"});
}

// Cases listed without being run are skipped; a failure still wins, and a suite's count tells
// jest-junit's uncounted todo cases apart only when they are exactly the bare, untimed ones.
TEST(JunitReader, CasesThatNeverRan) {
  struct Case {
    std::string suite;
    std::vector<CaseStatus> statuses;
  } table[] = {
      {R"(<testsuite><testcase name="a" status="notrun" result="suppressed"/><testcase name="b" status="run"/></testsuite>)",
       {CaseStatus::Skipped, CaseStatus::Passed}},
      {R"(<testsuite><testcase name="a" status="disabled"><system-out>Disabled</system-out></testcase></testsuite>)",
       {CaseStatus::Skipped}},
      {R"(<testsuite><testcase name="a" status="notrun"><failure message="m"/></testcase></testsuite>)",
       {CaseStatus::Failed}},
      {R"(<testsuite tests="2"><testcase name="a" time="0.004"/><testcase name="todo" time="0"/><testcase name="s" time="0"><skipped/></testcase></testsuite>)",
       {CaseStatus::Passed, CaseStatus::Skipped, CaseStatus::Skipped}},
      // Two bare untimed cases for one uncounted: which one is the todo cannot be told.
      {R"(<testsuite tests="2"><testcase name="a" time="0"/><testcase name="todo" time="0"/><testcase name="b" time="0"/></testsuite>)",
       {CaseStatus::Passed, CaseStatus::Passed, CaseStatus::Passed}},
      // A count that covers every case, or nested suites counted in it, changes nothing.
      {R"(<testsuite tests="3"><testcase name="a" time="0"/><testcase name="b" time="0"/><testcase name="c" time="0"/></testsuite>)",
       {CaseStatus::Passed, CaseStatus::Passed, CaseStatus::Passed}},
      {R"(<testsuites tests="1"><testcase name="a" time="0"/><testcase name="b" time="0"/><testsuite><testcase name="c"/></testsuite></testsuites>)",
       {CaseStatus::Passed, CaseStatus::Passed, CaseStatus::Passed}},
  };
  for (const auto& t : table) {
    const auto c = cases(t.suite);
    ASSERT_EQ(c.size(), t.statuses.size()) << t.suite;
    for (std::size_t i = 0; i < c.size(); ++i)
      EXPECT_EQ(c[i].status, t.statuses[i]) << t.suite << " case " << c[i].name;
  }
}

// Tests a suite counts and does not list are skipped, under no identity; cargo writes one
// document per test binary into one file.
TEST(JunitReader, TestsCountedAndNotListed) {
  // The limit on the nodes of a tree also caps the tests a report may claim without listing them.
  // It holds for the sum over suites: in the row with three suites the first two already reach it,
  // and the number of eleven digits is ignored.
  constexpr std::uint64_t kCap = xml::kMaxNodes;
  struct Case {
    std::string report;
    std::vector<std::string> ids;  // the listed cases
    // One pair for each entry that stands for unlisted tests: the file of its suite, if known, and
    // how many. The count is bounded both by the tests not listed and by the skipped ones not
    // listed: 4 tests with 2 listed leave 2, but 2 skipped with 1 listed leave 1, so 1 is
    // expected.
    std::vector<std::pair<std::optional<std::string>, std::uint64_t>> uncounted;
    std::string why;
  } table[] = {
      {R"(<testsuites><testsuite tests="3" skipped="1"><testcase classname="t" name="a"/><testcase classname="t" name="b"/></testsuite></testsuites>)",
       {"t::a", "t::b"},
       {{std::nullopt, 1}},
       "libtest leaves an ignored test out"},
      {R"(<testsuites skipped="1"><testsuite tests="0"></testsuite><testsuite tests="2" file="/r/x.test.js"><testcase classname="a" name="s a"/></testsuite></testsuites>)",
       {"x.test.js::a::s a"},
       {{"x.test.js", 1}},
       "mocha-junit-reporter leaves a pending test out"},
      {R"(<testsuite tests="4"><testcase name="a"><failure/><rerunFailure/><rerunFailure/></testcase><testcase name="b"><flakyError/></testcase></testsuite>)",
       {"::a", "::b"},
       {},
       "Surefire counts each rerun as a test"},
      {R"(<testsuites tests="9"><testsuite tests="1"><testcase name="a"/></testsuite></testsuites>)",
       {"::a"},
       {},
       "a count over nested suites is theirs"},
      {R"(<testsuite tests="4294967295" skipped="4294967295"><testcase name="a"/></testsuite>)",
       {"::a"},
       {{std::nullopt, kCap}},
       "a hostile count is capped"},
      {R"(<testsuites><testsuite tests="4294967295" skipped="4294967295"/><testsuite tests="4294967295" skipped="4294967295"/><testsuite tests="99999999999" skipped="99999999999"/></testsuites>)",
       {},
       {{std::nullopt, kCap}},
       "the cap holds for the report; a count over 32 bits is not read"},
      {"<?xml version=\"1.0\"?><testsuites><testsuite tests=\"2\" skipped=\"1\"><testcase classname=\"t\" "
       "name=\"a\"/></testsuite></testsuites>\n"
       "<?xml version=\"1.0\"?><testsuites><testsuite tests=\"2\"><testcase classname=\"d\" name=\"x\"/><testcase "
       "classname=\"t\" name=\"a\"/></testsuite></testsuites>"
       "<report total_time=\"1\"></report>",
       {"t::a", "d::x", "t::a [2]"},
       {{std::nullopt, 1}},
       "cargo: a library's tests, then its doc tests"},
      {R"(<testsuites><testsuite tests="7" failures="2" skipped="0"><testcase classname="t" name="a"><failure/></testcase><testcase classname="t" name="b"><failure/></testcase><testcase classname="t" name="c"/></testsuite></testsuites>)",
       {"t::a", "t::b", "t::c"},
       {},
       "pytest-subtests counts each subtest, and says none was skipped"},
      {R"(<testsuite tests="5"><testcase name="a"/><testcase name="b"/></testsuite>)",
       {"::a", "::b"},
       {},
       "nothing says what the three more are"},
      {R"(<testsuites skipped="1"><testsuite tests="3" skipped="0"><testcase name="a"/></testsuite><testsuite tests="2"><testcase name="b"/></testsuite></testsuites>)",
       {"::a", "::b"},
       {{std::nullopt, 1}},
       "the one skipped test the root counts is not the suite's that says it skipped none"},
      {R"(<testsuite tests="4" skipped="2"><testcase name="a"><skipped/></testcase><testcase name="b"/></testsuite>)",
       {"::a", "::b"},
       {{std::nullopt, 1}},
       "a skipped case listed is one of the skipped count"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.why);
    // The second argument gives a root that is taken off absolute paths: /r/x.test.js becomes
    // x.test.js in the ids and in the file of the uncounted entry.
    auto r = junit::parse_junit(t.report, {"/r"});
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::vector<std::string> ids;
    std::vector<std::pair<std::optional<std::string>, std::uint64_t>> uncounted;
    for (const auto& c : *r) {
      // Such an entry is no single test: it carries a number of them, with an empty id and the
      // status Skipped. Code that walks the cases must look at uncounted before it treats an entry
      // as one test.
      if (c.uncounted == 0) ids.push_back(c.id);
      else {
        uncounted.emplace_back(c.file, c.uncounted);
        EXPECT_EQ(c.status, CaseStatus::Skipped);
        EXPECT_EQ(c.id, "");
      }
    }
    EXPECT_EQ(ids, t.ids);
    EXPECT_EQ(uncounted, t.uncounted);
  }
  // A second document cut short fails as one would alone.
  auto cut = junit::parse_junit(
      "<testsuites><testsuite><testcase name=\"a\"/></testsuite></testsuites>\n<testsuites><testsuite>");
  // The line is counted over the whole text, not from the start of the second document, which
  // would give 1.
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text().rfind("invalid XML at line 2: ", 0), 0u) << cut.error().text();
}

TEST(JunitReader, TimesAndLines) {
  struct Case {
    std::string attrs;
    // Seconds in the report become whole milliseconds, rounded: 1.2345 is 1234.5 and gives 1235,
    // 1e3 gives 1000000. Surrounding spaces are allowed. Text that is no number, and infinity,
    // give 0.
    std::int64_t ms;
    // True when a time attribute is present, even one that cannot be read: "abc" is timed with 0
    // ms, a case without the attribute is not.
    bool timed;
    // A line must be a whole number that fits 32 bits. +12 is read as 12, while -3, 12a and
    // 4294967296, one more than the largest value, give none.
    std::optional<std::uint32_t> line;
  } table[] = {
      {R"(time=" 1.2345 " line="+12")", 1235, true, 12}, {R"(time="abc" line="-3")", 0, true, std::nullopt},
      {R"(line="12a")", 0, false, std::nullopt},         {R"(time="-0.5" line="4294967296")", -500, true, std::nullopt},
      {R"(time="1e3")", 1000000, true, std::nullopt},    {R"(time="inf")", 0, true, std::nullopt},
  };
  for (const auto& t : table) {
    auto c = cases("<testsuite><testcase name=\"n\" " + t.attrs + "/></testsuite>");
    EXPECT_EQ(c[0].duration_ms, t.ms) << t.attrs;
    EXPECT_EQ(c[0].timed, t.timed) << t.attrs;
    EXPECT_EQ(c[0].line, t.line) << t.attrs;
  }
}

// gotestsum's package suite: the shape that writes a retry as a repeated case.
std::string go_suite(const std::string& cases) {
  // Repeats under this header are merged as reruns, whereas the same repeats in a plain suite stay
  // separate tests, so the tests below need it for their flaky cases.
  return R"(<testsuite name="example.com/x"><properties><property name="go.version" value="go1.19.8 linux/amd64"></property></properties>)" +
         cases + "</testsuite>";
}

TEST(JunitReader, RerunsAndHosts) {
  auto c = cases(go_suite(R"(
    <testcase classname="x" name="t"><failure message="first">one</failure></testcase>
    <testcase classname="x" name="t"><failure message="second"/></testcase>
    <testcase classname="x" name="t"/>
    <testcase classname="x" name="u"><failure/></testcase>
    <testcase classname="x" name="u"/>
    <testcase classname="x" name="u"><failure message="last"/></testcase>
  )"));
  // The last run decides the status. t fails twice and then passes: passed and flaky, with message
  // and output from its first failure. u fails, passes and fails again: failed, not flaky, with
  // the message of the last run.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].status, CaseStatus::Passed);
  EXPECT_TRUE(c[0].flaky);
  EXPECT_EQ(c[0].message, "first");
  EXPECT_EQ(c[0].output, "one");
  EXPECT_EQ(c[1].status, CaseStatus::Failed);
  EXPECT_FALSE(c[1].flaky);
  EXPECT_EQ(c[1].message, "last");

  // Repeats in a report that shows no rerun are tests of their own (vitest writes each case of a
  // test.each under the one title): the failing first one stays failed, the totals are the
  // runner's. Rerun elements on one of the repeats make them reruns.
  struct Repeats {
    std::string suite;
    std::vector<std::pair<std::string, CaseStatus>> cases;  // id and status, in order
    bool flaky;
  } repeats[] = {
      {R"(<testsuite name="each.test.js"><testcase classname="x" name="t"><failure message="bad"/></testcase>
          <testcase classname="x" name="t"/><testcase classname="x" name="t"/></testsuite>)",
       {{"x::t", CaseStatus::Failed}, {"x::t [2]", CaseStatus::Passed}, {"x::t [3]", CaseStatus::Passed}},
       false},
      {R"(<testsuite><testcase classname="x" name="t"><rerunFailure message="once"/><failure message="bad"/></testcase>
          <testcase classname="x" name="t"/></testsuite>)",
       {{"x::t", CaseStatus::Passed}},
       true},
      {go_suite(
           R"(<testcase classname="x" name="t"><failure message="bad"/></testcase><testcase classname="x" name="t"/>)"),
       {{"x::t", CaseStatus::Passed}},
       true},
  };
  for (const auto& r : repeats) {
    c = cases(r.suite);
    ASSERT_EQ(c.size(), r.cases.size()) << r.suite;
    for (std::size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(c[i].id, r.cases[i].first) << r.suite;
      EXPECT_EQ(c[i].status, r.cases[i].second) << r.suite;
    }
    EXPECT_EQ(c[0].flaky, r.flaky) << r.suite;
  }

  // The same titles in two suites (jest-junit: two files with the same describe and test names)
  // are two tests, not a rerun: the failing one stays failed.
  c = cases(
      R"(<testsuites><testsuite name="parse"><testcase classname="x" name="t"><failure message="bad"/></testcase></testsuite>
               <testsuite name="parse"><testcase classname="x" name="t"/><testcase classname="x" name="t"/></testsuite></testsuites>)");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].id, "x::t");
  EXPECT_EQ(c[0].status, CaseStatus::Failed);
  EXPECT_FALSE(c[0].flaky);
  EXPECT_EQ(c[1].id, "x::t [2]");
  EXPECT_EQ(c[1].status, CaseStatus::Passed);
  EXPECT_EQ(c[2].id, "x::t [3]");

  // jest writes no rerun: the same titles twice in one file are two tests.
  c = cases(
      R"(<testsuites name="jest tests"><testsuite name="parse"><testcase classname="x" name="t"><failure/></testcase>
               <testcase classname="x" name="t"/></testsuite></testsuites>)");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].status, CaseStatus::Failed);
  EXPECT_EQ(c[1].id, "x::t [2]");

  c = cases(R"(<testsuites><testsuite hostname="h1"><testcase classname="x" name="t"/></testsuite>
               <testsuite hostname="h2"><testcase classname="x" name="t"/></testsuite></testsuites>)");
  ASSERT_EQ(c.size(), 2u);
  // The host goes into an id only where the same id occurs on more than one host. With a single
  // host, below, neither the id nor the hostname field shows it.
  EXPECT_EQ(c[0].id, "x::t [h1]");
  EXPECT_EQ(c[1].id, "x::t [h2]");
  EXPECT_EQ(c[1].hostname, "h2");
  c = cases(
      R"(<testsuites><testsuite hostname="h1"><testcase classname="x" name="t"/><testcase classname="x" name="u"/></testsuite></testsuites>)");
  EXPECT_EQ(c[0].id, "x::t");
  EXPECT_FALSE(c[0].hostname.has_value());
}

TEST(JunitReader, SkipReasons) {
  auto in = [](std::string text) {
    ReaderInput i;
    i.path = "x.xml";
    i.text = std::move(text);
    return i;
  };
  // The result is the reason for passing over a report, or nothing when it is to be parsed. A
  // prefix on the root makes no difference, and a text without a root is not skipped, so it is
  // left to the parser to report it.
  EXPECT_EQ(junit::skip(in("<coverage/>")), "root element <coverage>, not JUnit's testsuites or testsuite");
  EXPECT_EQ(junit::skip(in("<j:testsuite xmlns:j=\"u\"/>")), std::nullopt);
  EXPECT_EQ(junit::skip(in("<coverage>")), std::nullopt);  // malformed: parsed, and fails then
  EXPECT_EQ(junit::skip(in("no xml")), std::nullopt);
}

JunitCase make(std::string id, CaseStatus s, bool flaky = false, std::optional<std::string> file = {}) {
  JunitCase c;
  c.id = std::move(id);
  c.name = c.id;
  c.status = s;
  c.flaky = flaky;
  c.file = std::move(file);
  // A fixed time per case makes totals easy to foresee: 150 cases add up to 1500 ms.
  c.duration_ms = 10;
  return c;
}

// Each case's time is capped at the bounds of 64 bits; the total of a type is capped the same.
TEST(JunitFacts, TotalDurationsSaturateAsTheDurationsDo) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  ReaderInput r1;
  r1.path = "unit.xml";
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 1e300 seconds is far over 64 bits, so each duration becomes kMax, and adding two must stay at
  // kMax instead of overflowing. The sum is taken on the capped values: kMax and -1 second give
  // kMax - 1000.
  const struct {
    std::vector<const char*> times;
    std::int64_t total;
  } table[] = {
      {{"1e300", "1e300"}, kMax},   {{"0.0156E76", "0.0156E76", "1"}, kMax},
      {{"-1e300", "-1e300"}, kMin}, {{"1e300", "-1"}, kMax - 1000},
      {{"1.5", "2"}, 3500},
  };
  for (const auto& row : table) {
    std::string xml = "<testsuite>";
    for (std::size_t i = 0; i < row.times.size(); ++i)
      xml += "<testcase classname=\"x\" name=\"t" + std::to_string(i) + "\" time=\"" + row.times[i] + "\"/>";
    xml += "</testsuite>";
    SCOPED_TRACE(xml);
    auto c = cases(xml);
    std::vector<Parsed<std::vector<JunitCase>>> batch{{c, &r1}};
    auto f = junit::facts(batch, ctx);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data->at("durationMs"), row.total);
  }
}

TEST(JunitFacts, TypesSeverityAndCaps) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  ReaderInput r1, r2;
  r1.path = "unit.xml";
  r2.path = "e2e/report.xml";
  r2.stale = true;
  // No types: everything in "all"; flaky from (fail, fail, pass) reruns makes "dangerous".
  {
    auto c = cases(go_suite(R"(<testcase classname="x" name="t"><failure/></testcase>
      <testcase classname="x" name="t"><failure/></testcase><testcase classname="x" name="t"/>
      <testcase classname="x" name="s"><skipped/></testcase>)"));
    std::vector<Parsed<std::vector<JunitCase>>> batch{{c, &r1}};
    auto f = junit::facts(batch, ctx);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].subject, "all");
    EXPECT_EQ(f[0].severity_hint, SeverityHint::Dangerous);
    EXPECT_EQ(f[0].tool, "vintrel/test-result@" VINTREL_VERSION_TEXT);
    EXPECT_EQ(f[0].source.path, "unit.xml");
    // A flaky test counts as passed and as flaky: total 2 is 1 passed plus 1 skipped. The text is
    // compared whole, which also fixes the order of the keys, the null file and the empty lists
    // being written.
    EXPECT_EQ(
        vintrel_core::json::to_compact(*f[0].data),
        R"({"type":"all","total":2,"passed":1,"failed":0,"skipped":1,"flaky":1,"durationMs":0,)"
        R"("tests":[{"id":"x::t","file":null,"status":"flaky","durationMs":0},{"id":"x::s","file":null,"status":"skipped","durationMs":0}],)"
        R"("failures":[],"flakyTests":["x::t"],"reports":["unit.xml"],"stale":false})");
  }
  // 150 failures: 100 listed, 150 counted, "breaking".
  {
    std::vector<JunitCase> many;
    for (int i = 0; i < 150; ++i) many.push_back(make("f" + std::to_string(i), CaseStatus::Failed));
    std::vector<Parsed<std::vector<JunitCase>>> batch{{many, &r1}};
    auto f = junit::facts(batch, ctx);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data->at("failed"), 150);
    // The list is cut at 100, the first ones kept, f0 to f99, while the count and the total time
    // cover all 150.
    EXPECT_EQ(f[0].data->at("failures").size(), 100u);
    EXPECT_EQ(f[0].data->at("failures")[99]["id"], "f99");
    EXPECT_EQ(f[0].data->at("durationMs"), 1500);
    EXPECT_EQ(f[0].severity_hint, SeverityHint::Breaking);
  }
  // Types: file first, then class name, then report path; an invalid glob never matches.
  {
    // "unit" is given twice: the invalid glob matches nothing, the second entry still serves, and
    // both names lead to one fact.
    vintrel_core::model::TestsConfig tests;
    tests.types = std::vector<vintrel_core::model::TestType>{
        {"unit", {"[bad"}}, {"unit", {"src/**"}}, {"e2e", {"e2e/**", "E2E*"}}};
    ctx.config.tests = tests;
    std::vector<JunitCase> one{make("a", CaseStatus::Passed, false, "src/a.test.ts"),
                               make("b", CaseStatus::Passed, true)};
    // The comparison minds upper and lower case: E2eX does not match E2E*. b has no file and
    // unit.xml matches no glob either, so b lands in "other", where being flaky makes it
    // dangerous.
    one[1].classname = "E2eX";
    std::vector<JunitCase> two{make("c", CaseStatus::Failed), make("d", CaseStatus::Passed, false, "src/d.ts")};
    std::vector<Parsed<std::vector<JunitCase>>> batch{{one, &r1}, {two, &r2}};
    auto f = junit::facts(batch, ctx);
    ASSERT_EQ(f.size(), 3u);
    // Facts are ordered by type name, not as configured. e2e holds only c, which has neither file
    // nor class and is placed by its report path; d comes from the same report, but its file
    // src/d.ts puts it in unit.
    EXPECT_EQ(f[0].subject, "e2e");
    EXPECT_EQ(f[0].data->at("total"), 1);
    EXPECT_EQ(f[0].data->at("stale"), true);
    EXPECT_EQ(f[0].severity_hint, SeverityHint::Breaking);
    EXPECT_EQ(f[1].subject, "other");
    EXPECT_EQ(f[1].severity_hint, SeverityHint::Dangerous);
    EXPECT_EQ(f[2].subject, "unit");
    EXPECT_EQ(f[2].data->at("reports"), (Value{"unit.xml", "e2e/report.xml"}));
    // One stale report is enough: a comes from unit.xml, which is not stale, and d from the second
    // report, which is.
    EXPECT_EQ(f[2].data->at("stale"), true);
    EXPECT_EQ(f[2].severity_hint, SeverityHint::Info);
  }
}

// Tests counted and not listed add to the total and the skipped of their type, never to its
// list, and the same count in two reports of one CI job is two counts.
TEST(JunitFacts, TestsCountedAndNotListedAreSkipped) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  vintrel_core::model::TestsConfig tests;
  tests.types = std::vector<vintrel_core::model::TestType>{{"unit", {"test/**"}}, {"docs", {"docs/**"}}};
  ctx.config.tests = tests;
  ReaderInput r1, r2, r3;
  r1.path = "reports/unit-1.xml";
  r2.path = "reports/unit-2.xml";
  // The shared job makes equal ids in the two reports one test that was rerun.
  r1.job = r2.job = "unit";
  r3.path = "docs/report.xml";
  const auto c1 =
      cases(R"(<testsuite tests="3" skipped="2" file="test/a.js"><testcase classname="a" name="x"/></testsuite>)");
  const auto c2 =
      cases(R"(<testsuite tests="2" skipped="1" file="test/a.js"><testcase classname="a" name="x"/></testsuite>)");
  // No file and no listed case, so only the report path docs/report.xml can place this one in
  // docs.
  const auto c3 = cases(R"(<testsuite tests="1" skipped="1"></testsuite>)");
  std::vector<Parsed<std::vector<JunitCase>>> batch{{c1, &r1}, {c2, &r2}, {c3, &r3}};
  auto f = junit::facts(batch, ctx);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].subject, "docs");
  EXPECT_EQ(vintrel_core::json::to_compact(*f[0].data),
            R"({"type":"docs","total":1,"passed":0,"failed":0,"skipped":1,"flaky":0,"durationMs":0,"tests":[],)"
            R"("failures":[],"flakyTests":[],"reports":["docs/report.xml"],"stale":false})");
  EXPECT_EQ(f[1].subject, "unit");
  // The total is 1 listed case, passed in both reports, plus 3 - 1 = 2 tests from the first and 2
  // - 1 = 1 from the second: 4 in all, 3 of them skipped.
  EXPECT_EQ(f[1].data->at("total"), 4) << "one case rerun in the job, and three tests counted only";
  EXPECT_EQ(f[1].data->at("passed"), 1);
  EXPECT_EQ(f[1].data->at("skipped"), 3);
  EXPECT_EQ(f[1].data->at("tests").size(), 1u);
  EXPECT_EQ(f[1].data->at("reports"), (Value{"reports/unit-1.xml", "reports/unit-2.xml"}));
  // Skipped tests alone do not raise the severity.
  EXPECT_EQ(f[1].severity_hint, SeverityHint::Info);
}

}  // namespace
