// A run folder for the « Ma review » tools: a view with three remarks, an open question Q-2
// named by agent-turn.json, the run header, and on demand the forge discussions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/mcp/store/run_store.hpp"
#include "core/journal.hpp"
#include "core/json.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::testing {

// Builds the smallest folder on which the tools can act, and lets a test change one file of it at
// a time. The constructor leaves question Q-2 both in threads.jsonl and in agent-turn.json, since
// the writers check the two. A test adds discussions or rewrites a file, then calls a store on the
// folder and reads the journals back through file().
class ReviewFolder {
 public:
  ReviewFolder() {
    std::filesystem::create_directories(run());
    vintrel_test::write_file(run() / "run.json", R"({"head":"0123456789abcdef0123456789abcdef01234567"})");
    vintrel_test::write_file(run() / "view.json",
                             R"({"run":{"head":"0123456789abcdef0123456789abcdef01234567"},"notes":[
 {"id":"R-1","claim":"Le cache n'est jamais vidé.","severity":"medium","at":{"line":4}},
 {"id":"R-2","title":"Le jeton expire trop tôt","claim":"Le jeton expire après 5 minutes.","severity":"high","at":{"path":"src/auth.ts","line":12,"endLine":14,"side":"head"}},
 {"id":"R-3","title":null,"claim":"La fonction est longue.","severity":"low","at":{"path":"src/app.ts","line":3,"side":"left"}}]})");
    ask("Q-2");
    turn("Q-2");
  }
  std::filesystem::path run() const { return dir.path() / "run"; }
  // The base and head folders are named but not created: a test that needs a file there writes it.
  // Each call makes a new store on the same run folder.
  std::shared_ptr<mcp::store::RunStore> store() const {
    return std::make_shared<mcp::store::RunStore>(run(), dir.path() / "base", dir.path() / "head");
  }
  void ask(const std::string& id, const std::string& status_line = "") const {
    append(R"({"type":"question","id":")" + id + R"(","at":"2025-01-01T00:00:00.000Z","text":"Retiens R-2 ?"})");
    if (!status_line.empty()) append(status_line);
  }
  void turn(const std::string& id) const {
    vintrel_test::write_file(run() / "agent-turn.json", R"({"thread":")" + id + R"("})");
  }
  void discussions(const std::string& items) const {
    // The items are pasted as raw JSON, so several discussions must be joined with commas by the
    // caller.
    vintrel_test::write_file(
        run() / "discussions.json",
        R"({"format":"vintrel-discussions/1","fetchedAt":"2025-01-01T00:00:00Z","discussions":[)" + items + "]}");
  }
  std::string file(const char* name) const {
    // A missing file reads as an empty string, so one comparison with "" shows that nothing was
    // written.
    const auto p = run() / name;
    return std::filesystem::exists(p) ? vintrel_test::read_file(p) : std::string();
  }

  vintrel_test::TempDir dir{"vintrel-review-folder-"};

 private:
  void append(const std::string& line) const {
    // Appends by rewriting the whole file, so it must not run beside a store that writes the same
    // journal.
    vintrel_test::write_file(run() / "threads.jsonl", file("threads.jsonl") + line + "\n");
  }
};

/// One forge discussion of discussions.json.
inline std::string discussion(const std::string& id, const std::string& short_id, bool resolvable = true,
                              bool resolved = false, const std::string& extra = R"("path":"src/app.ts","line":3,)",
                              const std::string& author = "s.aubry") {
  // The arguments are not escaped, and extra must be empty or end with a comma to keep the JSON
  // valid.
  return R"({"id":")" + id + R"(","short":")" + short_id + R"(",)" + extra + R"("side":"head","resolved":)" +
         (resolved ? "true" : "false") + R"(,"resolvable":)" + (resolvable ? "true" : "false") +
         R"(,"url":"https://forge/d","notes":[{"author":")" + author +
         R"(","initials":"SA","body":"Pourquoi ?","at":"2025-01-01T00:00:00Z","isAuthor":false}]})";
}

}  // namespace vintrel_agent::testing
