// Folders kept read-only inside the writable set of a confined command, in the macOS profile.
#include <gtest/gtest.h>

#include "core/exec.hpp"

namespace vintrel_core::exec {
namespace {

TEST(SandboxProfile, ReadOnlyFolderInsideAWritableOne) {
  Sandbox s{{"/no/such/tree", "/no/such/tree/run/scratch/head"}, false, {"/no/such/tree/run"}};
  const std::string p = s.profile_for_home(std::nullopt);
  const std::string lines =
      "(deny file-write* (subpath \"/no/such/tree/run\"))\n"
      "(allow file-write* (subpath \"/no/such/tree/run/scratch/head\"))\n"
      "(deny file-write* (subpath \"/no/such/tree/.git\") (subpath \"/no/such/tree/run/scratch/head/.git\"))\n";
  EXPECT_NE(p.find(lines), std::string::npos) << p;
  // Without read-only folders the profile is the same as before.
  Sandbox plain{{"/no/such/tree"}, false, {}};
  EXPECT_EQ(plain.profile_for_home(std::nullopt).find("/no/such/tree/run"), std::string::npos);
}

}  // namespace
}  // namespace vintrel_core::exec
