#include "facts/readers/junit.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "core/glob.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"
#include "facts/readers/xml.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::junit {

namespace error = vintrel_core::error;

namespace {

using vintrel_core::text::trim;

const re2::RE2& attachment_re() {
  static const re2::RE2 re(R"(\[\[ATTACHMENT\|([^\]\r\n]+)\]\])");
  return re;
}

bool is_rerun(pugi::xml_node n) {
  return xml::is(n, "flakyFailure") || xml::is(n, "flakyError") || xml::is(n, "rerunFailure") ||
         xml::is(n, "rerunError");
}

std::vector<pugi::xml_node> children_named(pugi::xml_node n, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (xml::is(c, name)) out.push_back(c);
  }
  return out;
}

std::string_view trim_newlines(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The duration in milliseconds of a "time" value in seconds; 0 when it does not read.
std::int64_t read_duration(std::string_view s) {
  if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-' && s[1] != '+') {
    s.remove_prefix(1);
  }
  double secs = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), secs, std::chars_format::general);
  if (p != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return 0;
  }
  if (ec == std::errc::result_out_of_range) return 0;  // too large (infinite) or too small
  const double ms = std::floor(secs * 1000.0 + 0.5);
  if (!std::isfinite(ms)) return 0;
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::string> message_of(pugi::xml_node el) {
  if (auto m = xml::attr(el, "message")) return std::string(m.value());
  const std::string text = xml::text_of(el);
  auto t = trim(text);
  const auto nl = t.find('\n');
  return std::string(nl == std::string_view::npos ? t : t.substr(0, nl));
}

// A case the runner listed without running it: googletest's disabled tests (status "notrun",
// result "suppressed") and CTest's disabled ones (status "disabled"), with no "skipped" child.
bool never_ran(pugi::xml_node tc) {
  const std::string_view status = xml::attr(tc, "status").value();
  const std::string_view result = xml::attr(tc, "result").value();
  return status == "notrun" || status == "disabled" || status == "skipped" || result == "suppressed" ||
         result == "skipped";
}

// CTest lists a test it could not run (its executable missing, a fixture it needs failed) as
// status "notrun" with a skipped element saying why, its class its name, and counts it failed:
// only its skip return code and skip expression skip a test. The element when it is such a case.
pugi::xml_node not_run_failure(pugi::xml_node tc) {
  if (std::string_view(xml::attr(tc, "status").value()) != "notrun") return {};
  const std::string_view name = xml::attr(tc, "name").value();
  if (name.empty() || name != std::string_view(xml::attr(tc, "classname").value())) return {};
  const auto skipped = xml::child(tc, "skipped");
  if (!skipped) return {};
  const std::string_view why = xml::attr(skipped, "message").value();
  if (why.starts_with("SKIP_RETURN_CODE=") || why == "SKIP_REGULAR_EXPRESSION_MATCHED") return {};
  return skipped;
}

// PHPUnit 9 writes a risky test (one that asserted nothing, printed output it was not to, or
// covered code it did not list) as an error element of its risky type, and counts the test
// among those that passed ("OK, but incomplete, skipped, or risky tests!").
bool risky_note(pugi::xml_node el) {
  const std::string_view type = xml::attr(el, "type").value();
  for (std::string_view risky :
       {"PHPUnit\\Framework\\RiskyTestError", "PHPUnit\\Framework\\OutputError",
        "PHPUnit\\Framework\\CoveredCodeNotExecutedException", "PHPUnit\\Framework\\MissingCoversAnnotationException",
        "PHPUnit\\Framework\\UnintentionallyCoveredCodeError"})
    if (type == risky) return true;
  return false;
}

// Catch2 writes each test tagged [!mayfail] or [!shouldfail] with a skipped element of this
// message beside the failures it had, which it counts apart ("failed as expected"), no failure
// of the run.
bool may_fail(pugi::xml_node skipped) {
  return std::string_view(xml::attr(skipped, "message").value()) == "TEST_CASE tagged with !mayfail";
}

// Boost.Test writes each failed check of a test as a failure element, those the test declares
// it expects (expected_failures) too, and counts the test passed when no more failed: it then
// writes no error stream opening "Failures detected in:", which it writes for every test it
// counts failed. Whether `failures`, the failure elements of `tc`, are such checks alone.
bool expected_checks(pugi::xml_node tc, const std::vector<pugi::xml_node>& failures) {
  if (failures.empty()) return false;
  for (const auto& f : failures) {
    if (!xml::is(f, "failure") || std::string_view(xml::attr(f, "type").value()) != "assertion error") return false;
    if (!trim(xml::text_of(f)).starts_with("ASSERTION FAILURE:")) return false;
  }
  for (const auto& err : children_named(tc, "system-err"))
    if (trim(xml::text_of(err)).starts_with("Failures detected in:")) return false;
  return true;
}

// `file` relative to the first of `roots` it is inside (mocha-junit-reporter writes absolute
// paths), its leading "./" taken off (rspec_junit_formatter writes ./spec/a_spec.rb); as
// written when it is inside none.
std::string within(std::string file, const std::vector<std::string>& roots) {
  if (file.starts_with("./")) {
    std::string bare = vintrel_core::path::cleaned(file);
    return bare.empty() ? file : bare;
  }
  if (file.empty() || file.front() != '/') return file;
  for (std::string_view root : roots) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty() || file.size() <= root.size() + 1 || file.compare(0, root.size(), root) != 0) continue;
    if (root != "/" && file[root.size()] != '/') continue;
    return file.substr(root == "/" ? 1 : root.size() + 1);
  }
  return file;
}

// `classname` with the absolute path of each of `roots` it holds left out: vitest's
// classnameTemplate "{filepath}" writes the test file's absolute path, the place of the tree the
// tests ran in, which is no part of the test.
std::string relative_within(std::string classname, const std::vector<std::string>& roots) {
  for (std::string_view root : roots) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.size() < 2 || root.front() != '/') continue;
    const std::string prefix = std::string(root) + "/";
    for (auto at = classname.find(prefix); at != std::string::npos; at = classname.find(prefix, at))
      classname.erase(at, prefix.size());
  }
  return classname;
}

// The length of the test point that begins `name`, "#3 " of "#3 adds", when its number is `n`; 0
// otherwise.
std::size_t point_of(std::string_view name, std::uint64_t n) {
  const std::string point = "#" + std::to_string(n) + " ";
  return name.starts_with(point) ? point.size() : 0;
}

// The number and length of the "begin 3 " that begins `name`, none when it does not.
std::optional<std::pair<std::uint64_t, std::size_t>> begin_point(std::string_view name) {
  constexpr std::string_view kBegin = "begin ";
  if (!name.starts_with(kBegin)) return std::nullopt;
  const auto end = name.find(' ', kBegin.size());
  if (end == std::string_view::npos || end == kBegin.size()) return std::nullopt;
  const auto digits = name.substr(kBegin.size(), end - kBegin.size());
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return std::pair{n, end + 1};
}

// The cases of `root` in document order; none when a case follows a nested suite in its suite
// (the walk takes a suite's own cases first, so its order would not be the document's).
std::vector<pugi::xml_node> cases_in_order(pugi::xml_node root) {
  std::vector<pugi::xml_node> out;
  std::vector<pugi::xml_node> todo{root};
  while (!todo.empty()) {
    const auto suite = todo.back();
    todo.pop_back();
    std::vector<pugi::xml_node> nested;
    for (auto c = suite.first_child(); c; c = c.next_sibling()) {
      if (xml::is(c, "testsuite")) nested.push_back(c);
      else if (xml::is(c, "testcase") && !nested.empty()) return {};
      else if (xml::is(c, "testcase")) out.push_back(c);
    }
    todo.insert(todo.end(), nested.rbegin(), nested.rend());
  }
  return out;
}

// A case that is no test, in what `test_points` gives.
constexpr std::size_t kTiming = static_cast<std::size_t>(-1);

// The test points that begin the names of the cases of a report: by case, how much of its name
// is the point, a number giving where the test ran among the run's or its file's, which moves when
// a test is added before it (and from run to run where ava runs its files at once), no part of the
// test, or `kTiming` for a case that is no test; and whether each suite is a test file, the class
// of its cases.
struct TestPoints {
  std::unordered_map<pugi::xml_node_struct*, std::size_t> length;
  bool suite_classes = false;
};

// The test points of the cases of `root`. tap-xunit names every case after its point, "#3 adds",
// the points 1, 2, 3... through the whole report. TAP::Formatter::JUnit names each case of a test
// file's suite after its TAP line, its number and description, "2 - adds" or "2 adds", the points
// 1, 2, 3... through the suite, or "3" alone for a test of no description, and gives it no class:
// the suite, named after the file, is its class, so that a test of one title in two files is two
// tests; under prove --timer it adds the timing entries "(init)" and "(teardown)", no tests. bats
// 1.8 names so, "begin 3 adds", every case of a .bats file after a failed setup_file, which it
// writes as a case of no name, the count of its report formatter one behind from there on: the
// points rise to the last case.
TestPoints test_points(pugi::xml_node root) {
  TestPoints points;
  auto& length = points.length;
  const auto cases = cases_in_order(root);
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    const auto at = point_of(xml::attr(c, "name").value(), ++n);
    if (at == 0) {
      length.clear();
      break;
    }
    length.emplace(c.internal_object(), at);
  }
  if (!length.empty()) return points;
  std::unordered_map<pugi::xml_node_struct*, std::uint64_t> in_suite;
  bool described = false;
  for (const auto& c : cases) {
    const std::string_view name = xml::attr(c, "name").value();
    if (*xml::attr(c, "classname").value() != '\0') {
      described = false;
      break;
    }
    if ((name == "(init)" || name == "(teardown)") && !c.first_child()) {
      length.emplace(c.internal_object(), kTiming);
      continue;
    }
    const std::string number = std::to_string(++in_suite[c.parent().internal_object()]);
    if (name == number) continue;
    if (!name.starts_with(number + " ")) {
      described = false;
      break;
    }
    described = true;
    length.emplace(c.internal_object(), number.size() + (name.substr(number.size()).starts_with(" - ") ? 3 : 1));
  }
  if (described) {
    points.suite_classes = true;
    return points;
  }
  length.clear();
  std::optional<std::uint64_t> last;
  for (const auto& c : cases) {
    const std::string_view name = xml::attr(c, "name").value();
    const auto point =
        std::string_view(xml::attr(c, "classname").value()).ends_with(".bats") ? begin_point(name) : std::nullopt;
    if (point && (!last || point->first > *last)) {
      last = point->first;
      length.emplace(c.internal_object(), point->second);
    } else if (last && !name.empty()) {
      return {};  // a case after the first point that bears none, or one out of order
    }
  }
  return points;
}

// busted names each case's class by the place of its test, "spec/cart_spec.lua:12": the file and
// the line, the line no part of the test (it moves when a line is added above). The two parts of
// such a class name, none when it is none.
std::optional<std::pair<std::string, std::uint32_t>> place_of(std::string_view classname) {
  const auto colon = classname.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto line = util::line_number(classname.substr(colon + 1));
  if (!line || classname.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto path = classname.substr(0, colon);
  const auto base = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return std::nullopt;
  for (char ch : base.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(ch))) return std::nullopt;
  if (path.find_first_of(" \t:") != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path), *line};
}

// TAP::Formatter::JUnit writes each byte of a test's description outside ASCII as "[\xc3]": the
// name with each run of such bytes that makes well-formed UTF-8 given back ("passes [\xc3][\xbc]"
// is "passes ü"), any other left as written.
std::string unescaped_bytes(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  const auto byte_at = [&](std::size_t at) -> std::optional<char> {
    if (at + 6 > name.size() || name.compare(at, 3, "[\\x") != 0 || name[at + 5] != ']') return std::nullopt;
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(name.data() + at + 3, name.data() + at + 5, v, 16);
    if (ec != std::errc() || p != name.data() + at + 5 || v < 0x80) return std::nullopt;
    return static_cast<char>(v);
  };
  while (i < name.size()) {
    std::string bytes;
    std::size_t end = i;
    for (auto b = byte_at(end); b; b = byte_at(end)) {
      bytes += *b;
      end += 6;
    }
    if (bytes.empty()) {
      out += name[i++];
    } else {
      out += vintrel_core::text::is_utf8(bytes) ? bytes : std::string(name.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// `point`: the length of the test point that begins its name (`test_points`). `blocks`: the
// titles of the blocks around the case, each followed by " > ", where the report names a test by
// them alone (node's test runner). `suite_class`: its class where the report gives it by its
// suite alone.
JunitCase build_case(pugi::xml_node tc, const std::optional<std::string>& file, const std::optional<std::string>& host,
                     const std::vector<std::string>& roots, std::size_t point, std::string_view blocks,
                     const std::string* suite_class = nullptr) {
  JunitCase c;
  c.name = xml::attr(tc, "name").value();
  c.name.erase(0, point);
  c.classname = suite_class ? *suite_class : relative_within(xml::attr(tc, "classname").value(), roots);
  if (auto f = xml::attr(tc, "file")) c.file = f.value();
  else c.file = file;
  std::optional<std::uint32_t> placed_line;
  if (!c.file && !suite_class) {
    if (auto place = place_of(c.classname)) {
      c.file = std::move(place->first);
      placed_line = place->second;
    }
  }
  if (c.file) c.file = within(std::move(*c.file), roots);
  if (placed_line) c.classname = *c.file;
  c.hostname = host;
  const std::string title = blocks.empty() ? c.name : std::string(blocks) + c.name;
  c.id = c.file ? case_id(*c.file, c.classname, title) : c.classname + "::" + title;

  auto failures = children_named(tc, "failure");
  if (failures.empty()) {
    failures = children_named(tc, "error");
    std::erase_if(failures, risky_note);
  }
  std::vector<pugi::xml_node> reruns;
  for (auto n = tc.first_child(); n; n = n.next_sibling()) {
    if (is_rerun(n)) reruns.push_back(n);
  }
  const auto unrun = failures.empty() ? not_run_failure(tc) : pugi::xml_node();
  if (expected_checks(tc, failures)) failures.clear();
  // node's test runner writes a to-do test that ran and failed with its failure beside the
  // to-do's skipped element, and counts it a to-do, not a failure; Catch2 a test that may fail.
  const auto skipped = xml::child(tc, "skipped");
  const bool todo = skipped && (std::string_view(xml::attr(skipped, "type").value()) == "todo" || may_fail(skipped));
  if (todo) c.status = CaseStatus::Skipped;
  else if (!failures.empty() || unrun) c.status = CaseStatus::Failed;
  else if (skipped || never_ran(tc)) c.status = CaseStatus::Skipped;
  c.flaky = failures.empty() && !unrun && !reruns.empty();
  if (!failures.empty()) c.message = message_of(failures.front());
  else if (unrun) c.message = message_of(unrun);
  else if (!reruns.empty()) c.message = message_of(reruns.front());

  for (const auto& el : failures) {
    // An empty type (googletest writes type="") names no type.
    const auto type = xml::attr(el, "type");
    const bool has_type = type && *type.value() != '\0';
    const auto message = xml::attr(el, "message");
    if (has_type) c.details += std::string(type.value()) + "\n";
    if (message) c.details += std::string(message.value()) + "\n";
    c.details += xml::text_of(el) + "\n";
  }

  c.line = util::line_number(xml::attr(tc, "line").value());
  if (!c.line) c.line = placed_line;
  if (auto t = xml::attr(tc, "time")) {
    const auto v = trim(t.value());
    c.timed = !v.empty();
    if (c.timed) c.duration_ms = read_duration(v);
  }

  std::vector<std::string> parts;
  std::string failure_texts;
  for (const auto& el : failures.empty() ? reruns : failures) {
    const std::string text = xml::text_of(el);
    const auto t = trim_newlines(text);
    if (trim(t).empty()) continue;
    if (!failure_texts.empty()) failure_texts += "\n";
    failure_texts += t;
  }
  std::string captured;
  for (const char* name : {"system-out", "system-err"}) {
    for (const auto& el : children_named(tc, name)) {
      std::string text = xml::text_of(el);
      re2::StringPiece in(text);
      std::string found;
      while (re2::RE2::FindAndConsume(&in, attachment_re(), &found)) {
        c.attachments.emplace_back(trim(found));
      }
      re2::RE2::GlobalReplace(&text, attachment_re(), "");
      const auto kept = trim(text);
      if (kept.empty()) continue;
      if (!captured.empty()) captured += "\n";
      captured += kept;
    }
  }
  c.output = failure_texts;
  if (!captured.empty()) {
    if (!c.output.empty()) c.output += "\n";
    c.output += captured;
  }
  return c;
}

// mocha lists the failure of a hook as a case of its own, titled after the hook, that its
// suite does not count among its tests (mocha-junit-reporter writes the title as the classname,
// or in its Jenkins mode as the name); jest-junit lists the error a suite met outside its tests
// (an afterAll hook that threw) as a case of a title of its own, left out of the count too; Ant
// lists the failure of a JUnit 4 class's @BeforeClass or @AfterClass as a case of the class
// "junit.framework.TestSuite", named after the test class, and counts it nowhere but in "errors".
bool hook_failure(const JunitCase& c) {
  if (c.status != CaseStatus::Failed) return false;
  if (c.classname == "junit.framework.TestSuite") return true;
  for (std::string_view hook :
       {"\"before all\" hook", "\"after all\" hook", "\"before each\" hook", "\"after each\" hook"})
    if (c.classname.starts_with(hook) || c.name.starts_with(hook)) return true;
  constexpr std::string_view kExecution = "Test execution failure: could be caused by test hooks like 'afterAll'.";
  return c.name.find(kExecution) != std::string::npos || c.classname.find(kExecution) != std::string::npos;
}

// A test the suite lists more than once though none of its runs failed (its subtests aside, run
// again with their parent): `go test -count=N` writes each of its N runs, where gotestsum's
// --rerun-fails runs again only a test that failed.
bool repeats_unfailed(pugi::xml_node suite) {
  struct Runs {
    std::size_t n = 0;
    bool failed = false;
  };
  std::unordered_map<std::string, Runs> runs;  // by test
  for (auto c = suite.first_child(); c; c = c.next_sibling()) {
    if (!xml::is(c, "testcase")) continue;
    const std::string_view name = xml::attr(c, "name").value();
    if (name.find('/') != std::string_view::npos) continue;
    auto& r = runs[std::string(xml::attr(c, "classname").value()) + '\n' + std::string(name)];
    ++r.n;
    r.failed = r.failed || xml::child(c, "failure") || xml::child(c, "error");
  }
  return std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.second.n > 1 && !r.second.failed; });
}

// gotestsum writes a package as a suite carrying the Go version, and the reruns of
// --rerun-fails as repeated cases of it: the one shape known to write a retry that way. The
// runs of -count=N are repeated cases too, each a test of its own.
bool writes_reruns_as_repeats(pugi::xml_node suite) {
  for (auto p = xml::child(xml::child(suite, "properties"), "property"); p; p = p.next_sibling()) {
    if (xml::is(p, "property") && std::string_view(xml::attr(p, "name").value()) == "go.version")
      return !repeats_unfailed(suite);
  }
  return false;
}

// A suite's "errors" and "failures" counts, none when it has neither; its "failures" alone where
// `errors_apart` (the errors are counted among the failures, or are no failures).
std::optional<std::uint64_t> declared_failures(pugi::xml_node suite, bool errors_apart) {
  const auto errors = util::line_number(xml::attr(suite, "errors").value());
  const auto failures = util::line_number(xml::attr(suite, "failures").value());
  if (errors_apart) return failures ? std::optional<std::uint64_t>(*failures) : std::nullopt;
  if (!errors && !failures) return std::nullopt;
  return std::uint64_t{errors.value_or(0)} + failures.value_or(0);
}

// The failure, error and rerun elements of a case: what a suite's counts count.
std::uint64_t failure_elements(pugi::xml_node tc) {
  std::uint64_t n = 0;
  for (auto c = tc.first_child(); c; c = c.next_sibling()) {
    if (xml::is(c, "failure") || xml::is(c, "error") || is_rerun(c)) ++n;
  }
  return n;
}

// TAP::Formatter::JUnit writes the status a test file exited with, when not 0, as an error of
// its suite ("Dubious, test returned 1 (wstat 256, 0x100)"), and Test::More exits with the number
// of its failed tests (254 at most): such a status only says again the failures of the suite's
// cases (from `first` in `out`), and counts no failure beyond them. Whether the suite has one.
bool restates_failures(pugi::xml_node suite, const std::vector<JunitCase>& out, std::size_t first) {
  const auto failed =
      static_cast<std::uint64_t>(std::count_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                               [](const JunitCase& c) { return c.status == CaseStatus::Failed; }));
  if (failed == 0) return false;
  constexpr std::string_view kDubious = "Dubious, test returned ";
  for (const auto& e : children_named(suite, "error")) {
    std::string_view m = xml::attr(e, "message").value();
    if (!m.starts_with(kDubious)) continue;
    m.remove_prefix(kDubious.size());
    std::uint64_t status = 0;
    const auto [p, ec] = std::from_chars(m.data(), m.data() + m.size(), status);
    if (ec == std::errc() && p != m.data() && std::string_view(p, m.data() + m.size() - p).starts_with(" ") &&
        status == std::min<std::uint64_t>(failed, 254))
      return true;
  }
  return false;
}

// node-tap writes each test file and each subtest as a suite that counts its own result among
// its tests and failures, beside the case of that result (the subtest's closing test point, of the
// subtest's name) in the suite around it, a skipped or to-do test as a case with a "skip" or
// "todo" property, and the plan of each suite as a property ("start: 1", "skipAll: false").
// Whether `root` is such a report.
bool counts_own_results(pugi::xml_node root) {
  std::vector<pugi::xml_node> todo{root};
  while (!todo.empty()) {
    const auto suite = todo.back();
    todo.pop_back();
    for (auto p = xml::child(xml::child(suite, "properties"), "property"); p; p = p.next_sibling())
      if (xml::is(p, "property") && std::string_view(xml::attr(p, "name").value()) == "plan")
        return xml::text_of(p).find("skipAll:") != std::string::npos;
    for (auto c = suite.first_child(); c; c = c.next_sibling())
      if (xml::is(c, "testsuite")) todo.push_back(c);
  }
  return false;
}

// The value of the property `name` of a case or suite of such a report, none without it.
std::optional<std::string_view> property_of(pugi::xml_node n, std::string_view name) {
  for (auto p = xml::child(xml::child(n, "properties"), "property"); p; p = p.next_sibling())
    if (xml::is(p, "property") && std::string_view(xml::attr(p, "name").value()) == name)
      return std::string_view(xml::attr(p, "value").value());
  return std::nullopt;
}

// Criterion's report, known by the comment it writes before its root ("Tests compiled with
// Criterion v2.4.1"). It names a test by its suite and its own name, no class; it writes a test
// that crashed as an error and counts it in "errors" and in "failures" both.
bool criterion_report(pugi::xml_node root) {
  for (auto n = root.previous_sibling(); n; n = n.previous_sibling())
    if (n.type() == pugi::node_comment && trim(n.value()).starts_with("Tests compiled with Criterion")) return true;
  return false;
}

// QtTest's JUnit log: a suite carrying the property "QTestVersion", named by the test class, its
// cases of no class. Its "errors" count the
// messages it logged (warnings, a skip's reason, an expected failure's), no errors; it writes a
// skipped test as a case of no result, its skip a comment (<!-- message="…" type="skip" -->).
bool qtest_suite(pugi::xml_node suite) { return property_of(suite, "QTestVersion").has_value(); }

// cmocka's suite of a group, named by the group, its cases by their test alone: the attributes
// name, time, tests, failures, errors and skipped, in that order, and no other.
bool cmocka_suite(pugi::xml_node suite) {
  static constexpr std::string_view kAttributes[] = {"name", "time", "tests", "failures", "errors", "skipped"};
  auto a = suite.first_attribute();
  for (const auto name : kAttributes) {
    if (!a || std::string_view(a.name()) != name) return false;
    a = a.next_attribute();
  }
  return !a;
}

// Boost.Test's JUnit log: one suite, named by the test module and numbered by an "id", whose
// cases count their "assertions"; a test of the master suite has no class.
bool boost_suite(pugi::xml_node suite) {
  const auto first = xml::child(suite, "testcase");
  return xml::attr(suite, "id") && first && xml::attr(first, "assertions");
}

bool qtest_skipped(pugi::xml_node tc) {
  if (xml::attr(tc, "result")) return false;
  for (auto n = tc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_comment && std::string_view(n.value()).find("type=\"skip\"") != std::string_view::npos)
      return true;
  return false;
}

// common_test's surefire hook writes each configuration function that ran (init_per_suite,
// end_per_group...) as a case of its suite, which its "tests" count leaves out: no test, unless it
// failed (the failure of the tests it sets up).
bool common_test_configuration(pugi::xml_node tc, std::string_view suite_name) {
  const std::string_view file = xml::attr(tc, "file").value();
  if (!suite_name.ends_with("_SUITE") && !file.ends_with("_SUITE.erl")) return false;
  const std::string_view name = xml::attr(tc, "name").value();
  for (std::string_view config : {"init_per_suite", "end_per_suite", "init_per_group", "end_per_group"})
    if (name == config) return true;
  return false;
}

// busted --repeat=N writes each run of the tests as a suite "Run k of N": k and N, none for
// another suite or a single run.
std::optional<std::pair<std::uint64_t, std::uint64_t>> busted_run(std::string_view name) {
  constexpr std::string_view kRun = "Run ";
  if (!name.starts_with(kRun)) return std::nullopt;
  name.remove_prefix(kRun.size());
  const auto of = name.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const auto k = util::line_number(name.substr(0, of)), n = util::line_number(name.substr(of + 4));
  if (!k || !n || *n < 2 || *k < 1 || *k > *n ||
      name.substr(0, of).find_first_not_of("0123456789") != std::string_view::npos ||
      name.substr(of + 4).find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{*k, *n};
}

// What the walk learns of the cases beside the cases: the suite of each, whether a repeat of
// it may be a rerun, and the failures the suites count outside any case.
struct Walked {
  std::vector<std::size_t> suite_of;
  std::vector<bool> rerun_shape;  // its suite writes reruns as repeated cases
  std::vector<bool> rerun_marks;  // it holds rerun elements
  // It only says again the failure of the case of its identity before it: the error of a
  // teardown (`teardown_error`), or jest-junit's second case of a suite that failed to run.
  std::vector<bool> again;
  // Failures counted by the suites and held by no case: by the suite that counts them (its
  // name, empty when it has none), in walk order.
  std::vector<std::pair<std::string, std::uint64_t>> outside;
  std::size_t suites = 0;  // the suites walked, in every document of the report
  // The tests a suite counts and does not list, with the suite's file.
  std::vector<std::pair<std::optional<std::string>, std::uint64_t>> uncounted;
  std::uint64_t uncounted_total = 0;
};

// The error pytest gives a test whose teardown failed.
bool teardown_message(pugi::xml_node n) {
  return xml::is(n, "error") &&
         std::string_view(xml::attr(n, "message").value()).starts_with("failed on teardown with ");
}

// pytest writes the error of a test's teardown after the test failed as a case of its own, of the
// same name, holding only that error: the same test, not another.
bool teardown_error(pugi::xml_node c) {
  bool error = false;
  for (auto n = c.first_child(); n; n = n.next_sibling()) {
    if (xml::is(n, "failure") || xml::is(n, "skipped")) return false;
    if (!xml::is(n, "error")) continue;
    if (error || !teardown_message(n)) return false;
    error = true;
  }
  return error;
}

// jest-junit, reporting the suites that failed to run, writes such a suite as two cases of one
// identity under the classname "Test suite failed to run": the error of the file, then the same
// error again as the suite's failure. The case last added to `out` is that second one when the
// suite's case before it (from `first`) has its identity.
bool suite_error_again(const std::vector<JunitCase>& out, std::size_t first) {
  constexpr std::string_view kFailedToRun = "Test suite failed to run";
  if (out.size() < first + 2) return false;
  const auto& c = out.back();
  const auto& before = out[out.size() - 2];
  return c.status == CaseStatus::Failed && c.classname == kFailedToRun && before.classname == kFailedToRun &&
         before.name == c.name && before.status == CaseStatus::Failed;
}

// The tests a suite's "tests" count would hold for the cases it lists: a hook's failure is none
// (mocha and jest-junit leave it out); pytest's error of a failed test's teardown, listed as a case
// of its own after the test's failure, is none (pytest counts that test once); a rerun, or the
// error of a teardown beside the test's own outcome, is one more (Surefire counts each rerun,
// pytest a passed test whose teardown failed twice).
std::uint64_t listed_as_counted(pugi::xml_node suite, const std::vector<JunitCase>& out, std::size_t first) {
  bool teardowns = false;
  for (auto c = suite.first_child(); c && !teardowns; c = c.next_sibling())
    teardowns = xml::is(c, "testcase") && teardown_error(c);
  // The names seen, kept only in a suite that lists the error of a teardown as a case.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::uint64_t listed = 0;
  std::size_t at = first;
  for (auto c = suite.first_child(); c; c = c.next_sibling()) {
    if (!xml::is(c, "testcase")) continue;
    const bool hook = hook_failure(out[at++]);
    const bool again =
        teardowns && !seen.emplace(xml::attr(c, "classname").value(), xml::attr(c, "name").value()).second;
    if (hook || (again && teardown_error(c))) continue;
    ++listed;
    for (auto r = c.first_child(); r; r = r.next_sibling()) listed += is_rerun(r) || teardown_message(r) ? 1 : 0;
  }
  return listed;
}

// Whether the report says a case ran in its own words: its status "run" (googletest, doctest,
// Catch2), assertions it counted (Boost.Test, minitest), or a time above zero (jest-junit times a
// to-do "0"; Boost.Test writes a quick test "9.1e-05", under a millisecond).
bool said_to_run(pugi::xml_node tc) {
  if (std::string_view(xml::attr(tc, "status").value()) == "run") return true;
  if (const auto n = util::line_number(xml::attr(tc, "assertions").value()); n && *n > 0) return true;
  const auto time = trim(xml::attr(tc, "time").value());
  return time.find_first_not_of("0.") != std::string_view::npos;
}

// A suite that lists more cases than its "tests" count holds (`listed_as_counted`) lists tests it did
// not count: jest-junit writes a test.todo as a bare case with no time, left out of the count.
// When exactly that many cases of the suite are bare and untimed, they are the ones that never
// ran; when more are, they are marked for the test sources to tell. A case the report says ran
// (`said_to_run`) is none of them: doctest counts assertions in "tests", so that a suite of tests
// without any lists more cases than it counts, and Boost.Test counts no skipped test there.
void mark_unlisted(pugi::xml_node suite, std::vector<JunitCase>& out, std::size_t first, std::size_t rank) {
  const auto counted = util::line_number(xml::attr(suite, "tests").value());
  const std::uint64_t listed = listed_as_counted(suite, out, first);
  if (!counted || *counted >= listed) return;
  std::vector<std::size_t> bare;
  std::size_t i = first;
  for (auto c = suite.first_child(); c; c = c.next_sibling()) {
    if (!xml::is(c, "testcase")) continue;
    const auto& k = out[i];
    const bool childless = !c.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    if (childless && !said_to_run(c) && k.status == CaseStatus::Passed && k.duration_ms == 0) bare.push_back(i);
    ++i;
  }
  const std::size_t left_out = listed - *counted;
  if (bare.size() == left_out) {
    for (auto b : bare) out[b].status = CaseStatus::Skipped;
  } else if (bare.size() > left_out) {
    for (auto b : bare)
      out[b].unlisted = JunitCase::Unlisted{static_cast<std::uint32_t>(rank), static_cast<std::uint32_t>(left_out)};
  }
}

// pytest's flaky plugin writes each run of a test it runs again as a case of the test's name (a
// run that failed before the last as a bare case) and counts the test once in "tests". Whether
// the cases of `suite` (from `first` in `out`) repeat identities exactly as often as they go
// beyond its count: its repeats are then runs of one test.
bool counts_repeats_once(pugi::xml_node suite, const std::vector<JunitCase>& out, std::size_t first) {
  const auto counted = util::line_number(xml::attr(suite, "tests").value());
  if (!counted) return false;
  const std::uint64_t listed = listed_as_counted(suite, out, first);
  if (*counted >= listed) return false;
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = first; i < out.size(); ++i) ids.insert(out[i].id);
  const std::uint64_t repeats = out.size() - first - ids.size();
  return repeats > 0 && listed - *counted == repeats;
}

// How many tests a suite counts beyond those it lists (mocha-junit-reporter leaves a pending
// test out of its cases, libtest an ignored one).
std::uint64_t counted_unlisted(pugi::xml_node suite, const std::vector<JunitCase>& out, std::size_t first) {
  const auto counted = util::line_number(xml::attr(suite, "tests").value());
  if (!counted) return 0;
  const std::uint64_t listed = listed_as_counted(suite, out, first);
  return *counted > listed ? *counted - listed : 0;
}

// node's test runner closes its root with its summary as comments ("<!-- tests 3 -->",
// "<!-- fail 1 -->", "<!-- cancelled 0 -->"). A merger of reports keeps them where they were, and
// what follows them came from other reports: each summary tells of the root's children since the
// one before it. `part` gives each child element of the root the summary that tells of it (its
// place in `failed`), none for those no summary follows; `failed` the tests each summary counts
// failed or cancelled (node writes a cancelled test as a failure), none where it says neither.
struct NodeSummaries {
  std::unordered_map<pugi::xml_node_struct*, std::size_t> part;
  std::vector<std::optional<std::uint64_t>> failed;
};

NodeSummaries node_summaries(pugi::xml_node root) {
  NodeSummaries out;
  std::vector<pugi::xml_node> pending;  // the children no summary has told of yet
  std::optional<std::uint64_t> failed, cancelled;
  bool in_summary = false;
  const auto close = [&] {
    if (!in_summary) return;
    for (const auto& c : pending) out.part.emplace(c.internal_object(), out.failed.size());
    pending.clear();
    out.failed.push_back(failed ? std::optional(*failed + cancelled.value_or(0)) : std::nullopt);
    failed.reset();
    cancelled.reset();
    in_summary = false;
  };
  for (auto n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_comment) {
      const auto words = trim(n.value());
      if (words.starts_with("tests ")) {
        close();
        in_summary = true;
      }
      if (!in_summary) continue;
      if (words.starts_with("fail ")) failed = util::line_number(words.substr(5));
      else if (words.starts_with("cancelled ")) cancelled = util::line_number(words.substr(10));
    } else if (n.type() == pugi::node_element) {
      close();
      pending.push_back(n);
    }
  }
  close();
  return out;
}

void walk_suites(pugi::xml_node root, const std::vector<std::string>& roots, std::vector<JunitCase>& out,
                 Walked& walked) {
  const auto points = test_points(root);
  std::vector<std::size_t> timings;  // the cases that are no tests, left out once the suites are walked
  const bool own_results = counts_own_results(root);
  const bool criterion = criterion_report(root);
  const std::size_t outside_before = walked.outside.size();
  struct Frame {
    pugi::xml_node suite;
    std::optional<std::string> file;
    std::optional<std::string> host;
    std::size_t parent;
    std::optional<std::size_t> node;  // the summary of node's test runner that tells of it
    std::string blocks;  // the titles of the suites below the root down to this one, where they name its cases
  };
  // node's test runner names every case of the class "test", of no file, by its own title: the
  // suites it nests (its describe blocks, a test's subtests) tell the tests of one title apart,
  // which a rank among them would not once a test of that title is added before another.
  const NodeSummaries summaries = node_summaries(root);
  std::vector<std::uint64_t> node_failed(summaries.failed.size(), 0);  // the failed cases each tells of
  const auto summary_of = [&](pugi::xml_node child) -> std::optional<std::size_t> {
    const auto it = summaries.part.find(child.internal_object());
    if (it == summaries.part.end()) return std::nullopt;
    return it->second;
  };
  // The suites in walk order with what their counts say and what their cases hold; a parent
  // comes before its nested suites, so a backwards pass adds the nested ones up.
  struct Seen {
    std::size_t parent;
    std::optional<std::uint64_t> declared;
    std::uint64_t held = 0;
    std::vector<std::pair<std::string, std::uint64_t>> nested_outside;  // by the suite that counts them
    std::string name;
    // Its "skipped" count, and the skipped cases it and its nested suites list.
    std::optional<std::uint64_t> skipped;
    std::uint64_t skipped_held = 0;
  };
  // A suite without nested ones that counts more tests than it lists: where it is in `seen`,
  // how many more, and its file.
  struct Unlisted {
    std::size_t suite;
    std::uint64_t more;
    std::optional<std::string> file;
  };
  std::vector<Unlisted> unlisted;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Seen> seen;
  // Depth first, a suite's own cases before those of its nested suites.
  std::vector<Frame> stack{{root, std::nullopt, std::nullopt, kNone, std::nullopt, {}}};
  std::size_t& suites = walked.suites;
  // The suite of busted's first run, whose tests the later runs run again: one test each.
  std::optional<std::size_t> first_run;
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (auto a = xml::attr(f.suite, "file")) f.file = a.value();
    if (auto a = xml::attr(f.suite, "hostname")) f.host = a.value();
    // node-tap's suite of a test file is named by the file, which its passing cases do not name.
    const bool file_suite = own_results && f.parent == 0;
    if (file_suite && !f.file) f.file = xml::attr(f.suite, "name").value();
    const auto run = busted_run(xml::attr(f.suite, "name").value());
    if (run && run->first == 1) first_run = suites;
    const std::size_t suite_index = run && run->first > 1 && first_run ? *first_run : suites;
    const bool repeats = writes_reruns_as_repeats(f.suite) || run.has_value();
    const bool qtest = qtest_suite(f.suite);
    Seen s{f.parent,
           own_results ? std::nullopt : declared_failures(f.suite, criterion || qtest),
           0,
           {},
           xml::attr(f.suite, "name").value(),
           util::line_number(xml::attr(f.suite, "skipped").value())};
    // A run or a test file node-tap did not see pass whose cases hold no failure failed outside
    // them: a file that did not load is a suite of no test that passed, under a run that failed.
    if ((file_suite || f.parent == kNone) && own_results && property_of(f.suite, "ok") != "true") s.declared = 1;
    // The subtests of a suite counting its own results: the failures each counts, by name.
    std::unordered_map<std::string_view, std::uint64_t> subtests;
    if (own_results)
      for (auto c = f.suite.first_child(); c; c = c.next_sibling())
        if (xml::is(c, "testsuite"))
          subtests.emplace(xml::attr(c, "name").value(),
                           util::line_number(xml::attr(c, "failures").value()).value_or(0));
    std::vector<pugi::xml_node> nested;
    const std::size_t first = out.size();
    const std::string suite_name = xml::attr(f.suite, "name").value();
    const std::string* suite_class = points.suite_classes && !suite_name.empty() ? &suite_name : nullptr;
    // A case of no class and no file of Criterion, QtTest, cmocka or Boost.Test is its suite's:
    // two tests of one name in two suites are two tests, whatever order they come in (every
    // QtTest class has its initTestCase; two groups or test modules may each have a "totals").
    const bool named_by_suite = criterion || qtest || cmocka_suite(f.suite) || boost_suite(f.suite);
    const auto classless = [&](pugi::xml_node c) {
      return named_by_suite && !suite_class && !suite_name.empty() && !f.file && !xml::attr(c, "file") &&
             *xml::attr(c, "classname").value() == '\0';
    };
    bool timed_suite = false;  // it lists timing entries, which its "tests" count leaves out
    for (auto c = f.suite.first_child(); c; c = c.next_sibling()) {
      if (xml::is(c, "testcase")) {
        // A subtest's closing point says again what its tests came to: no test, unless it failed
        // and nothing in the subtest did (its own count is its only failure).
        if (const auto sub = subtests.find(xml::attr(c, "name").value());
            sub != subtests.end() && !(xml::child(c, "failure") && sub->second <= 1))
          continue;
        if (common_test_configuration(c, suite_name) && !xml::child(c, "failure") && !xml::child(c, "error")) continue;
        const auto node = f.parent == kNone ? summary_of(c) : f.node;
        const auto point = points.length.find(c.internal_object());
        const bool timing = point != points.length.end() && point->second == kTiming;
        if (timing) timings.push_back(out.size());
        timed_suite = timed_suite || timing;
        out.push_back(build_case(c, f.file, f.host, roots, point == points.length.end() || timing ? 0 : point->second,
                                 node ? f.blocks : std::string(), classless(c) ? &suite_name : suite_class));
        if (qtest && out.back().status == CaseStatus::Passed && qtest_skipped(c))
          out.back().status = CaseStatus::Skipped;
        if (points.suite_classes && out.back().name.find("[\\x") != std::string::npos) {
          auto& k = out.back();
          k.name = unescaped_bytes(k.name);
          k.id = k.classname + "::" + k.name;
        }
        if (own_results) {
          auto& k = out.back();
          if (f.file && k.classname.starts_with(*f.file + " > ")) {
            k.classname.erase(0, f.file->size() + 3);
            k.id = case_id(*k.file, k.classname, k.name);
          }
          const auto skip = property_of(c, "skip"), todo = property_of(c, "todo");
          if (k.status == CaseStatus::Passed && ((skip && *skip != "false") || (todo && *todo != "false")))
            k.status = CaseStatus::Skipped;
        }
        if (node && out.back().status == CaseStatus::Failed) ++node_failed[*node];
        s.held += failure_elements(c);
        walked.rerun_shape.push_back(repeats);
        walked.rerun_marks.push_back(static_cast<bool>(c.find_child([](pugi::xml_node n) { return is_rerun(n); })));
        walked.again.push_back(teardown_error(c) || suite_error_again(out, first));
      } else if (xml::is(c, "testsuite")) {
        nested.push_back(c);
      }
    }
    if (restates_failures(f.suite, out, first)) ++s.held;
    if (own_results) {
      // Its counts hold its own result and its subtests': they say nothing of cases left out.
      for (std::size_t i = first; i < out.size(); ++i) s.skipped_held += out[i].status == CaseStatus::Skipped;
    } else if (nested.empty() && !timed_suite && counts_repeats_once(f.suite, out, first)) {
      std::fill(walked.rerun_shape.begin() + static_cast<std::ptrdiff_t>(first), walked.rerun_shape.end(), true);
    } else if (nested.empty() && !timed_suite) {
      mark_unlisted(f.suite, out, first, suites);
      if (const auto n = counted_unlisted(f.suite, out, first); n > 0)
        unlisted.push_back({seen.size(), n, f.file ? std::optional(within(*f.file, roots)) : std::nullopt});
    }
    // The skips its cases hold: pytest counts each skipped element in its suite's "skipped" (an
    // xfail whose teardown failed holds two, a skip whose teardown failed one beside its error).
    std::size_t at = first;
    for (auto c = f.suite.first_child(); c && !own_results; c = c.next_sibling()) {
      if (!xml::is(c, "testcase")) continue;
      std::uint64_t skips = 0;
      for (auto k = c.first_child(); k; k = k.next_sibling()) skips += xml::is(k, "skipped");
      s.skipped_held += std::max<std::uint64_t>(skips, out[at++].status == CaseStatus::Skipped);
    }
    walked.suite_of.resize(out.size(), suite_index);
    ++suites;
    const std::size_t index = seen.size();
    seen.push_back(std::move(s));
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
      const auto node = f.parent == kNone ? summary_of(*it) : f.node;
      std::string blocks;
      if (node) blocks = f.blocks + xml::attr(*it, "name").value() + " > ";
      stack.push_back({*it, f.file, f.host, index, node, std::move(blocks)});
    }
  }
  // The timing entries go, their places with them.
  if (!timings.empty()) {
    std::size_t kept = timings.front(), next = 0;
    for (std::size_t i = timings.front(); i < out.size(); ++i) {
      if (next < timings.size() && timings[next] == i) {
        ++next;
        continue;
      }
      out[kept] = std::move(out[i]);
      walked.suite_of[kept] = walked.suite_of[i];
      walked.rerun_shape[kept] = walked.rerun_shape[i];
      walked.rerun_marks[kept] = walked.rerun_marks[i];
      walked.again[kept] = walked.again[i];
      ++kept;
    }
    out.resize(kept);
    walked.suite_of.resize(kept);
    walked.rerun_shape.resize(kept);
    walked.rerun_marks.resize(kept);
    walked.again.resize(kept);
  }
  // A suite's outside failures: what its counts say beyond its cases' failures, or what its
  // nested suites have outside, whichever is more (a count repeated on the root is one); those
  // of its nested suites stay theirs.
  for (std::size_t i = seen.size(); i-- > 0;) {
    auto& s = seen[i];
    auto outside = std::move(s.nested_outside);
    std::uint64_t nested = 0;
    for (const auto& [name, n] : outside) nested += n;
    if (s.declared && *s.declared > s.held && *s.declared - s.held > nested) {
      outside.assign(1, {s.name, *s.declared - s.held});
    }
    if (s.parent == kNone) {
      walked.outside.insert(walked.outside.end(), std::make_move_iterator(outside.begin()),
                            std::make_move_iterator(outside.end()));
    } else {
      // Walked backwards: a suite's go before those of the suites after it.
      auto& into = seen[s.parent].nested_outside;
      into.insert(into.begin(), std::make_move_iterator(outside.begin()), std::make_move_iterator(outside.end()));
      seen[s.parent].held += s.held;
      seen[s.parent].skipped_held += s.skipped_held;
    }
  }
  // node's test runner leaves the failure of a test that has subtests out of its cases (the
  // test is written as a suite of them): the failures it counts beyond those its cases hold
  // failed outside them, whether or not another test failed beside them.
  if (walked.outside.size() == outside_before) {
    for (std::size_t i = 0; i < summaries.failed.size(); ++i) {
      const auto& failed = summaries.failed[i];
      if (failed && *failed > node_failed[i]) walked.outside.emplace_back(std::string(), *failed - node_failed[i]);
    }
  }
  // The tests a suite counts beyond those it lists are skipped ones only as far as the report
  // says it skipped tests it does not list: the "skipped" count of the suite, or of a suite
  // around it, above the skipped cases listed there (libtest's ignored tests, mocha's pending
  // ones). Otherwise nothing says what they are (pytest-subtests counts each subtest), and
  // the cases listed are what is counted.
  std::vector<std::uint64_t> untold(seen.size(), 0);
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i].skipped && *seen[i].skipped > seen[i].skipped_held) untold[i] = *seen[i].skipped - seen[i].skipped_held;
  for (const auto& u : unlisted) {
    std::optional<std::uint64_t> most;
    for (std::size_t at = u.suite; at != kNone; at = seen[at].parent)
      if (seen[at].skipped) most = std::min(most.value_or(untold[at]), untold[at]);
    // Never more than a report could list.
    const std::uint64_t n = std::min({u.more, most.value_or(0), xml::kMaxNodes - walked.uncounted_total});
    if (n == 0) continue;
    for (std::size_t at = u.suite; at != kNone; at = seen[at].parent)
      if (seen[at].skipped) untold[at] -= n;
    walked.uncounted.emplace_back(u.file, n);
    walked.uncounted_total += n;
  }
}

// The cases of the suites of `document`, as `walk_suites` reads them: the room their list takes.
std::size_t count_cases(pugi::xml_node document) {
  std::size_t n = 0;
  std::vector<pugi::xml_node> suites;
  for (auto root = document.first_child(); root; root = root.next_sibling())
    if (xml::is(root, "testsuites") || xml::is(root, "testsuite")) suites.push_back(root);
  while (!suites.empty()) {
    const auto suite = suites.back();
    suites.pop_back();
    for (auto c = suite.first_child(); c; c = c.next_sibling()) {
      if (xml::is(c, "testcase")) ++n;
      else if (xml::is(c, "testsuite")) suites.push_back(c);
    }
  }
  return n;
}

}  // namespace

std::string case_id(std::string_view file, std::string_view classname, std::string_view name) {
  std::string id(file);
  if (!classname.empty() && classname != file && classname != name) {
    id += "::";
    id += classname;
  }
  id += "::";
  id += name;
  return id;
}

std::vector<std::vector<std::size_t>> rerun_groups(std::size_t n,
                                                   const std::function<const std::string&(std::size_t)>& id_of) {
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [it, fresh] = index.try_emplace(id_of(i), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

Outcome outcome_of(const JunitCase& c) {
  if (c.status == CaseStatus::Failed) return Outcome::Failed;
  if (c.flaky) return Outcome::Flaky;
  return c.status == CaseStatus::Passed ? Outcome::Passed : Outcome::Skipped;
}

Settled settle_runs(const std::vector<Run>& runs) {
  const auto reruns = [](const Run& a, const Run& b) {
    return a.report == b.report || (a.job && b.job && *a.job == *b.job);
  };
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return reruns(runs[g.front()], runs[i]); });
    if (it == groups.end()) it = groups.insert(groups.end(), std::vector<std::size_t>{});
    it->push_back(i);
  }
  std::optional<Settled> worst;
  Outcome worst_outcome = Outcome::Skipped;
  for (const auto& g : groups) {
    Settled s;
    Outcome outcome;
    const bool one_report =
        std::all_of(g.begin(), g.end(), [&](std::size_t i) { return runs[i].report == runs[g.front()].report; });
    if (one_report) {
      // As the report lists them: the last stands, flaky when it passed after a failed or flaky one.
      s.kept = g.back();
      const Outcome last = runs[s.kept].outcome;
      const bool passed = last == Outcome::Passed || last == Outcome::Flaky;
      bool troubled = false;
      for (std::size_t k = 0; k + 1 < g.size(); ++k) {
        const Outcome o = runs[g[k]].outcome;
        troubled = troubled || o == Outcome::Failed || o == Outcome::Flaky;
        if (!s.failure && o == Outcome::Failed) s.failure = g[k];
      }
      s.flaky = last == Outcome::Flaky || (passed && troubled);
      if (!passed) s.failure.reset();
      outcome = s.flaky ? Outcome::Flaky : last;
    } else {
      // Reports of one job: a pass after the failure that stands is a rerun that passed; else
      // the worst stands, the first of equals.
      s.kept = g.front();
      outcome = runs[s.kept].outcome;
      for (std::size_t k = 1; k < g.size(); ++k) {
        const Outcome o = runs[g[k]].outcome;
        if (outcome == Outcome::Failed && (o == Outcome::Passed || o == Outcome::Flaky)) {
          s = Settled{g[k], true, s.kept};
          outcome = Outcome::Flaky;
        } else if (o > outcome) {
          s = Settled{g[k], false, std::nullopt};
          outcome = o;
        }
      }
    }
    if (!worst || outcome > worst_outcome) {
      worst = s;
      worst_outcome = outcome;
    }
  }
  return worst.value_or(Settled{});
}

JunitCase settled_case(const std::vector<const JunitCase*>& cases, const Settled& settled) {
  JunitCase c = *cases[settled.kept];
  c.flaky = c.flaky || settled.flaky;
  if (settled.failure) {
    const JunitCase& failed = *cases[*settled.failure];
    if (!c.message) c.message = failed.message;
    if (c.output.empty()) c.output = failed.output;
    c.attachments.insert(c.attachments.end(), failed.attachments.begin(), failed.attachments.end());
  }
  return c;
}

namespace {

// A test's title as jest names it, the titles of its blocks and its own joined by spaces:
// jest-junit told to by its templates (classNameTemplate "{classname}", titleTemplate "{title}"
// or "{classname} › {title}") writes the blocks' titles as the class name and the test's alone
// as the name, or joins titles by its ancestorSeparator, " › " as projects set it.
std::string spaced(std::string_view title) {
  std::string out(trim(title));
  static const re2::RE2 separator(" (?:›|>) ");
  re2::RE2::GlobalReplace(&out, separator, " ");
  return out;
}

}  // namespace

void settle_unlisted(std::vector<JunitCase>& cases,
                     const std::function<std::unordered_set<std::string>()>& todo_names) {
  std::optional<std::unordered_set<std::string>> todo;
  std::map<std::uint32_t, std::vector<JunitCase*>> named;  // by suite: the cases a to-do name fits
  std::map<std::uint32_t, std::uint32_t> left_out;
  for (auto& c : cases) {
    if (!c.unlisted) continue;
    if (!todo) {
      todo.emplace();
      for (const auto& name : todo_names()) todo->insert(spaced(name));
    }
    left_out[c.unlisted->suite] = c.unlisted->left_out;
    auto& fits = named[c.unlisted->suite];
    if (todo->contains(spaced(c.name)) || (!c.classname.empty() && todo->contains(spaced(c.classname + " " + c.name))))
      fits.push_back(&c);
  }
  for (auto& [suite, fits] : named) {
    if (fits.size() != left_out[suite]) continue;
    for (auto* c : fits) c->status = CaseStatus::Skipped;
  }
  for (auto& c : cases) c.unlisted.reset();
}

std::string_view to_string(CaseStatus s) {
  switch (s) {
    case CaseStatus::Passed: return "passed";
    case CaseStatus::Failed: return "failed";
    case CaseStatus::Skipped: return "skipped";
  }
  return "passed";
}

std::optional<std::string> skip(const ReaderInput& input) {
  const auto name = xml::xml_root(input.text);
  if (!name) return std::nullopt;
  if (!xml::parse_xml(input.text, xml::Roots::Several).ok()) return std::nullopt;
  const auto local = xml::local_name(*name);
  if (local == "testsuites" || local == "testsuite") return std::nullopt;
  return "root element <" + *name + ">, not JUnit's testsuites or testsuite";
}

error::ErrorResult<std::vector<JunitCase>> parse_junit(std::string_view text, const std::vector<std::string>& roots) {
  std::vector<JunitCase> cases;
  Walked walked;
  {
    // The tree goes as soon as its cases are read: it and they are never held beside the rest.
    VINTREL_TRY(auto doc, xml::parse_xml(text, xml::Roots::Several));
    cases.reserve(count_cases(doc.node()));
    // cargo writes one document per test binary into one file, one after the other.
    for (auto root = doc.node().first_child(); root; root = root.next_sibling()) {
      if (xml::is(root, "testsuites") || xml::is(root, "testsuite")) walk_suites(root, roots, cases, walked);
    }
  }
  // The tree of a large report goes back to the system before the cases are settled.
  if (vintrel_core::tuning::large(cases.size() / 100)) vintrel_core::tuning::give_back_free();
  auto& suite_of = walked.suite_of;

  // Reruns repeat a case within its suite, where the report shows them as reruns: rerun
  // elements on one of the repeats, or a runner that writes a retry as a repeated case. Any
  // other repeat is a test of its own (vitest writes each case of a test.each under the one
  // title), as is one identity in several suites (jest-junit names a case by its titles only,
  // and two files may hold the same titles): those from the second on are told apart by their
  // rank, "{} [2]".
  {
    std::unordered_map<std::string, bool> marked;  // by identity and suite: a repeat holds rerun elements
    const auto in_suite = [&](std::size_t i) {
      return cases[i].id + '\n' + cases[i].hostname.value_or("") + '\n' + std::to_string(suite_of[i]);
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (walked.rerun_marks[i]) marked[in_suite(i)] = true;
    }
    const std::size_t slots = cases.size();
    std::unordered_map<std::string, std::size_t> first_of;  // by identity and suite: where its first case went
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto at = in_suite(i);
      if (const auto first = first_of.find(at); walked.again[i] && first != first_of.end()) {
        suite_of[i] = first->second;
        continue;
      }
      if (!walked.rerun_shape[i] && !marked.count(at)) suite_of[i] = slots + i;
      first_of.emplace(at, suite_of[i]);
    }
  }
  {
    std::unordered_map<std::string, std::vector<std::size_t>> suites_of_id;
    // Runs on other hosts are told apart by their host names below.
    const auto key = [&](std::size_t i) { return cases[i].id + '\n' + cases[i].hostname.value_or(""); };
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto& seen = suites_of_id[key(i)];
      if (std::find(seen.begin(), seen.end(), suite_of[i]) == seen.end()) seen.push_back(suite_of[i]);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& seen = suites_of_id[key(i)];
      const auto rank = static_cast<std::size_t>(std::find(seen.begin(), seen.end(), suite_of[i]) - seen.begin());
      if (rank == 0) continue;
      cases[i].rank = static_cast<std::uint32_t>(rank + 1);
      cases[i].id += " [" + std::to_string(rank + 1) + "]";
    }
  }

  // Host names stay only where they tell runs of one identity apart.
  bool split = false;
  if (std::any_of(cases.begin(), cases.end(), [](const JunitCase& c) { return c.hostname.has_value(); })) {
    std::unordered_map<std::string_view, const std::optional<std::string>*> host_of;
    for (const auto& c : cases) {
      const auto [it, fresh] = host_of.try_emplace(c.id, &c.hostname);
      if (!fresh && *it->second != c.hostname) {
        split = true;
        break;
      }
    }
  }
  for (auto& c : cases) {
    if (!split) c.hostname.reset();
    else if (c.hostname) c.id += " [" + *c.hostname + "]";
  }

  // Reruns: one case per identity, in order of first appearance, each in the place of the
  // first case of its group or before it (the cases before that place are of groups already
  // settled): the list is settled where it lies.
  const auto groups = rerun_groups(cases.size(), [&](std::size_t i) -> const std::string& { return cases[i].id; });
  std::size_t kept = 0;
  for (const auto& group : groups) {
    std::optional<std::size_t> failed;  // the first failed run that does not say a failure again
    bool again = false;
    for (auto i : group) {
      again = again || walked.again[i];
      if (!failed && !walked.again[i] && cases[i].status == CaseStatus::Failed) failed = i;
    }
    if (group.size() == 1) {
      if (kept != group.front()) cases[kept] = std::move(cases[group.front()]);
    } else if (again && failed) {
      // The error of a failed test's teardown adds nothing to the failure it follows.
      if (*failed != kept) cases[kept] = std::move(cases[*failed]);
    } else {
      std::vector<const JunitCase*> runs;
      std::vector<Run> outcomes;
      for (auto i : group) {
        runs.push_back(&cases[i]);
        outcomes.push_back({outcome_of(cases[i]), 0, std::nullopt});
      }
      JunitCase settled = settled_case(runs, settle_runs(outcomes));
      cases[kept] = std::move(settled);
    }
    ++kept;
  }
  cases.erase(cases.begin() + static_cast<std::ptrdiff_t>(kept), cases.end());
  std::vector<JunitCase> merged = std::move(cases);
  // Failures the suites count and no case holds (gotestsum leaves a package that does not build
  // out of its cases and counts it under "errors"): one failed case for each suite that counts
  // them, named by it.
  for (auto& [suite, n] : walked.outside) {
    JunitCase c;
    c.name = suite.empty() ? "(outside any test case)" : suite;
    c.id = std::move(suite);
    c.status = CaseStatus::Failed;
    c.message = std::to_string(n) + (n == 1 ? " error" : " errors") + " outside any test case";
    c.outside = true;
    merged.push_back(std::move(c));
  }
  // Tests counted and not listed: skipped, under no identity of their own.
  for (auto& [file, n] : walked.uncounted) {
    JunitCase c;
    c.file = std::move(file);
    c.status = CaseStatus::Skipped;
    c.uncounted = n;
    merged.push_back(std::move(c));
  }
  return merged;
}

std::optional<std::string> Budget::take(std::string_view root, std::string_view path) {
  namespace tuning = vintrel_core::tuning;
  const auto measured = ReaderInput::measure(root, path, "testcase");
  if (!measured) return std::nullopt;
  const std::uint64_t cases = measured.value().elements;
  const std::uint64_t bytes = measured.value().bytes;
  const auto allowed = [](std::uint64_t n) { return tuning::kReportBytes + n * tuning::kReportBytesPerCase; };
  if (cases_ + cases <= tuning::kReportCases && bytes_ + bytes <= allowed(cases_ + cases)) {
    cases_ += cases;
    bytes_ += bytes;
    return std::nullopt;
  }
  cases_left_ += cases;
  left_.emplace_back(path);
  return std::string(path) + ": not read: its " + std::to_string(cases) + " test cases in " + std::to_string(bytes) +
         " bytes would take the reports read together past " + std::to_string(tuning::kReportCases) +
         " test cases, or past " + std::to_string(tuning::kReportBytes) + " bytes and " +
         std::to_string(tuning::kReportBytesPerCase) + " a case (" + std::to_string(cases_) + " cases read)";
}

void Budget::mark(std::vector<FactDraft>& facts) const {
  if (left_.empty()) return;
  Value cut = Value::object();
  cut["casesRead"] = cases_;
  cut["casesLeft"] = cases_left_;
  Value reports = Value::array();
  for (const auto& p : left_) reports.push_back(p);
  cut["reportsLeft"] = std::move(reports);
  for (auto& f : facts) {
    if (f.kind != FactKind::TestResult) continue;
    if (!f.data || !f.data->is_object()) f.data = Value::object();
    (*f.data)["cut"] = cut;
    // What was left may hold failures: the cases read are no pass.
    if (f.severity_hint == vintrel_core::model::SeverityHint::Info)
      f.severity_hint = vintrel_core::model::SeverityHint::Dangerous;
  }
}

CompiledTypes cases_of(const std::vector<vintrel_core::model::TestType>& types) {
  CompiledTypes out;
  out.reserve(types.size());
  for (const auto& t : types) {
    out.emplace_back(t.name, vintrel_core::glob::Matcher::lenient(t.paths));
  }
  return out;
}

std::string runner_of_path(const CompiledTypes& types, const JunitCase& c, std::string_view report_path) {
  if (types.empty()) return "all";
  std::vector<std::string_view> keys;
  if (c.file && !c.file->empty()) keys.push_back(*c.file);
  if (!c.classname.empty()) keys.push_back(c.classname);
  if (!report_path.empty()) keys.push_back(report_path);
  for (auto key : keys) {
    for (const auto& [name, matcher] : types) {
      if (!matcher.empty() && matcher.matches(key)) return name;
    }
  }
  return "other";
}

namespace {

// What a test-result fact says of one test, kept once the cases it was read from are gone.
struct Kept {
  std::string id;
  std::unique_ptr<std::string> message;  // a failed test's
  std::int64_t duration_ms = 0;
  std::uint32_t file = 0;  // 1 + its place among the files, 0 without one
  CaseStatus status = CaseStatus::Passed;
  bool flaky = false;
};

}  // namespace

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<JunitCase>>>& reports, const ReaderContext& ctx) {
  return facts(std::vector<Parsed<std::vector<JunitCase>>>(reports), ctx);
}

namespace {

// A type's tests in a batch: the place of each among the kept, the reports they were read from.
struct Group {
  std::vector<std::size_t> cases;
  std::vector<const ReaderInput*> reports;
  bool stale = false;
  std::uint64_t uncounted = 0;  // tests the suites count and do not list
};

// One run of a test: its case, its report and the report's place in the batch.
struct Read {
  JunitCase* c;
  const ReaderInput* input;
  std::size_t report;
};

// What stands for one test, pointed at, never copied: the run kept, the failed rerun whose
// message fills in, the reports of its runs.
struct Standing {
  JunitCase* c = nullptr;
  const JunitCase* failure = nullptr;
  const ReaderInput* kept = nullptr;     // the report of the run kept
  const ReaderInput* last = nullptr;     // the report of its last run, which decides its type
  std::vector<const ReaderInput*> from;  // the reports of its runs, when more than the kept one's
  bool flaky = false;
};

// Every run of the batch, in report order, and apart the tests the suites count and do not list.
void gather_runs(std::vector<Parsed<std::vector<JunitCase>>>& reports, std::vector<Read>& runs,
                 std::vector<Read>& uncounted) {
  {
    std::size_t n = 0;
    for (const auto& r : reports) n += r.value.size();
    runs.reserve(n);
  }
  for (std::size_t r = 0; r < reports.size(); ++r) {
    for (auto& c : reports[r].value) (c.uncounted > 0 ? uncounted : runs).push_back({&c, reports[r].input, r});
  }
}

// One standing per test, in the order of its first run. Every case of every report counts: only
// the reports of one CI job hold reruns of each other, settled by `settle_runs`.
std::vector<Standing> settle(const std::vector<Read>& runs) {
  std::vector<Standing> standing;
  standing.reserve(runs.size());
  std::unordered_map<std::string, std::size_t> in_job;                     // a test of a job: its runs in `job_runs`
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> job_runs;  // its place, its runs
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& job = runs[i].input->job;
    if (!job) {
      standing.push_back({runs[i].c, nullptr, runs[i].input, runs[i].input, {}, runs[i].c->flaky});
      continue;
    }
    const auto [it, fresh] = in_job.try_emplace(runs[i].c->id + '\n' + *job, job_runs.size());
    if (fresh) {
      job_runs.emplace_back(standing.size(), std::vector<std::size_t>{});
      standing.emplace_back();
    }
    job_runs[it->second].second.push_back(i);
  }
  for (const auto& [place, group] : job_runs) {
    Standing& st = standing[place];
    std::vector<Run> outcomes;
    for (auto i : group) {
      const auto* input = runs[i].input;
      if (std::find(st.from.begin(), st.from.end(), input) == st.from.end()) st.from.push_back(input);
      outcomes.push_back({outcome_of(*runs[i].c), runs[i].report, input->job});
    }
    const Settled settled = settle_runs(outcomes);
    st.c = runs[group[settled.kept]].c;
    st.kept = runs[group[settled.kept]].input;
    st.last = runs[group.back()].input;
    st.flaky = st.c->flaky || settled.flaky;
    if (settled.failure) st.failure = runs[group[*settled.failure]].c;
    if (st.from.size() == 1) st.from.clear();
  }
  return standing;
}

// The tests of a batch by type, each with what its fact says of it, taken from its case.
struct Grouped {
  std::vector<std::string> names;  // the types, in the order first met
  std::map<std::string, Group> groups;
  std::vector<Kept> kept;          // by the place of its standing
  std::vector<std::string> files;  // the files the kept name, each once
};

// Groups the tests of `standing` and `uncounted` by type, moving from each case what its fact
// says; in a batch of `several` reports a failure's message names its report.
Grouped group_tests(std::vector<Standing>& standing, const std::vector<Read>& uncounted, const CompiledTypes& types,
                    bool several) {
  Grouped out;
  const auto group_of = [&](const std::string& type) -> Group& {
    auto [it, fresh] = out.groups.try_emplace(type);
    if (fresh) out.names.push_back(type);
    return it->second;
  };
  const auto add_report = [](Group& g, const ReaderInput* input) {
    bool seen = false;
    for (const auto* p : g.reports) seen = seen || p->path == input->path;
    if (!seen) g.reports.push_back(input);
    g.stale = g.stale || input->stale;
  };
  out.kept.resize(standing.size());
  std::unordered_map<std::string, std::uint32_t> file_of;
  for (std::size_t i = 0; i < standing.size(); ++i) {
    Standing& st = standing[i];
    JunitCase& c = *st.c;
    // The report of the last run decides the type.
    auto& g = group_of(runner_of_path(types, c, st.last->path));
    g.cases.push_back(i);
    if (st.from.empty()) add_report(g, st.kept);
    for (const auto* input : st.from) add_report(g, input);
    Kept& k = out.kept[i];
    k.id = c.id.empty() ? st.kept->path : std::move(c.id);
    if (c.file) {
      const auto [it, fresh] = file_of.try_emplace(*c.file, static_cast<std::uint32_t>(out.files.size() + 1));
      if (fresh) out.files.push_back(*c.file);
      k.file = it->second;
    }
    k.duration_ms = c.duration_ms;
    k.status = c.status;
    k.flaky = st.flaky;
    if (c.status == CaseStatus::Failed) {
      std::string message = c.message                           ? std::move(*c.message)
                            : st.failure && st.failure->message ? *st.failure->message
                                                                : std::string();
      // In a batch of several reports, the message names the one that failed it.
      if (several) message = message.empty() ? "in " + st.kept->path : message + " (in " + st.kept->path + ")";
      k.message = std::make_unique<std::string>(std::move(message));
    }
  }
  for (const auto& u : uncounted) {
    auto& g = group_of(runner_of_path(types, *u.c, u.input->path));
    g.uncounted += u.c->uncounted;
    add_report(g, u.input);
  }
  return out;
}

// The "test-result" fact of the type `name`, what it says of each test taken from `kept`.
FactDraft group_fact(const std::string& name, const Group& g, std::vector<Kept>& kept,
                     const std::vector<std::string>& files, const ReaderContext& ctx) {
  std::uint64_t passed = 0, failed = 0, skipped = 0, flaky = 0;
  std::int64_t duration = 0;
  Value tests_list = Value::array(), failures = Value::array(), flaky_ids = Value::array();
  tests_list.get_ref<Value::array_t&>().reserve(g.cases.size());
  for (const auto i : g.cases) {
    Kept& k = kept[i];
    const auto file = k.file ? Value(files[k.file - 1]) : Value();
    if (k.status == CaseStatus::Passed) ++passed;
    if (k.status == CaseStatus::Skipped) ++skipped;
    if (k.flaky) {
      ++flaky;
      if (flaky_ids.size() < 100) flaky_ids.push_back(k.id);
    }
    if (k.status == CaseStatus::Failed) {
      ++failed;
      if (failures.size() < 100) {
        Value f = Value::object();
        f["id"] = k.id;
        f["file"] = file;
        f["message"] = std::move(*k.message);
        failures.push_back(std::move(f));
      }
      k.message.reset();
    }
    // Each duration is capped at the bounds of 64 bits: so is their sum.
    if (__builtin_add_overflow(duration, k.duration_ms, &duration))
      duration =
          k.duration_ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    // Its four places made at once: growing them one by one copies what they hold.
    Value t = Value::object();
    t.get_ref<Value::object_t&>().reserve(4);
    t["id"] = std::move(k.id);
    t["file"] = file;
    t["status"] = k.flaky ? std::string("flaky") : std::string(to_string(k.status));
    t["durationMs"] = k.duration_ms;
    tests_list.push_back(std::move(t));
  }
  // Room for the keys the front end and the collector add after these: an object that grows
  // copies what it holds, the list of tests with it.
  Value data = Value::object();
  data.get_ref<Value::object_t&>().reserve(32);
  data["type"] = name;
  data["total"] = static_cast<std::uint64_t>(g.cases.size()) + g.uncounted;
  data["passed"] = passed;
  data["failed"] = failed;
  data["skipped"] = skipped + g.uncounted;
  data["flaky"] = flaky;
  data["durationMs"] = duration;
  data["tests"] = std::move(tests_list);
  data["failures"] = std::move(failures);
  data["flakyTests"] = std::move(flaky_ids);
  Value paths = Value::array();
  for (const auto* r : g.reports) paths.push_back(r->path);
  data["reports"] = std::move(paths);
  data["stale"] = g.stale;
  const auto severity = failed > 0  ? vintrel_core::model::SeverityHint::Breaking
                        : flaky > 0 ? vintrel_core::model::SeverityHint::Dangerous
                                    : vintrel_core::model::SeverityHint::Info;
  return fact_build::builtin_fact(FactKind::TestResult, name, std::nullopt, std::move(data), severity,
                                  g.reports.front()->source_path(), ctx.collector);
}

}  // namespace

std::vector<FactDraft> facts(std::vector<Parsed<std::vector<JunitCase>>>&& reports, const ReaderContext& ctx) {
  const auto& tests = ctx.config.tests;
  const CompiledTypes types =
      cases_of(tests && tests->types ? *tests->types : std::vector<vintrel_core::model::TestType>{});
  std::vector<Read> runs;
  std::vector<Read> uncounted;
  gather_runs(reports, runs, uncounted);
  std::vector<Standing> standing = settle(runs);
  // Each test's type and what its fact says of it, taken from its case; then the cases go.
  Grouped grouped = group_tests(standing, uncounted, types, reports.size() > 1);
  std::vector<Standing>().swap(standing);
  std::vector<Read>().swap(runs);
  std::vector<Read>().swap(uncounted);
  for (auto& r : reports) std::vector<JunitCase>().swap(r.value);
  if (vintrel_core::tuning::large(grouped.kept.size() / 100)) vintrel_core::tuning::give_back_free();
  std::stable_sort(grouped.names.begin(), grouped.names.end(), util::locale_less);

  std::vector<FactDraft> out;
  for (const auto& name : grouped.names)
    out.push_back(group_fact(name, grouped.groups[name], grouped.kept, grouped.files, ctx));
  return out;
}

}  // namespace vintrel_facts::readers::junit
