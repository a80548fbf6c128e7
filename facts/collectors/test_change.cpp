// The test-change collector: the tests of every changed test file, found on both sides and
// compared, one fact per added, removed, modified, moved or renamed test, and one per test file
// no parser reads or in which a syntax found no test.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/parallel.hpp"
#include "core/profiles/merge.hpp"
#include "core/text.hpp"
#include "facts/collect/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/testdiff.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;
namespace tp = vintrel_facts::testparse;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "test-change";
// The number of changed files from which a change has its test files compared on fewer threads.
constexpr std::size_t kManyFiles = 4096;
// The number of texts from which those at base are read by a batch process of their own.
constexpr std::size_t kReadBesideFrom = 256;

std::string_view mark_word(tp::TestMark m) {
  switch (m) {
    case tp::TestMark::Skip: return "skip";
    case tp::TestMark::Todo: return "todo";
    case tp::TestMark::Only: return "only";
    case tp::TestMark::None: break;
  }
  return "active";
}

std::string label(const tp::LocatedTest& t) { return t.path + "::" + t.name; }

FactDraft test_fact(const tp::TestDiffEntry& e) {
  const tp::LocatedTest& t = e.after ? *e.after : *e.before;
  std::uint32_t removed = 0;
  if (e.before)
    removed = !e.after ? e.before->assertions
                       : (e.before->assertions > e.after->assertions
                              ? e.before->assertions - e.after->assertions
                              : 0);
  const bool without = e.after && e.after->assertions == 0 && e.after->mark == tp::TestMark::None;
  Value data = Value::object();
  data["file"] = t.path;
  data["name"] = t.name;
  data["framework"] = t.framework;
  data["bodyChanged"] = e.before && e.after && e.before->body != e.after->body;
  data["assertionsBefore"] = e.before ? Value(e.before->assertions) : Value(nullptr);
  data["assertionsAfter"] = e.after ? Value(e.after->assertions) : Value(nullptr);
  data["assertionsRemoved"] = removed;
  data["withoutAssertion"] = without;
  data["stateBefore"] = e.before ? Value(mark_word(e.before->mark)) : Value(nullptr);
  data["stateAfter"] = e.after ? Value(mark_word(e.after->mark)) : Value(nullptr);
  if (e.change == tp::TestChangeKind::Renamed) {
    data["renamed"] = true;
    data["renamedFrom"] = e.before->name;
  }
  const bool newly_marked = e.after && e.after->mark != tp::TestMark::None &&
                            (!e.before || e.before->mark != e.after->mark);
  const bool dangerous =
      e.change == tp::TestChangeKind::Removed || removed > 0 || newly_marked || without;
  Change change = Change::Modified;
  switch (e.change) {
    case tp::TestChangeKind::Added: change = Change::Added; break;
    case tp::TestChangeKind::Removed: change = Change::Removed; break;
    case tp::TestChangeKind::Modified: change = Change::Modified; break;
    case tp::TestChangeKind::Moved:
    case tp::TestChangeKind::Renamed: change = Change::Moved; break;
  }
  FactDraft f = builtin_fact(FactKind::TestChange, label(t), change, std::move(data),
                             dangerous ? SeverityHint::Dangerous : SeverityHint::Info, t.path, kName);
  f.before = e.before ? Value(label(*e.before)) : Value(nullptr);
  f.after = e.after ? Value(label(*e.after)) : Value(nullptr);
  if (e.after) {
    f.source.line = e.after->line;
    f.source.end_line = e.after->end_line;
  }
  return f;
}

FactDraft file_fact(const changes::FileChange& c, const std::optional<std::string>& framework) {
  Value data = Value::object();
  data["file"] = c.path;
  data["name"] = c.path;
  data["framework"] = framework ? Value(*framework) : Value(nullptr);
  data["parsed"] = framework.has_value();
  data["linesAdded"] = c.added;
  data["linesRemoved"] = c.removed;
  data["bodyChanged"] = c.added + c.removed != 0;
  for (const char* key : {"assertionsBefore", "assertionsAfter", "assertionsRemoved",
                          "withoutAssertion", "stateBefore", "stateAfter"})
    data[key] = nullptr;
  const bool removed = c.status == Change::Removed;
  FactDraft f = builtin_fact(FactKind::TestChange, c.path, c.status, std::move(data),
                             removed ? SeverityHint::Dangerous : SeverityHint::Info, c.path, kName);
  f.before = c.status == Change::Added ? Value(nullptr) : Value(c.old_path ? *c.old_path : c.path);
  f.after = removed ? Value(nullptr) : Value(c.path);
  return f;
}

class TestChange final : public collect::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return FactKind::TestChange; }
  error::ErrorResult<collect::Collected> collect(
      const collect::Context& ctx, const std::vector<collect::FileChange>& files) const override {
    const auto syntaxes = vintrel_core::profiles::trusted_test_syntax(
        ctx.trusted ? &*ctx.trusted : nullptr, ctx.config);
    const auto& classifier = ctx.file_classifier();
    std::vector<const collect::FileChange*> parsed, unparsed;
    std::vector<tp::TestSyntax> used;  // the syntaxes that read these files
    std::set<std::string> by_syntax;   // the paths they read
    bool builtin_reads = false;        // whether a built-in parser reads one of them
    for (const auto& c : files) {
      const bool test = classifier.is_test_path(c.path) ||
                        (c.status == Change::Moved && c.old_path && classifier.is_test_path(*c.old_path));
      if (!test) continue;
      auto readable = [&](const std::string& p) {
        if (tp::has_builtin_parser(p)) return builtin_reads = true;
        auto syntax = tp::syntax_for(p, syntaxes);
        if (!syntax) return false;
        if (std::find(used.begin(), used.end(), *syntax) == used.end()) used.push_back(std::move(*syntax));
        by_syntax.insert(p);
        return true;
      };
      const bool none = !readable(c.path) && (!c.old_path || !readable(*c.old_path)) && !c.binary;
      (none ? unparsed : parsed).push_back(&c);
    }
    std::vector<std::string> base_paths, head_paths;
    for (const auto* c : parsed) {
      if (c->status != Change::Added) base_paths.push_back(c->old_path ? *c->old_path : c->path);
      if (c->status != Change::Removed) head_paths.push_back(c->path);
    }
    // The patterns are compiled in the forms the texts need. With Unicode classes they take
    // milliseconds: those are compiled side by side, beside the reading of the head texts when a
    // base text needs them. Many base texts are read beside the head ones too, by a batch process
    // of their own. Which patterns texts beyond ASCII need: the syntaxes', the built-in parsers'.
    struct Beyond {
      bool syntaxes = false, builtin = false;
      bool any() const { return syntaxes || builtin; }
    };
    const auto unicode = [&by_syntax](const std::map<std::string, std::optional<std::string>>& texts) {
      Beyond b;
      for (const auto& [path, text] : texts) {
        if (!text || vintrel_core::text::is_ascii(*text)) continue;
        (by_syntax.contains(path) ? b.syntaxes : b.builtin) = true;
      }
      return b;
    };
    const auto compile = [&used](bool ascii, Beyond for_texts = {true, false}) {
      if (for_texts.syntaxes)
        for (const auto& s : used) tp::compile_patterns(s, ascii);
      if (for_texts.builtin) tp::compile_builtin_patterns(ascii);
    };
    std::map<std::string, std::optional<std::string>> base_texts, head_texts, head_beside;
    std::optional<std::string> base_failed, head_failed;
    Beyond base_beyond_ascii;
    // Read beside: the base texts, then the last head ones, as many as leave about half the
    // texts to read here.
    const bool split = base_paths.size() + head_paths.size() >= kReadBesideFrom;
    const std::size_t here = split ? std::min(head_paths.size(), (base_paths.size() + head_paths.size()) / 2) : head_paths.size();
    const std::vector<std::string> head_here(head_paths.begin(), head_paths.begin() + static_cast<std::ptrdiff_t>(here));
    const std::vector<std::string> head_there(head_paths.begin() + static_cast<std::ptrdiff_t>(here), head_paths.end());
    const auto base_side = [&](bool beside) {
      if (!beside) {
        if (!base_paths.empty()) {
          auto read = ctx.files_at(ctx.base, base_paths);
          if (!read) {
            base_failed = read.error();
            return;
          }
          base_texts = std::move(read).value();
        }
      } else {
        auto read = ctx.files_at_each_beside({{ctx.base, base_paths}, {ctx.head, head_there}});
        if (!read) {
          base_failed = read.error();
          return;
        }
        base_texts = std::move(read.value()[0]);
        head_beside = std::move(read.value()[1]);
      }
      base_beyond_ascii = unicode(base_texts);
      if (base_beyond_ascii.any()) compile(false, base_beyond_ascii);
    };
    // So many texts hold one beyond ASCII as a rule: every form their parsers may need is
    // compiled from the start, beside the reading, rather than once the texts are read.
    vintrel_core::parallel::Thread ascii_ahead, unicode_ahead;
    struct Joined {
      vintrel_core::parallel::Thread* threads[2];
      ~Joined() {
        for (auto* t : threads)
          if (t->joinable()) t->join();
      }
    } joined{{&ascii_ahead, &unicode_ahead}};
    if (split) {
      try {
        ascii_ahead = vintrel_core::parallel::Thread([&compile] { compile(true); });
        unicode_ahead = vintrel_core::parallel::Thread(
            [&compile, syntaxes_read = !by_syntax.empty(), builtin_reads] { compile(false, {syntaxes_read, builtin_reads}); });
      } catch (const std::system_error&) {
        // Compiled when the texts ask.
      }
    }
    vintrel_core::parallel::Thread beside;
    if (split) {
      try {
        beside = vintrel_core::parallel::Thread([&base_side] { base_side(true); });
      } catch (const std::system_error&) {
        // Read here.
      }
    }
    if (!beside.joinable()) {
      base_side(false);
      if (base_failed) return error::Error::tool(*base_failed);
    }
    const std::vector<std::string>& head_own = beside.joinable() ? head_here : head_paths;
    if (!head_own.empty()) {
      if (auto read = ctx.files_at(ctx.head, head_own)) {
        head_texts = std::move(read).value();
      } else {
        head_failed = read.error();
      }
    }
    if (beside.joinable()) beside.join();
    if (base_failed) return error::Error::tool(*base_failed);
    if (head_failed) return error::Error::tool(*head_failed);
    // The later of two equal paths wins, as in one read.
    for (auto& [path, text] : head_beside) head_texts.insert_or_assign(path, std::move(text));
    const Beyond head_beyond_ascii = unicode(head_texts);
    compile(false, {head_beyond_ascii.syntaxes && !base_beyond_ascii.syntaxes,
                    head_beyond_ascii.builtin && !base_beyond_ascii.builtin});
    compile(true);
    std::vector<tp::TestFilePair> pairs;
    for (const auto* c : parsed) {
      tp::TestFilePair p{*c, std::nullopt, std::nullopt};
      if (c->status != Change::Added)
        if (auto it = base_texts.find(c->old_path ? *c->old_path : c->path); it != base_texts.end())
          p.base = it->second;
      if (c->status != Change::Removed)
        if (auto it = head_texts.find(c->path); it != head_texts.end()) p.head = it->second;
      pairs.push_back(std::move(p));
    }
    // A change of thousands of files keeps fewer of their tests at once, on fewer threads.
    const bool many = ctx.changes.size() >= kManyFiles;
    const auto diff = tp::diff_tests(pairs, syntaxes, many ? 4 : 8);
    collect::Collected out;
    for (const auto* c : unparsed) out.facts.push_back(file_fact(*c, std::nullopt));
    for (const auto& w : diff.without_tests) out.facts.push_back(file_fact(w.file, w.framework));
    // A fact per test, made on a few threads: a range has thousands.
    const std::size_t first = out.facts.size();
    out.facts.resize(first + diff.entries.size());
    vintrel_core::parallel::in_pieces(diff.entries.size(), 256, many ? 1 : 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) out.facts[first + i] = test_fact(diff.entries[i]);
    });
    util::stable_sort_by_locale(out.facts, [](const FactDraft& f) -> std::string_view { return f.subject; });
    return out;
  }
};

}  // namespace

CollectorPtr make_test_change() { return std::make_unique<TestChange>(); }

}  // namespace vintrel_facts::collectors
