// Where the test command of `vintrel facts --run-tests` may write, as the change's code finds it
// from inside its sandbox: the folders it is given, each memory folder as large as the limit on
// temporary folders, and nothing of the sandbox's own root or /dev, whose memory has no bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/exec.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"

namespace {

using vintrel_cli::testing::Change;
using vintrel_test::parse_json;
using vintrel_test::read_file;

TEST(ConfinedWrites, TheTestCommandWritesOnlyTheFoldersItIsGivenEachBounded) {
  if (auto reason = vintrel_core::exec::sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox here: " << *reason;
  struct Place {
    std::string folder;
    bool written;  // whether the command may write there, in a memory folder as large as the limit
  };
  const std::vector<Place> places = {
      {"/", false}, {"/dev", false}, {"/dev/shm", true}, {"/tmp", true}, {"/var/tmp", true}, {"/run", true},
  };
  // For each place: whether a file could be made there, then the bytes of its file system.
  std::string probe;
  for (const auto& p : places) {
    const std::string file = (p.folder == "/" ? std::string() : p.folder) + "/probe";
    probe += "if echo x > " + file + " 2>/dev/null; then w=wrote; else w=refused; fi; ";
    probe +=
        "echo \"" + p.folder + " $w $(( $(stat -f -c %b " + p.folder + ") * $(stat -f -c %S " + p.folder + ") ))\"\n";
  }
  Change fx;
  fx.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                      "\"\ntests:\n  junit: ['reports/*.xml']\n  command: sh probe.sh\n");
  fx.repo.write("README.md", "hello\n");
  fx.commit_base();
  fx.repo.write("probe.sh", probe);
  fx.commit_head();
  const auto r = fx.run({"facts", "--run-tests", "--only", "test-result"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rec = parse_json(read_file(fx.run_dir() / "executions" / "X-1.json"));
  const std::string seen = rec["head"]["stdout"].get<std::string>();
  ASSERT_EQ(rec["head"]["exitCode"], 0) << seen << rec["head"]["stderr"].dump();
  const std::string bound = std::to_string(vintrel_core::tuning::kConfinedTemporary);
  for (const auto& p : places) {
    SCOPED_TRACE(p.folder);
    const std::string lines = "\n" + seen;
    const auto at = lines.find("\n" + p.folder + " ");
    ASSERT_NE(at, std::string::npos) << seen;
    const std::string line = lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
    if (p.written) {
      EXPECT_EQ(line, p.folder + " wrote " + bound)
          << "a memory folder the command writes is as large as the limit on temporary folders";
    } else {
      EXPECT_EQ(line.substr(0, line.rfind(' ')), p.folder + " refused")
          << "the sandbox's own memory folder, without a bound, was written: " << line;
    }
  }
}

}  // namespace
