// The turn gate of « Ma review ».
#include "agent/policy.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/waiting_pipe.hpp"

namespace vintrel_agent::policy {
namespace {

using vintrel_test::TempDir;

// Checks the gate that allows writing only while a question is open. TurnGate::of_run takes the
// open question from agent-turn.json in the run folder, and check compares it with the thread
// asked for, returning a refusal text or nothing; check_turn first tests the form of the id. This
// text is the answer whenever the marker is absent or cannot be used.
const std::string kClosed =
    "« Ma review » is written only while you answer a reviewer's question, at their request: nothing was written";

TEST(TurnGate, ChecksTheOpenQuestion) {
  struct Case {
    std::optional<std::string> marker;  // none: no file
    std::optional<std::string> thread;
    std::optional<std::string> refusal;  // none: allowed
  };
  // The marker is judged before the argument: with neither a file nor a thread, the gate is closed
  // and does not ask for a thread_id. Ids are compared exactly, with no trimming or case folding,
  // so the marker " Q-2" refuses "Q-2" and its space shows in the message.
  const std::vector<Case> cases = {
      {std::nullopt, "Q-2", kClosed},
      {std::nullopt, std::nullopt, kClosed},
      {R"({"thread":"Q-2"})", "Q-2", std::nullopt},
      {R"({"thread":"Q-2","since":"x","by":1})", "Q-2", std::nullopt},
      {R"({"thread":"Q-2"})", "Q-3", "the question being answered is Q-2, not Q-3: use thread_id Q-2"},
      {R"({"thread":"Q-2"})", "q-2", "the question being answered is Q-2, not q-2: use thread_id Q-2"},
      {R"({"thread":"Q-2"})", std::nullopt, "name the question you are answering in thread_id (Q-n)"},
      {R"({"thread":2})", "Q-2", kClosed},
      {R"(["Q-2"])", "Q-2", kClosed},
      {R"({"thread":"Q-2")", "Q-2", kClosed},
      {"\xff{\"thread\":\"Q-2\"}", "Q-2", kClosed},
      {R"({"thread":" Q-2"})", "Q-2", "the question being answered is  Q-2, not Q-2: use thread_id  Q-2"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no marker remains from the one before.
    TempDir dir;
    if (c.marker) vintrel_test::write_file(dir / "agent-turn.json", *c.marker);
    const auto gate = TurnGate::of_run(dir.path());
    const auto got = gate.check(c.thread ? std::optional<std::string_view>(*c.thread) : std::nullopt);
    EXPECT_EQ(got, c.refusal) << c.marker.value_or("(none)") << " / " << c.thread.value_or("(none)");
  }
}

// A pipe in the place of agent-turn.json opens no question and is not waited on: the gate read
// what a writer gave it, and waited for one for good when none came.
TEST(TurnGate, APipeInTheMarkersPlaceIsClosedWithoutWaiting) {
  TempDir dir;
  // The writer offers the very text that opens the gate from a regular file, so the refusal is due
  // to the pipe and not to its content.
  const auto got = vintrel_test::read_with_waiting_writer(
      dir / "agent-turn.json", [&](const std::filesystem::path&) { return TurnGate::of_run(dir.path()).check("Q-2"); },
      R"({"thread":"Q-2"})");
  EXPECT_EQ(got, kClosed);
}

TEST(TurnGate, CheckTurnWantsAQuestionId) {
  TempDir dir;
  vintrel_test::write_file(dir / "agent-turn.json", R"({"thread":"Q-12"})");
  // An id is `Q-` followed by digits and nothing else. The form is refused before the open
  // question is compared, so these texts do not mention Q-12.
  for (const char* bad : {"R-1", "Q-", "Q-1a", "q-1", "", "Q--1", " Q-1"}) {
    EXPECT_EQ(check_turn(dir.path(), bad),
              "`" + std::string(bad) + "` is not a question id: use the Q-n of the question you are answering")
        << bad;
  }
  EXPECT_EQ(check_turn(dir.path(), "Q-12"), std::nullopt);
  // Q-1 is a prefix of Q-12, but the whole id must match.
  EXPECT_EQ(check_turn(dir.path(), "Q-1"), "the question being answered is Q-12, not Q-1: use thread_id Q-12");
}

}  // namespace
}  // namespace vintrel_agent::policy
