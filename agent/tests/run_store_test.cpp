// The run store: the tools' exact answers on a run that has nothing yet, the cached view and
// its fingerprint, the ids a section may cite, and the run-folder writes.
#include "agent/mcp/store/run_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/tests/review_run.hpp"
#include "core/journal.hpp"
#include "core/text.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_core::json::to_compact;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// Goes through the record writer and then the compact form, so one string comparison covers the
// members, their order and their values.
std::string compact(const auto& record) { return to_compact(vintrel_core::records::write(record)); }

// The hint that a refused section name carries, compared as exact text. It is longer than the
// `not_written` list checked further down, which has no `files`, `graphs` or `blindSpots`.
const char* kWritable =
    "writable sections: title, brief, criteria, changes, subjects, files, evidence, behaviors, axes, traces, screens, "
    "graphs, entityDiffs, matrices, blindSpots, views, annotations, notes, domains, doors, boxes";

// The three constructor paths are the same empty folder, so a stray write through one of them
// shows up in the `is_empty` check. Steps that must write nothing come first; `progress`, which
// does write, comes after that check.
TEST(RunStoreOnAnEmptyRun, EachToolGivesItsOwnAnswer) {
  TempDir dir;
  RunStore s(dir.path(), dir.path(), dir.path());

  // Missing facts are an ordinary answer with a note, whereas a missing view, just below, is an
  // error.
  auto facts = s.facts({});
  ASSERT_TRUE(facts);
  EXPECT_EQ(
      compact(facts.value()),
      R"({"total":0,"offset":0,"facts":[],"note":"facts.json is missing for this run: no computed fact is available, cite none"})");

  auto view = s.view_get({});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "skeleton.json is missing for this run: there is no view yet");

  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"metrics", "`metrics` is computed by vintrel and read-only to agents"},
           {"  wat  ", "unknown section `wat`"}}) {
    // A section name that cannot be written is a refusal, not a failure: the result holds a value
    // whose `accepted` is false. The padded `  wat  ` comes back as `wat` in the path, the message
    // and the section.
    auto put = s.put_section({name, Value::array()});
    ASSERT_TRUE(put);
    const std::string trimmed(vintrel_core::text::trim(name));
    EXPECT_FALSE(put.value().accepted);
    ASSERT_EQ(put.value().errors.size(), 1u);
    EXPECT_EQ(put.value().errors[0],
              (Value{{"path", "/" + trimmed}, {"message", message}, {"hint", kWritable}, {"rule", "SECTION"}}));
    // A refused name leaves both optional members unset, which is different from an empty warning
    // list or a count of zero.
    EXPECT_FALSE(put.value().warnings);
    EXPECT_FALSE(put.value().items);
    EXPECT_EQ(put.value().section, trimmed);
  }

  auto checked = s.validate();
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked.value().notes,
            std::vector<std::string>{
                "skeleton.json (the computed skeleton) is missing: sections were checked against an empty view"});
  // Sections come in the same order as in `kWritable`, not alphabetically, so a section added to
  // the writable list may have to be added here at the same place.
  EXPECT_EQ(checked.value().not_written,
            (std::vector<std::string>{"title", "brief", "criteria", "changes", "subjects", "evidence", "behaviors",
                                      "axes", "traces", "screens", "entityDiffs", "matrices", "views", "annotations",
                                      "notes", "domains", "doors", "boxes"}));
  EXPECT_TRUE(checked.value().written.empty());

  // Two spaces count as an empty summary, and the refusal comes before `agent.json` is created.
  auto finished = s.finish({"  ", false});
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "summary must not be empty");
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.json"));

  AnswerArgs bad_id;
  bad_id.thread_id = "q-1";
  auto answered = s.answer(bad_id);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered.value().accepted);
  // Only the first error is pinned. The other answer fields keep their defaults and may add errors
  // of their own after it.
  ASSERT_FALSE(answered.value().errors.empty());
  EXPECT_EQ(answered.value().errors[0]["rule"], "R160");
  EXPECT_EQ(answered.value().errors[0]["path"], "/threadId");
  EXPECT_EQ(answered.value().errors[0]["message"], "`q-1` is not a thread id");

  // Nothing of the refusals above reached the run folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A total that is not given is written as an explicit null. The `contains` check tells that null
  // apart from a member left out.
  auto progressed = s.progress({"reading", 3, std::nullopt});
  ASSERT_TRUE(progressed);
  EXPECT_EQ(compact(progressed.value()), R"({"ok":true})");
  auto events = vintrel_core::journal::read_jsonl(dir / "events.jsonl");
  ASSERT_TRUE(events);
  ASSERT_EQ(events.value().size(), 1u);
  const Value& e = events.value()[0].value;
  EXPECT_EQ(e["kind"], "progress");
  EXPECT_EQ(e["done"], 3);
  ASSERT_TRUE(e.contains("total"));
  EXPECT_TRUE(e["total"].is_null());
}

TEST(RunStoreOnAnEmptyRun, ASectionIsWrittenWithoutAViewToRebuild) {
  TempDir dir;
  RunStore s(dir.path(), dir.path(), dir.path());
  // The padded name is trimmed before it becomes a file name, so the text lands in
  // `sections/title.json`.
  auto put = s.put_section({" title ", Value("Le titre")});
  ASSERT_TRUE(put) << put.error();
  EXPECT_TRUE(put.value().accepted) << to_compact(Value(put.value().errors));
  EXPECT_FALSE(put.value().items);
  EXPECT_EQ(read_file(dir / "sections" / "title.json"), "\"Le titre\"\n");
  auto events = vintrel_core::journal::read_jsonl(dir / "events.jsonl");
  ASSERT_TRUE(events);
  const Value& e = events.value().back().value;
  EXPECT_EQ(e["kind"], "section");
  EXPECT_EQ(e["section"], "title");
  EXPECT_TRUE(e["items"].is_null());
  // The compact JSON is counted without its final newline: `Le titre` has 8 bytes and its two
  // quotes make 10, while the file itself holds 11.
  EXPECT_EQ(e["bytes"], 10);
  // With neither a skeleton nor a view in the folder there is nothing to assemble, yet the section
  // is kept and `validate` lists it as written.
  EXPECT_EQ(e["viewRebuilt"], false);
  EXPECT_FALSE(std::filesystem::exists(dir / "view.json"));
  auto checked = s.validate();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked.value().written, std::vector<std::string>{"title"});
  EXPECT_EQ(checked.value().not_written.front(), "brief");
}

TEST(RunStoreOnAnEmptyRun, SectionSizeLimitIsOneMillionBytes) {
  TempDir dir;
  RunStore s(dir.path(), dir.path(), dir.path());
  // Measures the serialised section, not the string: the two quotes take 2 bytes, hence `bytes -
  // 2` letters. Only the size error is returned, and null when there is none, so that other
  // complaints about such a long title do not disturb the result.
  auto size_error = [&](std::size_t bytes) {
    auto put = s.put_section({"title", Value(std::string(bytes - 2, 'x'))});
    EXPECT_TRUE(put);
    for (const auto& e : put.value().errors)
      if (e["message"].get<std::string>().rfind("section too large", 0) == 0) return e;
    return Value();
  };
  // The limit is inclusive: 999,998 letters and two quotes make exactly 1,000,000 bytes and raise
  // no size error, and one more letter does.
  EXPECT_TRUE(size_error(1'000'000).is_null());
  const Value over = size_error(1'000'001);
  EXPECT_EQ(over, (Value{{"path", "/title"},
                         {"message", "section too large (1000001 bytes, max 1000000)"},
                         {"hint", "keep the essential items; long outputs belong in executions, not in the view"}}));
}

TEST(RunStoreCache, TheViewIsAssembledAgainOnlyWhenACoveredFileChanges) {
  testing::ReviewRun run;
  auto s = run.store();
  // No view yet is a success holding a null pointer, so callers have to check both the result and
  // the pointer.
  auto none = s->cached_view();
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), nullptr);
  run.write_skeleton();
  auto first = s->cached_view();
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first.value(), nullptr);
  // Views are compared by pointer: the same pointer means the cache answered. The earlier results
  // stay in local variables, so a new assembly cannot reuse their address and pass for a hit.
  auto again = s->cached_view();
  EXPECT_EQ(first.value(), again.value());
  // With a skeleton, view.json alone does not count.
  write_file(run.run() / "view.json", "{}");
  EXPECT_EQ(s->cached_view().value(), first.value());
  // A lone newline holds no thread, but the cache goes by the state of the files and not by what
  // they bring to the view.
  write_file(run.run() / "threads.jsonl", "\n");
  auto after_threads = s->cached_view();
  EXPECT_NE(after_threads.value(), first.value());
  // A record without a base or a head adds no execution to the view, and still it forces a new
  // assembly.
  write_file(run.run() / "executions" / "X-1.json", "{}");
  EXPECT_NE(s->cached_view().value(), after_threads.value());
  // A view handed out stays whole while the cache moves on.
  EXPECT_TRUE(first.value()->document().is_object());
  s->invalidate_view();
  EXPECT_NE(s->cached_view().value(), first.value());
}

TEST(RunStoreCache, WithoutASkeletonViewJsonCounts) {
  TempDir dir;
  write_file(dir / "view.json", to_compact(vintrel_view::skeleton::build({})));
  RunStore s(dir.path(), dir.path(), dir.path());
  auto first = s.cached_view();
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first.value(), nullptr);
  // The added space leaves the JSON value as it was and changes only the file, which is enough to
  // drop the cached view.
  write_file(dir / "view.json", to_compact(vintrel_view::skeleton::build({})) + " ");
  EXPECT_NE(s.cached_view().value(), first.value());
}

TEST(RunStoreCache, ValidateIsComputedOncePerCachedView) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  auto a = s->validate();
  ASSERT_TRUE(a) << a.error();
  auto view = s->cached_view().value();
  // `validate` leaves its result on the cached view. The second call gives the same answer and the
  // view stays the same object, so keeping the result does not count as a change.
  ASSERT_TRUE(view->validation());
  auto b = s->validate();
  EXPECT_EQ(compact(a.value()), compact(b.value()));
  EXPECT_EQ(s->cached_view().value(), view);
}

// Calls that miss the cache at the same time wait for one assembly instead of each making its
// own copy of the view; so do the reads that come while a section write rebuilds it.
TEST(RunStoreCache, ConcurrentMissesAssembleTheViewOnce) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  constexpr int kCalls = 8;
  // A starting gate: each thread adds itself and spins until all eight are there, so that they
  // reach the cold cache together. Without it the first could finish before the others start.
  std::atomic<int> ready{0};
  // Sized before the threads start. Each thread writes its own slot, which needs no lock; growing
  // the vector from the threads would be a data race.
  std::vector<std::string> answers(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kCalls) std::this_thread::yield();
      auto checked = s->validate();
      answers[i] = checked ? compact(checked.value()) : checked.error();
    });
  for (auto& c : calls) c.join();
  // The counter shows what equal answers cannot: eight separate assemblies would give the same
  // text.
  EXPECT_EQ(s->assemblies(), 1u) << "cold calls each assembled their own view";
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);

  std::atomic<bool> written{false};
  std::vector<std::thread> reads;
  for (int i = 0; i < kCalls; ++i)
    reads.emplace_back([&] {
      while (!written.load()) ASSERT_TRUE(s->view_get({}));
      // One more read after the flag is set, so each thread also reads at least once after the
      // section write has returned.
      ASSERT_TRUE(s->view_get({}));
    });
  // The result is checked only after the joins. An assertion that returned here would destroy
  // running threads, which ends the whole program.
  auto put = s->put_section({"title", Value("Un titre")});
  written.store(true);
  for (auto& r : reads) r.join();
  ASSERT_TRUE(put) << put.error();
  EXPECT_TRUE(put.value().accepted);
  // One assembly for the cold calls and one for the section write make two.
  EXPECT_EQ(s->assemblies(), 2u) << "reads during the section write assembled views of their own";
  EXPECT_EQ(s->cached_view().value()->document()["title"], "Un titre");
}

TEST(RunStore, RecordedExecutionsAndFactIds) {
  TempDir dir;
  const char* record = R"({"id":"X-2","base":{"exitCode":0},"head":{"exitCode":1}})";
  // All five files hold the same valid record, so only the name decides: a capital X, a dash,
  // digits and `.json`. `X-.json` lacks the digits, `X-3x.json` has a letter after them and
  // `X-2.log` has the wrong extension.
  for (const char* f : {"X-2.json", "X-2.log", "X-.json", "run.json", "X-3x.json"})
    write_file(dir / "executions" / f, record);
  // Reservations of a running or failed scenario are not citable.
  write_file(dir / "executions" / "X-4.json", "");
  // Valid JSON under a valid name, but with neither `base` nor `head`: nothing ran to its end, so
  // the id is left out.
  write_file(dir / "executions" / "X-5.json", R"({"id":"X-5"})");
  RunStore s(dir.path(), dir.path(), dir.path());
  KnownIds ids = s.recorded_executions();
  EXPECT_EQ(ids.executions, (std::set<std::string>{"X-2"}));
  EXPECT_FALSE(ids.facts.has_value());
  // A facts file with no facts gives an empty set, while a missing file gives no set at all;
  // callers can tell the two apart.
  write_file(dir / "facts.json", R"({"facts":[]})");
  ids = s.recorded_executions();
  ASSERT_TRUE(ids.facts.has_value());
  EXPECT_TRUE(ids.facts->empty());
}

TEST(RunStore, WriteJsonEndsWithOneNewlineAndRecordReadSkipsEmptyLists) {
  TempDir dir;
  RunStore s(dir.path(), dir.path(), dir.path());
  // The folder `deep` does not exist yet: the write creates it.
  ASSERT_TRUE(s.write_json(dir / "deep" / "doc.json", parse_json(R"({"a":[1]})")));
  EXPECT_EQ(read_file(dir / "deep" / "doc.json"), "{\n  \"a\": [\n    1\n  ]\n}\n");
  // An empty list must not even create the journal, because the file's presence alone would say
  // that something was read.
  s.record_read("file", {});
  EXPECT_FALSE(std::filesystem::exists(dir / "agent-reads.jsonl"));
  s.record_read("file", {"a.txt"});
  auto lines = vintrel_core::journal::read_jsonl(dir / "agent-reads.jsonl");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines.value().size(), 1u);
  const Value& l = lines.value()[0].value;
  EXPECT_EQ(vintrel_test::keys_of(l), (std::vector<std::string>{"at", "by", "tool", "paths"}));
  EXPECT_EQ(l["by"], "mcp");
  // A second store on the same folder, built with reads left unrecorded: the journal still has one
  // line after its call.
  RunStore quiet(dir.path(), dir.path(), dir.path(), std::nullopt, false, false);
  quiet.record_read("file", {"b.txt"});
  EXPECT_EQ(vintrel_core::journal::read_jsonl(dir / "agent-reads.jsonl").value().size(), 1u);
}

TEST(RunStore, APoisonedWriteLockRefusesSectionWrites) {
  TempDir dir;
  RunStore s(dir.path(), dir.path(), dir.path());
  try {
    // The guard is released while the exception unwinds the block, and that is what marks the lock
    // as poisoned.
    auto g = s.write_lock.acquire();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(s.write_lock.poisoned());
  auto put = s.put_section({"title", Value("x")});
  // A poisoned lock is a failure of the call, unlike a refused section, which returns a value with
  // `accepted` false. It stops the write before the `sections` folder is created.
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "write lock poisoned");
  EXPECT_FALSE(std::filesystem::exists(dir / "sections"));
  // A holder that leaves normally poisons nothing.
  { auto g = s.exec_lock.acquire(); }
  EXPECT_FALSE(s.exec_lock.poisoned());
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
