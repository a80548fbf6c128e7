// A test repository for provider runs and a reader that keeps what it is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/common.hpp"
#include "facts/providers/run.hpp"

namespace vintrel_test {

using vintrel_facts::providers::ProviderReading;
using vintrel_facts::providers::ProviderSpec;
using vintrel_facts::providers::ReportReader;
using vintrel_facts::readers::ReaderInput;

// A repository whose change modifies two files, adds one and removes one, with a report script.
struct Fixture {
  TempRepo repo;
  std::string base;
  std::string head;

  explicit Fixture(const std::string& script) {
    repo.write("tools/report.sh", "#!/bin/sh\n" + script + "\n");
    repo.set_executable("tools/report.sh", true);
    repo.write("marker.txt", "base\n");
    repo.write("src/a.ts", "a1\n");
    repo.write("src/b.ts", "b1\n");
    repo.write("src/gone.ts", "g\n");
    base = repo.commit("base");
    repo.write("marker.txt", "head\n");
    repo.write("src/a.ts", "a2\n");
    repo.write("src/b.ts", "b2\n");
    repo.write("src/new.ts", "n\n");
    repo.remove("src/gone.ts");
    head = repo.commit("head");
  }

  std::vector<std::string> worktrees() {
    std::vector<std::string> out;
    std::string list = repo.git({"worktree", "list", "--porcelain"});
    for (std::size_t at = 0; (at = list.find("worktree ", at)) != std::string::npos; at += 9) {
      out.push_back(list.substr(at + 9, list.find('\n', at) - at - 9));
    }
    return out;
  }
};

// A reader that keeps what it was given, the text of a report left in its file read as the
// readers read it, and makes one fact per report.
struct FixtureReader {
  std::vector<ReaderInput> inputs;
  std::optional<std::string> side_remark;
  // The reports that came opened rather than loaded.
  std::size_t opened = 0;

  ReportReader reader() {
    return [this](const std::vector<ReaderInput>& in, const ProviderReading& reading, vintrel_core::model::Format) {
      inputs = in;
      opened = 0;
      for (auto& i : inputs) {
        if (!i.from) continue;
        ++opened;
        auto whole = i.whole();
        i.text = whole ? std::move(*whole) : "<unreadable: " + whole.error().text() + ">";
      }
      side_remark = reading.ctx.missing_base;
      vintrel_facts::readers::ReadResult r;
      for (const auto& i : in) {
        r.facts.push_back(vintrel_facts::collectors::builtin_fact(vintrel_core::model::FactKind::Coverage, i.path,
                                                                  std::nullopt, vintrel_core::json::Value::object(),
                                                                  std::nullopt, i.path, "coverage"));
      }
      return r;
    };
  }
};

inline ProviderSpec spec_of(vintrel_core::model::CollectorConfig c, vintrel_core::model::Format f) {
  c.format = f;
  return ProviderSpec{std::string(vintrel_facts::providers::kConfigSource), std::move(c), f};
}

}  // namespace vintrel_test
