// The test-change collector: the tests of every changed test file, found on both sides and
// compared, one fact per added, removed, modified, moved or renamed test, and one per test file
// no parser reads or in which a syntax found no test.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/parallel.hpp"
#include "core/profiles/merge.hpp"
#include "core/text.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/test_change.hpp"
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

using Texts = std::map<std::string, std::optional<std::string>>;
using Files = std::vector<const context::FileChange*>;

// The changed files that are tests (at head, or at base for a moved one): those a parser reads
// (a binary one among them), and the others. `readers` notes the parsers that read them.
struct TestFiles {
  Files parsed, unparsed;
};

TestFiles test_files(const std::vector<context::FileChange>& files,
                     const vintrel_core::classify::Classifier& classifier, Readers& readers) {
  TestFiles out;
  for (const auto& c : files) {
    const bool test = classifier.is_classified_test(c.path) ||
                      (c.status == Change::Moved && c.old_path && classifier.is_classified_test(*c.old_path));
    if (!test) continue;
    const bool none = !readers.read(c.path) && (!c.old_path || !readers.read(*c.old_path)) && !c.binary;
    (none ? out.unparsed : out.parsed).push_back(&c);
  }
  return out;
}

// The path a changed file had at base.
const std::string& base_path(const context::FileChange& c) { return c.old_path ? *c.old_path : c.path; }

// The texts to read for `files`: each one's at base unless it was added, at head unless it was
// removed, in the files' order.
struct SidePaths {
  std::vector<std::string> base, head;
};

SidePaths side_paths(std::span<const context::FileChange* const> files) {
  SidePaths out;
  for (const auto* c : files) {
    if (c->status != Change::Added) out.base.push_back(base_path(*c));
    if (c->status != Change::Removed) out.head.push_back(c->path);
  }
  return out;
}

// A changed file with its texts taken from those read of each side.
tp::TestFilePair file_pair(const context::FileChange& c, const Texts& base, const Texts& head) {
  tp::TestFilePair p{c, std::nullopt, std::nullopt};
  if (c.status != Change::Added)
    if (auto it = base.find(base_path(c)); it != base.end()) p.base = it->second;
  if (c.status != Change::Removed)
    if (auto it = head.find(c.path); it != head.end()) p.head = it->second;
  return p;
}

// The patterns whose Unicode forms some texts need (most texts beyond ASCII have classes of
// their own): the syntaxes', for a file a syntax reads; the built-in parsers', for the others.
struct UnicodeForms {
  bool syntaxes = false, builtin = false;
};

UnicodeForms unicode_forms_for(const Texts& texts, const std::set<std::string>& by_syntax) {
  UnicodeForms out;
  for (const auto& [path, text] : texts) {
    if (!text || !tp::needs_unicode_forms(*text)) continue;
    (by_syntax.contains(path) ? out.syntaxes : out.builtin) = true;
  }
  return out;
}

bool beyond_ascii(const tp::TestFilePair& p) {
  return (p.base && !vintrel_core::text::is_ascii(*p.base)) || (p.head && !vintrel_core::text::is_ascii(*p.head));
}

// A few texts: read at once, both sides in one read (those the context holds taken from it), then
// compared in the forms they need.
error::ErrorResult<tp::TestDiff> compare_at_once(const context::Context& ctx, const Files& parsed,
                                                 const SidePaths& paths, const Readers& readers, std::size_t threads) {
  Texts base_texts, head_texts;
  if (!paths.base.empty() || !paths.head.empty()) {
    auto read = ctx.changed_files_at_each({{ctx.base, paths.base}, {ctx.head, paths.head}});
    if (!read) return error::Error::tool(read.error());
    base_texts = std::move(read.value()[0]);
    head_texts = std::move(read.value()[1]);
  }
  const UnicodeForms base_beyond_ascii = unicode_forms_for(base_texts, readers.by_syntax),
                     head_beyond_ascii = unicode_forms_for(head_texts, readers.by_syntax);
  compile_forms(readers.used, false, base_beyond_ascii.syntaxes || head_beyond_ascii.syntaxes,
                base_beyond_ascii.builtin || head_beyond_ascii.builtin);
  compile_forms(readers.used, true, true, false);
  std::vector<tp::TestFilePair> pairs;
  for (const auto* c : parsed) pairs.push_back(file_pair(*c, base_texts, head_texts));
  return tp::diff_tests(pairs, readers.syntaxes, threads);
}

// Many test files compared as their texts come. The texts are read a piece of files at a time
// (those the context holds taken from it) by two batch processes, the context's and, when many
// are to be read, one of its own, each taking the next piece. A few
// threads compare the files, each taking the next one once its piece has come, while the next
// pieces are read; the caller takes what they compared in the files' order, and a piece's texts
// go once its files are compared.
class ComparedAsRead {
 public:
  ComparedAsRead(const context::Context& ctx, const Files& files, const std::vector<tp::TestSyntax>& syntaxes)
      : ctx_(ctx),
        files_(files),
        syntaxes_(syntaxes),
        pieces_((files.size() + kPiece - 1) / kPiece),
        compared_(files.size()) {}

  // Reads the next pieces, through `own` (else the context's batch process), until none is left
  // or one failed.
  void read(const vintrel_core::git::Git* own) {
    for (std::size_t k = next_piece_++; k < pieces_.size() && !failed_.load(); k = next_piece_++) {
      const std::size_t begin = k * kPiece, end = std::min(files_.size(), (k + 1) * kPiece);
      SidePaths paths = side_paths(std::span(files_).subspan(begin, end - begin));
      const context::Context::Asks asks{{ctx_.base, std::move(paths.base)}, {ctx_.head, std::move(paths.head)}};
      error::ReasonResult<std::vector<Texts>> texts = std::string();
      try {
        texts = ctx_.changed_files_at_each(asks, own);
      } catch (const std::exception& e) {
        texts = std::string(e.what());
      }
      {
        const std::lock_guard lock(mutex_);
        Piece& got = pieces_[k];
        got.came = true;
        got.left = end - begin;
        if (texts) {
          got.base = std::move(texts.value()[0]);
          got.head = std::move(texts.value()[1]);
        } else {
          got.failed = std::move(texts).error();
          failed_ = true;
        }
      }
      came_.notify_all();
    }
  }

  // Compares the next files until none is left or a piece failed. Until the Unicode forms are
  // ready, a file with a text beyond ASCII waits for the thread's other files, rather than the
  // thread for the forms.
  void compare() {
    std::vector<std::pair<std::size_t, tp::TestFilePair>> later;
    for (std::size_t i = next_file_++; i < files_.size(); i = next_file_++) {
      const Piece& piece = pieces_[i / kPiece];
      {
        std::unique_lock lock(mutex_);
        came_.wait(lock, [&] { return piece.came || failed_.load(); });
        // After a failure the files put off are still compared: this one may wait for them.
        if (!piece.came || piece.failed) break;
      }
      auto pair = file_pair(*files_[i], piece.base, piece.head);
      if (!unicode_ready.load() && beyond_ascii(pair)) {
        later.emplace_back(i, std::move(pair));
        continue;
      }
      compare_one(i, pair);
    }
    for (const auto& [i, pair] : later) compare_one(i, pair);
  }

  // The `i`th file compared, once it is; else the reason of the first piece that failed (the
  // threads still waiting for a piece end too).
  error::ReasonResult<tp::FileCompared> take(std::size_t i) {
    std::unique_lock lock(mutex_);
    came_.wait(lock, [&] { return compared_[i].has_value() || failed_.load(); });
    if (!compared_[i]) {
      const auto first = std::find_if(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.failed; });
      std::string why = first != pieces_.end() ? *first->failed : std::string("the test files were not read");
      lock.unlock();
      came_.notify_all();
      return why;
    }
    tp::FileCompared one = std::move(*compared_[i]);
    compared_[i].reset();
    return one;
  }

  // Whether the Unicode forms compiled beside are there.
  std::atomic<bool> unicode_ready{true};

 private:
  static constexpr std::size_t kPiece = 32;

  struct Piece {
    bool came = false;
    std::optional<std::string> failed;
    Texts base, head;
    std::size_t left = 0;  // its files not compared yet
  };

  void compare_one(std::size_t i, const tp::TestFilePair& pair) {
    Piece& piece = pieces_[i / kPiece];
    std::optional<tp::FileCompared> one;
    try {
      one = tp::compare_file(pair, syntaxes_);
    } catch (const std::exception& e) {
      const std::lock_guard lock(mutex_);
      piece.failed = e.what();
      failed_ = true;
    }
    {
      const std::lock_guard lock(mutex_);
      compared_[i] = std::move(one);
      // The piece's texts stay until its last file is compared.
      if (--piece.left == 0) {
        Texts().swap(piece.base);
        Texts().swap(piece.head);
      }
    }
    came_.notify_all();
  }

  const context::Context& ctx_;
  const Files& files_;
  const std::vector<tp::TestSyntax>& syntaxes_;
  std::vector<Piece> pieces_;
  std::vector<std::optional<tp::FileCompared>> compared_;
  std::mutex mutex_;
  std::condition_variable came_;
  std::atomic<std::size_t> next_piece_{0}, next_file_{0};
  std::atomic<bool> failed_{false};
};

// Joins the threads still joinable at its end, whichever way the block that holds it is left.
struct Joined {
  std::array<vintrel_core::parallel::Thread*, 3> threads;
  ~Joined() {
    for (auto* t : threads)
      if (t->joinable()) t->join();
  }
};

struct JoinedAll {
  std::vector<vintrel_core::parallel::Thread>& threads;
  ~JoinedAll() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

// Many texts: read and compared as they come (`ComparedAsRead`), the files compared on
// `threads` threads, a second batch process reading beside when `beside_read` says so. Unless the
// change is `many` files, the Unicode forms of the patterns are compiled beside from the start.
error::ErrorResult<tp::TestDiff> compare_as_read(const context::Context& ctx, const Files& parsed,
                                                 const Readers& readers, std::size_t threads, bool many,
                                                 bool beside_read) {
  ComparedAsRead run(ctx, parsed, readers.syntaxes);
  vintrel_core::parallel::Thread unicode_ahead, beside, here;
  tp::TestComparer comparer;
  std::vector<vintrel_core::parallel::Thread> comparing(threads);
  {
    // Every thread ends before what it reads goes, whichever way this block is left.
    const Joined joined{{&unicode_ahead, &beside, &here}};
    const JoinedAll comparing_joined{comparing};
    // Should a thread not start, the others take its share; without any, this one reads and
    // compares alone.
    try {
      here = vintrel_core::parallel::Thread([&run] { run.read(nullptr); });
      if (beside_read)
        beside = vintrel_core::parallel::Thread([&run, &ctx] {
          const auto own = ctx.own_reader();
          run.read(&own);
        });
    } catch (const std::system_error&) {
    }
    // So many texts hold one beyond ASCII as a rule: the Unicode forms of the patterns their
    // parsers may need are compiled from the start too, beside the reading, rather than when a
    // text asks (a change of thousands of files keeps their megabytes unless one does).
    try {
      if (!many) {
        run.unicode_ready = false;
        unicode_ahead = vintrel_core::parallel::Thread(
            [&run, &used = readers.used, syntaxes_read = !readers.by_syntax.empty(), builtin = readers.builtin] {
              compile_forms(used, false, syntaxes_read, builtin);
              run.unicode_ready = true;
            });
      }
    } catch (const std::system_error&) {
      run.unicode_ready = true;
    }
    std::size_t started = 0;
    try {
      for (auto& t : comparing) {
        t = vintrel_core::parallel::Thread([&run] { run.compare(); });
        ++started;
      }
    } catch (const std::system_error&) {
    }
    if (!beside.joinable() && !here.joinable()) run.read(nullptr);
    // The ASCII forms are compiled here meanwhile.
    compile_forms(readers.used, true, true, false);
    if (started == 0) run.compare();
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      auto one = run.take(i);
      if (!one) return error::Error::tool(std::move(one).error());
      comparer.take(std::move(*one));
    }
  }
  return std::move(comparer).finish();
}

// The facts: one per file no parser reads, one per file in which a syntax found no test, then
// one per test, made on a few threads (a range has thousands), all in the order of their
// subjects.
context::Collected test_facts(const Files& unparsed, const tp::TestDiff& diff, bool many) {
  context::Collected out;
  for (const auto* c : unparsed) out.facts.push_back(file_fact(*c, std::nullopt));
  for (const auto& w : diff.without_tests) out.facts.push_back(file_fact(w.file, w.framework));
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

// The test syntaxes the test files are read with: the judging configuration's, else those of the
// built-in profiles detected at base, like the classifier that tells the test files (those
// detected at head let a change that drops its composer.json read its removed tests as text).
std::vector<tp::TestSyntax> syntaxes_of(const context::Context& ctx) {
  return vintrel_core::profiles::trusted_test_syntax(ctx.trusted ? &*ctx.trusted : nullptr, ctx.judged());
}

class TestChange final : public context::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return FactKind::TestChange; }
  /// The test texts the patch gave are taken from the context rather than read again.
  bool reads_changed_texts() const override { return true; }
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    const auto syntaxes = syntaxes_of(ctx);
    Readers readers{syntaxes, {}, {}, false};
    const TestFiles tests = test_files(files, ctx.file_classifier(), readers);
    const SidePaths paths = side_paths(tests.parsed);
    // A change of thousands of files keeps fewer of their tests at once, on fewer threads.
    const bool many = vintrel_core::tuning::large(ctx.changes.size());
    const std::size_t threads = many ? 4 : 8;
    // A second batch process reads beside the context's only when many texts are to be read:
    // most come with the patch.
    const bool beside = ctx.unheld_texts({{ctx.base, paths.base}, {ctx.head, paths.head}}) >= kReadBesideFrom;
    auto diff = paths.base.size() + paths.head.size() < kReadBesideFrom
                    ? compare_at_once(ctx, tests.parsed, paths, readers, threads)
                    : compare_as_read(ctx, tests.parsed, readers, threads, many, beside);
    if (!diff) return std::move(diff).error();
    return test_facts(tests.unparsed, *diff, many);
  }

  /// A change with many test texts to read has every form of its parsers' patterns compiled
  /// while git computes the patch (the Unicode ones take tens of milliseconds); a change of
  /// thousands of files only the ASCII ones, for its memory.
  std::function<void()> prepare_change(const context::Context& ctx,
                                       const std::vector<changes::ListedBlob>& listed) const override {
    if (listed.empty()) return nullptr;
    const auto syntaxes = syntaxes_of(ctx);
    const auto& classifier = ctx.file_classifier();
    Readers readers{syntaxes, {}, {}, false};
    std::size_t texts = 0;
    for (const auto& b : listed) {
      const std::string path = vintrel_core::text::name_text(b.path);
      if (classifier.is_classified_test(path) && readers.read(path))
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

namespace test_change {

std::function<bool(std::string_view path)> reads_texts_at(const context::Context& ctx) {
  auto syntaxes = std::make_shared<const std::vector<tp::TestSyntax>>(syntaxes_of(ctx));
  using vintrel_core::classify::Classifier;
  // The built-in classifier, of a context built by hand, lives as long as the process.
  std::shared_ptr<const Classifier> classifier =
      ctx.classifier ? ctx.classifier
                     : std::shared_ptr<const Classifier>(&Classifier::builtin(), [](const Classifier*) {});
  return [syntaxes, classifier](std::string_view path) {
    return classifier->is_classified_test(path) && (tp::has_builtin_parser(path) || tp::syntax_for(path, *syntaxes));
  };
}

}  // namespace test_change

}  // namespace vintrel_facts::collectors
