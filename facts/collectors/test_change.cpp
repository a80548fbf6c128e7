// The test-change collector: the tests of every changed test file, found on both sides and
// compared, one fact per added, removed, modified, moved or renamed test, and one per test file
// no parser reads or in which a syntax found no test.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/parallel.hpp"
#include "core/profiles/merge.hpp"
#include "core/text.hpp"
#include "facts/context/context.hpp"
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
// The number of texts from which they are read by two batch processes and compared as they come.
constexpr std::size_t kReadBesideFrom = 256;

std::string_view mark_word(tp::TestMark m) {
  switch (m) {
    case tp::TestMark::Skip: return "skip";
    case tp::TestMark::Todo: return "todo";
    case tp::TestMark::Only: return "only";
    case tp::TestMark::Xfail: return "xfail";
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
                       : (e.before->assertions > e.after->assertions ? e.before->assertions - e.after->assertions : 0);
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
  // A test gone from head is placed on base, where it stood.
  if (!e.after) data["baseLine"] = e.before->line;
  const bool newly_marked =
      e.after && e.after->mark != tp::TestMark::None && (!e.before || e.before->mark != e.after->mark);
  const bool dangerous = e.change == tp::TestChangeKind::Removed || removed > 0 || newly_marked || without;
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
  for (const char* key :
       {"assertionsBefore", "assertionsAfter", "assertionsRemoved", "withoutAssertion", "stateBefore", "stateAfter"})
    data[key] = nullptr;
  const bool removed = c.status == Change::Removed;
  FactDraft f = builtin_fact(FactKind::TestChange, c.path, c.status, std::move(data),
                             removed ? SeverityHint::Dangerous : SeverityHint::Info, c.path, kName);
  f.before = c.status == Change::Added ? Value(nullptr) : Value(c.old_path ? *c.old_path : c.path);
  f.after = removed ? Value(nullptr) : Value(c.path);
  return f;
}

// The parsers that read the test files among some paths: the syntaxes, and whether a built-in
// parser reads one of them.
struct Readers {
  const std::vector<tp::TestSyntax>& syntaxes;  // those configured
  std::vector<tp::TestSyntax> used;             // those that read these files
  std::set<std::string> by_syntax;              // the paths they read
  bool builtin = false;

  // Whether a parser reads the file at `path`.
  bool read(const std::string& path) {
    if (tp::has_builtin_parser(path)) return builtin = true;
    auto syntax = tp::syntax_for(path, syntaxes);
    if (!syntax) return false;
    if (std::find(used.begin(), used.end(), *syntax) == used.end()) used.push_back(std::move(*syntax));
    by_syntax.insert(path);
    return true;
  }
};

// Compiles the forms of the patterns that the syntaxes `used` and, with `builtin`, the built-in
// parsers read texts with (ASCII only, or not). With Unicode classes a pattern takes
// milliseconds: they are compiled side by side.
void compile_forms(const std::vector<tp::TestSyntax>& used, bool ascii, bool syntaxes, bool builtin) {
  if (syntaxes)
    for (const auto& s : used) tp::compile_patterns(s, ascii);
  if (builtin) tp::compile_builtin_patterns(ascii);
}

class TestChange final : public context::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return FactKind::TestChange; }
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    const auto syntaxes =
        vintrel_core::profiles::trusted_test_syntax(ctx.trusted ? &*ctx.trusted : nullptr, ctx.config);
    const auto& classifier = ctx.file_classifier();
    std::vector<const context::FileChange*> parsed, unparsed;
    Readers readers{syntaxes, {}, {}, false};
    const auto& used = readers.used;
    const auto& by_syntax = readers.by_syntax;
    for (const auto& c : files) {
      const bool test = classifier.is_test_path(c.path) ||
                        (c.status == Change::Moved && c.old_path && classifier.is_test_path(*c.old_path));
      if (!test) continue;
      const bool none = !readers.read(c.path) && (!c.old_path || !readers.read(*c.old_path)) && !c.binary;
      (none ? unparsed : parsed).push_back(&c);
    }
    const bool builtin_reads = readers.builtin;
    std::vector<std::string> base_paths, head_paths;
    for (const auto* c : parsed) {
      if (c->status != Change::Added) base_paths.push_back(c->old_path ? *c->old_path : c->path);
      if (c->status != Change::Removed) head_paths.push_back(c->path);
    }
    // The patterns are compiled in the forms the texts need (with Unicode classes whole they take
    // milliseconds, and are compiled side by side). Which patterns the texts that need those
    // need (most texts beyond ASCII have classes of their own): the syntaxes', the built-in
    // parsers'.
    struct Beyond {
      bool syntaxes = false, builtin = false;
    };
    const auto unicode = [&by_syntax](const std::map<std::string, std::optional<std::string>>& texts) {
      Beyond b;
      for (const auto& [path, text] : texts) {
        if (!text || !tp::needs_unicode_forms(*text)) continue;
        (by_syntax.contains(path) ? b.syntaxes : b.builtin) = true;
      }
      return b;
    };
    const auto compile = [&used](bool ascii, Beyond for_texts = {true, false}) {
      compile_forms(used, ascii, for_texts.syntaxes, for_texts.builtin);
    };
    using Texts = std::map<std::string, std::optional<std::string>>;
    // A change of thousands of files keeps fewer of their tests at once, on fewer threads.
    const bool many = vintrel_core::tuning::large(ctx.changes.size());
    const std::size_t threads = many ? 4 : 8;
    tp::TestDiff diff;
    const auto pair_of = [](const context::FileChange& c, const Texts& base, const Texts& head) {
      tp::TestFilePair p{c, std::nullopt, std::nullopt};
      if (c.status != Change::Added)
        if (auto it = base.find(c.old_path ? *c.old_path : c.path); it != base.end()) p.base = it->second;
      if (c.status != Change::Removed)
        if (auto it = head.find(c.path); it != head.end()) p.head = it->second;
      return p;
    };
    if (base_paths.size() + head_paths.size() < kReadBesideFrom) {
      // A few texts: read at once, both sides in one read, then compared in the forms they need.
      Texts base_texts, head_texts;
      if (!base_paths.empty() || !head_paths.empty()) {
        auto read = ctx.files_at_each({{ctx.base, base_paths}, {ctx.head, head_paths}});
        if (!read) return error::Error::tool(read.error());
        base_texts = std::move(read.value()[0]);
        head_texts = std::move(read.value()[1]);
      }
      const Beyond base_beyond_ascii = unicode(base_texts), head_beyond_ascii = unicode(head_texts);
      compile(false, {base_beyond_ascii.syntaxes || head_beyond_ascii.syntaxes,
                      base_beyond_ascii.builtin || head_beyond_ascii.builtin});
      compile(true);
      std::vector<tp::TestFilePair> pairs;
      for (const auto* c : parsed) pairs.push_back(pair_of(*c, base_texts, head_texts));
      diff = tp::diff_tests(pairs, syntaxes, threads);
    } else {
      vintrel_core::parallel::Thread unicode_ahead, beside, here;
      // Every thread ends before what it reads goes, whichever way this block is left.
      struct Joined {
        std::array<vintrel_core::parallel::Thread*, 3> threads;
        ~Joined() {
          for (auto* t : threads)
            if (t->joinable()) t->join();
        }
      };
      // The texts are read a piece of files at a time by two batch processes, the context's and
      // one of its own, each taking the next piece. A few threads compare the files, each taking
      // the next one once its piece has come, while the next pieces are read; this one takes
      // what they compared in the files' order, and a piece's texts go once its files are
      // compared.
      constexpr std::size_t kPiece = 32;
      const std::size_t count = (parsed.size() + kPiece - 1) / kPiece;
      struct Piece {
        bool came = false;
        std::optional<std::string> failed;
        Texts base, head;
        std::size_t left = 0;  // its files not compared yet
      };
      std::vector<Piece> pieces(count);
      std::vector<std::optional<tp::FileCompared>> compared(parsed.size());
      std::mutex mutex;
      std::condition_variable came;
      std::atomic<std::size_t> next_piece{0}, next_file{0};
      std::atomic<bool> failed{false};
      const auto read = [&](const vintrel_core::git::Git* own) {
        for (std::size_t k = next_piece++; k < count && !failed.load(); k = next_piece++) {
          std::vector<std::pair<std::string, std::vector<std::string>>> asks{{ctx.base, {}}, {ctx.head, {}}};
          const std::size_t end = std::min(parsed.size(), (k + 1) * kPiece);
          for (std::size_t i = k * kPiece; i < end; ++i) {
            const auto& c = *parsed[i];
            if (c.status != Change::Added) asks[0].second.push_back(c.old_path ? *c.old_path : c.path);
            if (c.status != Change::Removed) asks[1].second.push_back(c.path);
          }
          error::ReasonResult<std::vector<Texts>> texts = std::string();
          try {
            texts = own ? ctx.files_at_each_through(*own, asks) : ctx.files_at_each(asks);
          } catch (const std::exception& e) {
            texts = std::string(e.what());
          }
          {
            const std::lock_guard lock(mutex);
            Piece& got = pieces[k];
            got.came = true;
            got.left = end - k * kPiece;
            if (texts) {
              got.base = std::move(texts.value()[0]);
              got.head = std::move(texts.value()[1]);
            } else {
              got.failed = std::move(texts).error();
              failed = true;
            }
          }
          came.notify_all();
        }
      };
      // Whether the Unicode forms compiled beside are there: until then a file with a text beyond
      // ASCII waits for the thread's other files, rather than the thread for the forms.
      std::atomic<bool> unicode_ready{true};
      const auto beyond_ascii = [](const tp::TestFilePair& p) {
        return (p.base && !vintrel_core::text::is_ascii(*p.base)) || (p.head && !vintrel_core::text::is_ascii(*p.head));
      };
      const auto compare = [&] {
        std::vector<std::pair<std::size_t, tp::TestFilePair>> later;
        const auto compare_one = [&](std::size_t i, const tp::TestFilePair& pair) {
          Piece& piece = pieces[i / kPiece];
          std::optional<tp::FileCompared> one;
          try {
            one = tp::compare_file(pair, syntaxes);
          } catch (const std::exception& e) {
            const std::lock_guard lock(mutex);
            piece.failed = e.what();
            failed = true;
          }
          {
            const std::lock_guard lock(mutex);
            compared[i] = std::move(one);
            // The piece's texts stay until its last file is compared.
            if (--piece.left == 0) {
              Texts().swap(piece.base);
              Texts().swap(piece.head);
            }
          }
          came.notify_all();
        };
        for (std::size_t i = next_file++; i < parsed.size(); i = next_file++) {
          const Piece& piece = pieces[i / kPiece];
          {
            std::unique_lock lock(mutex);
            came.wait(lock, [&] { return piece.came || failed.load(); });
            // After a failure the files put off are still compared: this one may wait for them.
            if (!piece.came || piece.failed) break;
          }
          auto pair = pair_of(*parsed[i], piece.base, piece.head);
          if (!unicode_ready.load() && beyond_ascii(pair)) {
            later.emplace_back(i, std::move(pair));
            continue;
          }
          compare_one(i, pair);
        }
        for (const auto& [i, pair] : later) compare_one(i, pair);
      };
      tp::TestComparer comparer;
      std::vector<vintrel_core::parallel::Thread> comparing(threads);
      {
        const Joined joined{{&unicode_ahead, &beside, &here}};
        struct JoinedAll {
          std::vector<vintrel_core::parallel::Thread>& threads;
          ~JoinedAll() {
            for (auto& t : threads)
              if (t.joinable()) t.join();
          }
        } comparing_joined{comparing};
        // Should a thread not start, the others take its share; without any, this one reads
        // and compares alone.
        try {
          here = vintrel_core::parallel::Thread([&] { read(nullptr); });
          beside = vintrel_core::parallel::Thread([&] {
            const auto own = ctx.own_reader();
            read(&own);
          });
        } catch (const std::system_error&) {
        }
        // So many texts hold one beyond ASCII as a rule: the Unicode forms of the patterns their
        // parsers may need are compiled from the start too, beside the reading, rather than when
        // a text asks (a change of thousands of files keeps their megabytes unless one does).
        try {
          if (!many) {
            unicode_ready = false;
            unicode_ahead = vintrel_core::parallel::Thread(
                [&compile, &unicode_ready, syntaxes_read = !by_syntax.empty(), builtin_reads] {
                  compile(false, {syntaxes_read, builtin_reads});
                  unicode_ready = true;
                });
          }
        } catch (const std::system_error&) {
          unicode_ready = true;
        }
        std::size_t started = 0;
        try {
          for (auto& t : comparing) {
            t = vintrel_core::parallel::Thread(compare);
            ++started;
          }
        } catch (const std::system_error&) {
        }
        if (!beside.joinable() && !here.joinable()) read(nullptr);
        // The ASCII forms are compiled here meanwhile.
        compile(true);
        if (started == 0) compare();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
          std::optional<tp::FileCompared> one;
          {
            std::unique_lock lock(mutex);
            came.wait(lock, [&] { return compared[i].has_value() || failed.load(); });
            if (!compared[i]) {
              // The first piece that failed tells why; the threads still waiting for a piece
              // end too.
              const auto first = std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.failed; });
              const std::string why =
                  first != pieces.end() ? *first->failed : std::string("the test files were not read");
              lock.unlock();
              came.notify_all();
              return error::Error::tool(why);
            }
            one = std::move(compared[i]);
            compared[i].reset();
          }
          comparer.take(std::move(*one));
        }
      }
      diff = std::move(comparer).finish();
    }
    context::Collected out;
    for (const auto* c : unparsed) out.facts.push_back(file_fact(*c, std::nullopt));
    for (const auto& w : diff.without_tests) out.facts.push_back(file_fact(w.file, w.framework));
    // A fact per test, made on a few threads: a range has thousands.
    const std::size_t first = out.facts.size();
    out.facts.resize(first + diff.entries.size());
    vintrel_core::parallel::in_pieces(diff.entries.size(), 256, many ? 1 : 4,
                                      [&](std::size_t, std::size_t begin, std::size_t end) {
                                        for (std::size_t i = begin; i < end; ++i)
                                          out.facts[first + i] = test_fact(diff.entries[i]);
                                      });
    util::stable_sort_by_locale(out.facts, [](const FactDraft& f) -> std::string_view { return f.subject; });
    return out;
  }

  /// A change with many test texts to read has every form of its parsers' patterns compiled
  /// while git computes the patch (the Unicode ones take tens of milliseconds); a change of
  /// thousands of files only the ASCII ones, for its memory.
  std::function<void()> prepare_change(const context::Context& ctx,
                                       const std::vector<changes::ListedBlob>& listed) const override {
    if (listed.empty()) return nullptr;
    const auto syntaxes =
        vintrel_core::profiles::trusted_test_syntax(ctx.trusted ? &*ctx.trusted : nullptr, ctx.config);
    const auto& classifier = ctx.file_classifier();
    Readers readers{syntaxes, {}, {}, false};
    std::size_t texts = 0;
    for (const auto& b : listed) {
      const std::string path = vintrel_core::text::name_text(b.path);
      if (classifier.is_test_path(path) && readers.read(path))
        texts += static_cast<std::size_t>(!b.base_id.empty()) + static_cast<std::size_t>(!b.head_id.empty());
    }
    if (texts < kReadBesideFrom) return nullptr;
    const bool many = vintrel_core::tuning::large(listed.size());
    return [used = std::move(readers.used), builtin = readers.builtin, many] {
      compile_forms(used, true, true, builtin);
      if (!many) compile_forms(used, false, !used.empty(), builtin);
    };
  }
};

}  // namespace

CollectorPtr make_test_change() { return std::make_unique<TestChange>(); }

}  // namespace vintrel_facts::collectors
