#include "facts/collect/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/journal.hpp"
#include "core/records.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/facts_file.hpp"

namespace {

using namespace vintrel_facts;
using collect::build_context;
using collect::CollectorStatus;
using context::Context;
using context::ProviderMode;
using fact_build::AbsenceStatus;
using vintrel_core::error::Error;
using vintrel_core::json::Value;
using vintrel_core::model::CollectorConfig;
using vintrel_core::model::Config;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;

FactDraft fact(FactKind kind, std::string subject = "s") {
  return fact_build::builtin_fact(kind, std::move(subject), std::nullopt, Value::object(), std::nullopt, "a.txt",
                                  "fake");
}
FactDraft gap(std::string reason, AbsenceStatus st = AbsenceStatus::Unavailable) {
  return fact_build::unavailable_fact("zone", FactKind::Zone, std::move(reason), ".", st);
}

// What a step of a fake collector answers.
template <class T>
using Answer = vintrel_core::error::ErrorResult<T>;

// A collector whose answers the test chooses.
struct Fake : context::Collector {
  std::string n = "zone";
  FactKind k = FactKind::Zone;
  std::function<Answer<bool>()> on_detect = [] { return Answer<bool>(true); };
  std::function<Answer<context::Collected>(const std::vector<context::FileChange>&)> on_collect = [](const auto&) {
    return Answer<context::Collected>(context::Collected{{fact(FactKind::Zone)}, {}});
  };
  ProviderMode mode = ProviderMode::Replace;
  bool earlier = false;

  std::string_view name() const override { return n; }
  FactKind kind() const override { return k; }
  std::string_view undetected_reason() const override { return "no thing here"; }
  Answer<bool> detect(const Context&) const override { return on_detect(); }
  AbsenceStatus undetected_status(const Context&) const override { return AbsenceStatus::Pending; }
  Answer<context::Collected> collect(const Context&, const std::vector<context::FileChange>& files) const override {
    return on_collect(files);
  }
  ProviderMode provider_mode() const override { return mode; }
  bool needs_earlier_facts() const override { return earlier; }
  bool reads_texts = false;
  bool reads_changed_texts() const override { return reads_texts; }
  bool per_file = false;
  bool fact_per_file() const override { return per_file; }
};

Context& bare_context() {
  static Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  return ctx;
}

collect::RunOutput run_one(const Fake& c, const Context& ctx, bool parallel = true,
                           const collect::ProviderHooks& hooks = {}) {
  return collect::run_collectors({&c}, ctx, std::nullopt, parallel, std::nullopt, hooks);
}

std::vector<std::string> reasons(const collect::RunOutput& out) {
  std::vector<std::string> r;
  for (const auto& f : out.facts) {
    if (f.kind == FactKind::Unavailable) r.push_back(fact_build::reason_of(f));
  }
  return r;
}

TEST(Runner, StatusOfACollection) {
  struct Case {
    const char* what;
    std::vector<FactDraft> facts;
    std::optional<bool> ok;
    std::string status;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"one of two unavailable, ok absent", {fact(FactKind::Zone), gap("a")}, {}, "ok", {"a"}},
      {"one of two unavailable, ok false", {fact(FactKind::Zone), gap("a")}, false, "unavailable", {"a"}},
      {"all unavailable, ok absent", {gap("a"), gap("b")}, {}, "unavailable", {"a", "b"}},
      {"all unavailable, ok true", {gap("a")}, true, "ok", {"a"}},
      {"all not applicable",
       {gap("a", AbsenceStatus::NotApplicable), gap("b", AbsenceStatus::NotApplicable)},
       {},
       "not-detected",
       {"a", "b"}},
      {"not applicable and pending",
       {gap("a", AbsenceStatus::NotApplicable), gap("b", AbsenceStatus::Pending)},
       {},
       "unavailable",
       {"a", "b"}},
      {"no facts", {}, {}, "ok", {}},
  };
  for (const auto& c : cases) {
    Fake f;
    f.on_collect = [&](const auto&) { return Answer<context::Collected>(context::Collected{c.facts, c.ok}); };
    const auto out = run_one(f, bare_context());
    ASSERT_EQ(out.statuses.size(), 1u) << c.what;
    EXPECT_EQ(out.statuses[0], (CollectorStatus{"zone", {}, c.status, c.facts.size(), c.reasons})) << c.what;
    EXPECT_EQ(out.facts.size(), c.facts.size()) << c.what;
  }
}

TEST(Runner, GateDetectionAndFailures) {
  auto with_trusted = [](std::optional<bool> enabled, bool not_applicable) {
    auto ctx = std::make_unique<Context>(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
    Config c = Config::make_default();
    if (enabled) {
      CollectorConfig cc;
      cc.enabled = enabled;
      c.collectors = std::map<std::string, CollectorConfig>{{"zone", cc}};
    }
    if (not_applicable) c.not_applicable = std::vector<FactKind>{FactKind::Zone};
    ctx->trusted = c;
    return ctx;
  };
  const std::string na = "declared not applicable (notApplicable in .review/config.yml or an active profile)";
  struct Case {
    const char* what;
    std::unique_ptr<Context> ctx;
    std::function<void(Fake&)> setup;
    std::string status;
    std::vector<std::string> reasons;
    std::optional<std::string> absence;  // data status of the only fact, when unavailable
  };
  std::vector<Case> cases;
  cases.push_back({"disabled",
                   with_trusted(false, false),
                   [](Fake&) {},
                   "disabled",
                   {"disabled in .review/config.yml"},
                   "unavailable"});
  cases.push_back({"not applicable wins over disabled",
                   with_trusted(false, true),
                   [](Fake&) {},
                   "not-detected",
                   {na},
                   "not-applicable"});
  cases.push_back({"enabled wins over not applicable and skips detection",
                   with_trusted(true, true),
                   [](Fake& f) { f.on_detect = [] { return Answer<bool>(false); }; },
                   "ok",
                   {},
                   {}});
  cases.push_back({"detect error",
                   nullptr,
                   [](Fake& f) { f.on_detect = [] { return Answer<bool>(Error::tool("boom")); }; },
                   "unavailable",
                   {"detect failed: boom"},
                   "unavailable"});
  cases.push_back({"not detected",
                   nullptr,
                   [](Fake& f) { f.on_detect = [] { return Answer<bool>(false); }; },
                   "not-detected",
                   {"not detected: no thing here"},
                   "pending"});
  cases.push_back(
      {"collect error",
       nullptr,
       [](Fake& f) { f.on_collect = [](const auto&) { return Answer<context::Collected>(Error::tool("bad input")); }; },
       "unavailable",
       {"collector failed: bad input"},
       "unavailable"});
  for (auto& c : cases) {
    Fake f;
    c.setup(f);
    const Context& ctx = c.ctx ? *c.ctx : bare_context();
    const auto out = run_one(f, ctx);
    ASSERT_EQ(out.statuses.size(), 1u) << c.what;
    EXPECT_EQ(out.statuses[0].status, c.status) << c.what;
    EXPECT_EQ(out.statuses[0].reasons, c.reasons) << c.what;
    EXPECT_EQ(reasons(out), c.reasons) << c.what;
    ASSERT_EQ(out.facts.size(), 1u) << c.what;
    EXPECT_EQ(fact_build::data_status(out.facts[0]), c.absence) << c.what;
    EXPECT_EQ(out.origins, std::vector<std::string>{"zone"}) << c.what;
  }
}

TEST(Runner, FilesDeclarationMakesAnUndetectedCollectorRun) {
  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  CollectorConfig cc;
  cc.files = std::vector<std::string>{"shots/**/*.png", "[bad"};
  ctx.config.collectors = std::map<std::string, CollectorConfig>{{"zone", cc}};
  ctx.set_head_files({"src/a.ts", "shots/home/x.png"});
  Fake f;
  f.on_detect = [] { return Answer<bool>(false); };
  const auto out = run_one(f, ctx);
  ASSERT_EQ(out.statuses.size(), 1u);
  EXPECT_EQ(out.statuses[0].status, "ok");
  EXPECT_EQ(out.facts.at(0).kind, FactKind::Zone);
}

// Collectors that end at once, more of them than the threads that run them: each thread starts
// the next one only once it has taken a collector, and the run waits for every thread started,
// however soon the others have taken all of them (a thread left running at the end ends the
// process: "terminate called without an active exception").
TEST(Runner, CollectorsThatEndAtOnceAreEachRunOnceAndEveryThreadIsWaitedFor) {
  std::vector<Fake> fakes(12);
  std::vector<const context::Collector*> all;
  std::atomic<int> ran{0};
  for (auto& f : fakes) {
    f.on_collect = [&ran](const auto&) {
      ++ran;
      return Answer<context::Collected>(context::Collected{{fact(FactKind::Zone)}, {}});
    };
    all.push_back(&f);
  }
  for (int round = 0; round < 300; ++round) {
    ran = 0;
    const auto out = collect::run_collectors(all, bare_context(), std::nullopt, true, std::nullopt, {});
    ASSERT_EQ(out.facts.size(), fakes.size()) << "round " << round;
    ASSERT_EQ(ran.load(), static_cast<int>(fakes.size())) << "round " << round << ": a collector ran twice or never";
  }
}

TEST(Runner, ACollectorThatThrowsIsContainedOnThreadsAndInSequence) {
  vintrel_test::TempDir dir;
  for (bool parallel : {true, false}) {
    const auto run_dir = dir.path() / (parallel ? "p" : "s");
    Fake bad, good;
    bad.n = "move";
    bad.k = FactKind::Move;
    bad.on_collect = [](const auto&) -> Answer<context::Collected> { throw std::runtime_error("defect"); };
    const auto out = collect::run_collectors({&bad, &good}, bare_context(), std::nullopt, parallel, run_dir, {});
    ASSERT_EQ(out.facts.size(), 2u);
    EXPECT_EQ(fact_build::reason_of(out.facts[0]), "collector failed: it panicked");
    EXPECT_EQ(out.facts[0].subject, "move");
    EXPECT_EQ(out.facts[1].kind, FactKind::Zone);
    ASSERT_EQ(out.statuses.size(), 1u);  // the failed collector has no status
    EXPECT_EQ(out.statuses[0].name, "zone");

    auto lines = vintrel_core::journal::read_jsonl(run_dir / "events.jsonl");
    ASSERT_TRUE(lines.ok());
    int starts = 0;
    std::vector<std::string> done;
    for (const auto& l : lines.value()) {
      if (l.value["kind"] == "collector.start") ++starts;
      if (l.value["kind"] == "collector.done") done.push_back(l.value["collector"]);
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(done, std::vector<std::string>{"zone"});
  }
}

TEST(Runner, EachCollectorIsToldStartedBeforeItRunsAndEndedOnce) {
  // More collectors than threads: the first of each thread is told started ahead, the others
  // as they are taken; in sequence each tells its own. Each collector, as it detects, finds
  // its start in the journal already.
  vintrel_test::TempDir dir;
  constexpr int kCollectors = 20;
  for (bool parallel : {true, false}) {
    const auto run_dir = dir.path() / (parallel ? "p" : "s");
    const auto events = run_dir / "events.jsonl";
    std::vector<Fake> fakes(kCollectors);
    std::vector<const context::Collector*> all;
    std::mutex mutex;
    std::vector<std::string> unseen;  // collectors that ran before their start was told
    for (int i = 0; i < kCollectors; ++i) {
      fakes[i].n = "c" + std::to_string(i);
      fakes[i].on_detect = [&, name = fakes[i].n] {
        bool told = false;
        if (auto lines = vintrel_core::journal::read_jsonl(events); lines.ok())
          for (const auto& l : lines.value())
            told = told || (l.value["kind"] == "collector.start" && l.value["collector"] == name);
        if (!told) {
          const std::lock_guard lock(mutex);
          unseen.push_back(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Answer<bool>(true);
      };
      all.push_back(&fakes[i]);
    }
    (void)collect::run_collectors(all, bare_context(), std::nullopt, parallel, run_dir, {});
    EXPECT_TRUE(unseen.empty()) << unseen.size() << " collector(s) ran before their start event, the first "
                                << (unseen.empty() ? "" : unseen.front());
    auto lines = vintrel_core::journal::read_jsonl(events);
    ASSERT_TRUE(lines.ok());
    std::map<std::string, std::pair<int, int>> told;  // starts and ends by collector
    std::map<std::string, std::size_t> started_at;
    for (std::size_t n = 0; n < lines.value().size(); ++n) {
      const auto& l = lines.value()[n];
      ASSERT_FALSE(l.error) << *l.error;
      const std::string name = l.value["collector"];
      if (l.value["kind"] == "collector.start") {
        ++told[name].first;
        started_at[name] = n;
      } else {
        ASSERT_EQ(l.value["kind"], "collector.done");
        ++told[name].second;
        EXPECT_LT(started_at.at(name), n) << name << " ended before it started";
        EXPECT_GE(l.value["durationMs"].get<int>(), 1) << name;
      }
    }
    ASSERT_EQ(told.size(), static_cast<std::size_t>(kCollectors));
    for (const auto& [name, counts] : told) {
      EXPECT_EQ(counts.first, 1) << name << " told started " << counts.first << " times";
      EXPECT_EQ(counts.second, 1) << name << " told ended " << counts.second << " times";
    }
  }
}

TEST(Runner, SelectionOrderAndEarlierFacts) {
  Fake move, zone, visual;
  move.n = "move";
  move.k = FactKind::Move;
  move.on_collect = [](const auto&) {
    return Answer<context::Collected>(context::Collected{{fact(FactKind::Move)}, {}});
  };
  visual.n = "visual";
  visual.k = FactKind::Visual;
  visual.earlier = true;
  visual.on_detect = [] { return Answer<bool>(false); };
  const std::vector<const context::Collector*> all = {&move, &zone, &visual};

  auto out = collect::run_collectors(all, bare_context(), std::vector<std::string>{"zone", "move", "zone"}, true,
                                     std::nullopt, {});
  ASSERT_EQ(out.statuses.size(), 2u);
  EXPECT_EQ(out.statuses[0].name, "move");
  EXPECT_EQ(out.statuses[1].name, "zone");
  EXPECT_EQ(out.facts[0].kind, FactKind::Move);
  EXPECT_TRUE(
      collect::run_collectors(all, bare_context(), std::vector<std::string>{}, true, std::nullopt, {}).facts.empty());

  // The collector that reads earlier facts runs last and its providers see the others' facts.
  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  ctx.trusted = Config::make_default();
  collect::ProviderHooks hooks;
  std::size_t seen = 99;
  hooks.specs = [](const Config* c, std::string_view name) {
    std::vector<collect::ProviderSpec> specs;
    if (c && name == "visual") specs.push_back({"web", {}});
    return specs;
  };
  hooks.run = [&](std::string_view, FactKind, const collect::ProviderSpec&, const Context&,
                  const std::vector<FactDraft>& earlier) {
    seen = earlier.size();
    return std::vector<FactDraft>{fact(FactKind::Visual)};
  };
  out = collect::run_collectors(all, ctx, std::nullopt, true, std::nullopt, hooks);
  EXPECT_EQ(seen, 2u);
  ASSERT_EQ(out.statuses.size(), 3u);
  EXPECT_EQ(out.statuses[2], (CollectorStatus{"visual", "web", "ok", 1, {}}));
}

TEST(Runner, ProvidersReplaceOrAccompanyTheBuiltInCollection) {
  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  ctx.trusted = Config::make_default();
  ctx.changes.resize(2);
  ctx.changes[0].path = "schema/a.graphql";
  ctx.changes[1].path = "src/b.ts";
  collect::ProviderHooks hooks;
  hooks.specs = [](const Config* c, std::string_view) {
    std::vector<collect::ProviderSpec> specs;
    if (!c) return specs;
    CollectorConfig cc;
    cc.files = std::vector<std::string>{"schema/**"};
    specs.push_back({".review/config.yml", cc});
    return specs;
  };
  hooks.run = [](std::string_view, FactKind, const collect::ProviderSpec&, const Context&,
                 const std::vector<FactDraft>&) {
    return std::vector<FactDraft>{fact(FactKind::Zone, "from provider")};
  };
  std::vector<std::string> seen_paths;
  Fake f;
  f.on_collect = [&](const std::vector<context::FileChange>& files) {
    for (const auto& fc : files) seen_paths.push_back(fc.path);
    return Answer<context::Collected>(context::Collected{{fact(FactKind::Zone, "built in")}, {}});
  };

  auto out = run_one(f, ctx, true, hooks);  // Replace: the built-in collection does not run
  ASSERT_EQ(out.facts.size(), 1u);
  EXPECT_EQ(out.facts[0].subject, "from provider");
  EXPECT_TRUE(seen_paths.empty());
  EXPECT_EQ(out.statuses.at(0), (CollectorStatus{"zone", {}, "ok", 1, {}}));

  f.mode = ProviderMode::Alongside;  // both run; the provider's files are left to it
  out = run_one(f, ctx, true, hooks);
  ASSERT_EQ(out.facts.size(), 2u);
  EXPECT_EQ(out.facts[1].subject, "built in");
  EXPECT_EQ(seen_paths, std::vector<std::string>{"src/b.ts"});
  EXPECT_EQ(out.statuses.at(0), (CollectorStatus{"zone", {}, "ok", 2, {}}));

  // Without a judging configuration, providers of the working one are reported, not run, and
  // the built-in collection runs all the same: the change does not choose what it is judged by.
  Context no_base(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  hooks.specs = [](const Config* c, std::string_view) {
    std::vector<collect::ProviderSpec> specs;
    if (c) specs.push_back({".review/config.yml", {}});
    return specs;
  };
  f.mode = ProviderMode::Replace;
  out = run_one(f, no_base, true, hooks);
  const std::string why =
      "collectors.zone not run: no valid .review/config.yml at base, providers are read from base "
      "(it applies after merge)";
  EXPECT_EQ(reasons(out), std::vector<std::string>{why});
  ASSERT_EQ(out.facts.size(), 2u);
  EXPECT_EQ(out.facts[1].subject, "built in") << "a provider of the working configuration replaced the collector";
  EXPECT_EQ(out.statuses, (std::vector<CollectorStatus>{{"zone", {}, "ok", 2, {why}}}));
}

TEST(Statuses, MergeAndBest) {
  const auto merged = collect::merge_statuses(
      {{"zone", {}, "unavailable", 1, {"a"}}, {"zone", "web", "ok", 2, {}}, {"zone", {}, "ok", 3, {"a", "b"}}});
  EXPECT_EQ(merged, (std::vector<CollectorStatus>{{"zone", {}, "ok", 4, {"a", "b"}}, {"zone", "web", "ok", 2, {}}}));
  EXPECT_EQ(collect::best_status(
                {{"x", {}, "disabled", 1, {}}, {"x", {}, "unavailable", 1, {}}, {"x", {}, "not-detected", 1, {}}}),
            "unavailable");
  EXPECT_EQ(collect::best_status({}), "ok");
  // The JSON form, and its reading back.
  const std::vector<std::pair<CollectorStatus, std::string>> forms = {
      {{"zone", {}, "disabled", 1, {"d"}}, R"({"name":"zone","status":"disabled","facts":1,"reasons":["d"]})"},
      {{"zone", "p", "ok", 0, {}}, R"({"name":"zone","provider":"p","status":"ok","facts":0,"reasons":[]})"},
  };
  for (const auto& [status, text] : forms) {
    EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(status)), text);
    auto back = vintrel_core::records::read<CollectorStatus>(vintrel_test::parse_json(text));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, status);
  }
}

// The texts of the changed files are held for the collectors that read them, and dropped once
// the last of them has ended, before the facts of the others are made.
TEST(Runner, ChangedTextsStayUntilTheLastCollectorThatReadsThemEnds) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "one\n");
  const auto base = repo.commit("a");
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "new\n");
  const auto head = repo.commit("b");
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "on threads" : "in sequence");
    auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, collect::CollectOptions{});
    ASSERT_TRUE(ctx.ok()) << ctx.error().text();
    const Context& c = *ctx.value();
    // Two readers among collectors that do not read them, one of them after the others.
    std::atomic<int> saw_texts{0};
    const auto reading = [&](const auto&) {
      const auto& head_texts = c.head_contents();
      const auto& base_texts = c.base_contents();
      if (head_texts.ok() && head_texts.value().at("a.txt") == "two\n" && base_texts.ok() &&
          base_texts.value().at("a.txt") == "one\n")
        ++saw_texts;
      return Answer<context::Collected>(context::Collected{{fact(FactKind::Marker)}, {}});
    };
    Fake first, other, last, plain;
    first.n = "marker";
    first.reads_texts = true;
    first.on_collect = reading;
    last.n = "data-schema";
    last.reads_texts = true;
    last.earlier = true;
    last.on_collect = reading;
    other.n = "move";
    plain.n = "metric";
    // The owner lets the texts go when the runner tells it.
    collect::ProviderHooks hooks;
    hooks.texts_read = [&ctx] { ctx.value()->release_texts(); };
    const auto out =
        collect::run_collectors({&first, &other, &last, &plain}, c, std::nullopt, parallel, std::nullopt, hooks);
    EXPECT_EQ(out.facts.size(), 4u);
    EXPECT_EQ(saw_texts.load(), 2) << "a collector that reads the texts did not find them";
    ASSERT_FALSE(c.head_contents().ok()) << "the head texts are still held after the run";
    EXPECT_EQ(c.head_contents().error(), "the texts of the changed files were released");
    EXPECT_FALSE(c.base_contents().ok()) << "the base texts are still held after the run";
  }
}

// Of a change collected for its memory, a collector that gives a fact per file and reads no
// text starts, beside the others, once the texts are dropped: its facts never stand beside
// them. One whose readers run after the others does not wait for them, nor does one of a
// smaller change.
TEST(Runner, FactPerFileCollectorsOfALargeChangeStartOnceTheTextsAreDropped) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "one\n");
  const auto base = repo.commit("a");
  repo.write("a.txt", "two\n");
  const auto head = repo.commit("b");
  struct Case {
    const char* what;
    const char* reader;  // its place among the collectors that take longest, or none
    bool reader_after;   // the reader needs the earlier facts
    bool many;           // the change has as many files as a change collected for its memory
    bool released;       // whether the per-file collector finds the texts released
  };
  const Case cases[] = {
      {"a reader that goes first", "data-schema", false, true, true},
      {"a reader that goes after it by its place", "metric", false, true, true},
      {"a reader that runs after the others", "data-schema", true, true, false},
      {"a change of fewer files", "data-schema", false, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, collect::CollectOptions{});
    ASSERT_TRUE(ctx.ok()) << ctx.error().text();
    if (k.many) {
      // The collectors here read no record: the change only has to count that many.
      auto& changes = ctx.value()->changes;
      ASSERT_EQ(changes.size(), 1u);
      for (std::size_t i = 1; i < vintrel_core::tuning::kLargeChange; ++i) {
        changes.push_back(changes.front());
        changes.back().path = "more/" + std::to_string(i) + ".txt";
      }
    }
    const Context& c = *ctx.value();
    std::atomic<bool> started{false};
    std::atomic<int> found_released{-1};
    Fake reader, per_file;
    reader.n = k.reader;
    reader.reads_texts = true;
    reader.earlier = k.reader_after;
    reader.on_collect = [&](const auto&) {
      // Long enough for the other one to start, were it not held back (it is never held back
      // in a smaller change: the wait ends as soon as it has started).
      const int tries = k.many ? 60 : 2000;
      for (int i = 0; i < tries && !started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)c.head_contents();
      return Answer<context::Collected>(context::Collected{{fact(FactKind::Marker)}, {}});
    };
    per_file.n = "zone";
    per_file.per_file = true;
    per_file.on_collect = [&](const auto&) {
      started = true;
      const auto& texts = c.head_contents();
      found_released = !texts.ok() && texts.error() == "the texts of the changed files were released";
      return Answer<context::Collected>(context::Collected{{fact(FactKind::Zone)}, {}});
    };
    collect::ProviderHooks hooks;
    hooks.texts_read = [&ctx] { ctx.value()->release_texts(); };
    const auto out = collect::run_collectors({&per_file, &reader}, c, std::nullopt, true, std::nullopt, hooks);
    EXPECT_EQ(out.facts.size(), 2u);
    EXPECT_EQ(found_released.load(), k.released ? 1 : 0)
        << (k.released ? "the per-file collector ran beside the texts"
                       : "the per-file collector waited for the reader");
  }
}

// The collectors of a fact per file make each fact ahead as they make it, on threads or in
// sequence: every fact keeps its place, the made texts are those of the whole drafts, and the
// drafts given up keep their kind.
TEST(Runner, FactsMadeAheadAsTheyAreMadeKeepTheirPlaces) {
  vintrel_test::TempRepo repo;
  // Enough changed files for the facts to be made in several pieces at once.
  for (int i = 0; i < 800; ++i) repo.write("src/f" + std::to_string(i) + ".ts", "export const a = 1;\n");
  const auto base = repo.commit("a");
  for (int i = 0; i < 800; ++i)
    if (i % 4 != 0) repo.write("src/f" + std::to_string(i) + ".ts", "export const a = 2;\n");
  repo.remove("src/f1.ts");
  repo.write("src/new.ts", "// @generated\nexport const n = 1;\n");
  const auto head = repo.commit("b");
  std::vector<const context::Collector*> chosen = {collectors::find("diff-composition"), collectors::find("zone")};
  ASSERT_TRUE(chosen[0] && chosen[1]);
  Fake between;
  between.n = "metric";
  between.on_collect = [](const auto&) {
    return Answer<context::Collected>(
        context::Collected{{fact(FactKind::Metric, "m1"), fact(FactKind::Metric, "m2")}, {}});
  };
  chosen.insert(chosen.begin() + 1, &between);
  const auto context = [&] {
    auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, collect::CollectOptions{});
    if (!ctx.ok()) throw std::runtime_error(ctx.error().text());
    return std::move(ctx).value();
  };
  const auto whole = collect::run_collectors(chosen, *context(), std::nullopt, false, std::nullopt, {});
  ASSERT_EQ(whole.facts.size(), 2u * 601 + 2);
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "on threads" : "in sequence");
    collect::ProviderHooks hooks;
    hooks.make_ahead = [](const FactDraft& draft) { return facts_file::make_ahead(draft); };
    hooks.drop_made = [](const FactDraft&) { return true; };
    const auto out = collect::run_collectors(chosen, *context(), std::nullopt, parallel, std::nullopt, hooks);
    ASSERT_EQ(out.facts.size(), whole.facts.size());
    ASSERT_EQ(out.made.size(), out.facts.size());
    for (std::size_t i = 0; i < out.facts.size(); ++i) {
      EXPECT_EQ(out.facts[i].kind, whole.facts[i].kind) << i;
      EXPECT_EQ(out.origins[i], whole.origins[i]) << i;
      const bool per_file = out.origins[i] != "metric";
      if (!per_file && !parallel) continue;  // the others are made with the file
      ASSERT_TRUE(out.made[i]) << "fact " << i << " of " << out.origins[i] << " was not made ahead";
      const auto expected = facts_file::make_ahead(whole.facts[i]);
      ASSERT_TRUE(expected);
      EXPECT_EQ(out.made[i]->text, expected->text) << "fact " << i << " of " << out.origins[i];
      EXPECT_TRUE(out.facts[i].subject.empty()) << "fact " << i << " kept its draft";
    }
  }
}

}  // namespace

namespace {

// A draft that holds only its kind.
FactDraft shell(FactKind k) {
  FactDraft d;
  d.kind = k;
  return d;
}

// `f` as the metric collector, giving `count` facts.
void as_metric(Fake& f, int count) {
  f.n = "metric";
  f.k = FactKind::Metric;
  f.on_collect = [count](const auto&) {
    context::Collected c;
    for (int i = 0; i < count; ++i) c.facts.push_back(fact(FactKind::Metric, "n" + std::to_string(i)));
    return Answer<context::Collected>(std::move(c));
  };
}

// `f` as the visual collector, which reads the earlier facts and is not detected.
void as_hidden_visual(Fake& f) {
  f.n = "visual";
  f.k = FactKind::Visual;
  f.earlier = true;
  f.on_detect = [] { return Answer<bool>(false); };
}

// Drafts that hold only their kind (their texts made ahead) stand beside whole ones in every
// collector's list, given by the collector or given up to `drop_made`: each comes out at its
// place, as it went in, with its origin, and the collector that reads the earlier facts sees
// them so.
TEST(Runner, DraftsOfOnlyTheirKindKeepTheirPlacesBesideWholeOnes) {
  Fake zone, move, metric, visual;
  zone.on_collect = [&](const auto&) {
    return Answer<context::Collected>(
        context::Collected{{fact(FactKind::Zone, "z0"), shell(FactKind::Zone), fact(FactKind::Zone, "z2"),
                            shell(FactKind::Zone), shell(FactKind::Zone)},
                           {}});
  };
  move.n = "move";
  move.k = FactKind::Move;
  move.on_collect = [&](const auto&) {
    return Answer<context::Collected>(context::Collected{{shell(FactKind::Move), fact(FactKind::Move, "m1")}, {}});
  };
  as_metric(metric, 6);
  as_hidden_visual(visual);
  // Only kinds beside whole drafts, and a list of only kinds, and one without any.
  const std::vector<const context::Collector*> all = {&zone, &move, &metric, &visual};

  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  ctx.trusted = Config::make_default();
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "on threads" : "in sequence");
    collect::ProviderHooks hooks;
    hooks.specs = [](const Config* c, std::string_view name) {
      std::vector<collect::ProviderSpec> specs;
      if (c && name == "visual") specs.push_back({"web", {}});
      return specs;
    };
    std::vector<FactDraft> seen;
    hooks.run = [&](std::string_view, FactKind, const collect::ProviderSpec&, const Context&,
                    const std::vector<FactDraft>& earlier) {
      seen = earlier;
      return std::vector<FactDraft>{fact(FactKind::Visual, "v")};
    };
    hooks.make_ahead = [](const FactDraft& draft) { return facts_file::make_ahead(draft); };
    // The metrics of odd number give up their drafts once made ahead (on threads the runner
    // makes them).
    hooks.drop_made = [](const FactDraft& d) {
      return d.kind == FactKind::Metric && (d.subject.back() - '0') % 2 == 1;
    };
    const auto out = collect::run_collectors(all, ctx, std::nullopt, parallel, std::nullopt, hooks);

    std::vector<FactDraft> expected;
    std::vector<std::string> origins;
    for (const auto* c : {&zone, &move, &metric}) {
      auto given = c->on_collect({}).value().facts;
      for (auto& f : given) {
        if (parallel && hooks.drop_made(f)) f = shell(f.kind);
        expected.push_back(std::move(f));
        origins.push_back(std::string(c->name()));
      }
    }
    EXPECT_EQ(seen, expected) << "the earlier facts the last collector saw are not those of the others in place";
    expected.push_back(fact(FactKind::Visual, "v"));
    origins.push_back("visual");
    ASSERT_EQ(out.facts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(out.facts[i], expected[i])
          << "fact " << i << " (" << origins[i] << ") is not the draft given at its place";
    }
    EXPECT_EQ(out.origins, origins);
    EXPECT_LE(out.made.size(), out.facts.size()) << "what was made ahead lost its places";
    for (std::size_t i = 0; i < out.made.size(); ++i) {
      if (out.origins[i] != "metric") continue;
      ASSERT_TRUE(out.made[i]) << "metric " << i << " was not made ahead";
      EXPECT_EQ(out.made[i]->text, facts_file::make_ahead(fact(FactKind::Metric, "n" + std::to_string(i - 7)))->text);
    }
    EXPECT_EQ(parallel, !out.made.empty()) << "only the runner's threads make facts ahead for these collectors";
  }
}

}  // namespace

namespace {

// With the kinds kept apart, the list of places and the whole drafts give back, fact for fact,
// the list the runner gives without, with the same origins and texts made ahead; the provider
// that reads the earlier facts still sees every one of them, and no draft of only its kind is
// kept in the list.
TEST(Runner, KindsKeptApartGiveBackTheWholeList) {
  Fake zone, empty, metric, visual;
  zone.on_collect = [&](const auto&) {
    return Answer<context::Collected>(context::Collected{
        {shell(FactKind::Zone), fact(FactKind::Zone, "z1"), shell(FactKind::Zone), fact(FactKind::Zone, "z3")}, {}});
  };
  // A collector that gives nothing has no origin of its own.
  empty.n = "move";
  empty.k = FactKind::Move;
  empty.on_collect = [](const auto&) { return Answer<context::Collected>(context::Collected{}); };
  as_metric(metric, 5);
  as_hidden_visual(visual);
  const std::vector<const context::Collector*> all = {&zone, &empty, &metric, &visual};

  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  ctx.trusted = Config::make_default();
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "on threads" : "in sequence");
    const auto run = [&](bool apart, std::vector<FactDraft>& seen) {
      collect::ProviderHooks hooks;
      hooks.specs = [](const Config* c, std::string_view name) {
        std::vector<collect::ProviderSpec> specs;
        if (c && name == "visual") specs.push_back({"web", {}});
        return specs;
      };
      hooks.run = [&seen](std::string_view, FactKind, const collect::ProviderSpec&, const Context&,
                          const std::vector<FactDraft>& earlier) {
        seen = earlier;
        return std::vector<FactDraft>{fact(FactKind::Visual, "v")};
      };
      hooks.make_ahead = [](const FactDraft& draft) { return facts_file::make_ahead(draft); };
      hooks.drop_made = [](const FactDraft& d) { return d.kind == FactKind::Metric && d.subject != "n2"; };
      hooks.kinds_apart = apart;
      return collect::run_collectors(all, ctx, std::nullopt, parallel, std::nullopt, hooks);
    };
    std::vector<FactDraft> seen_whole, seen_apart;
    const auto whole = run(false, seen_whole);
    auto apart = run(true, seen_apart);
    ASSERT_TRUE(whole.placed.empty()) << "places were kept without being asked for";
    ASSERT_EQ(apart.placed.size(), whole.facts.size()) << "a fact lost its place";
    EXPECT_EQ(apart.size(), whole.facts.size());
    EXPECT_TRUE(apart.origins.empty()) << "the origins were kept one per fact";
    EXPECT_EQ(seen_apart, seen_whole) << "the provider that reads the earlier facts saw another list";
    std::vector<FactKind> kinds;
    for (const auto& f : whole.facts) kinds.push_back(f.kind);
    EXPECT_EQ(apart.kinds(), kinds);
    for (const auto& f : apart.facts) EXPECT_NE(f, shell(f.kind)) << "a draft of only its kind was kept";
    ASSERT_EQ(apart.made.size(), whole.made.size());
    for (std::size_t i = 0; i < whole.made.size(); ++i) {
      ASSERT_EQ(apart.made[i].has_value(), whole.made[i].has_value()) << "fact " << i;
      if (whole.made[i]) {
        EXPECT_EQ(apart.made[i]->text, whole.made[i]->text) << "fact " << i;
      }
    }
    apart.expand();
    EXPECT_TRUE(apart.placed.empty());
    EXPECT_TRUE(apart.origin_ends.empty());
    EXPECT_EQ(apart.facts, whole.facts) << "the list given back is not the runner's list";
    EXPECT_EQ(apart.origins, whole.origins) << "the origins given back are not the runner's";
    EXPECT_EQ(apart.kinds(), kinds);
  }
}

}  // namespace
