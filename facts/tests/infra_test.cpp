/*
 * Checks that is_infra_path goes by the end of a path: cdk.json as a whole file name in any
 * folder, or the ending .tf, which a bare ".tf" has and main.tf.json lacks.
 */
#include "facts/collectors/infra.hpp"

#include <gtest/gtest.h>

namespace {

namespace infra = vintrel_facts::collectors::infra;

TEST(InfraPaths, CdkFilesAndTerraformFiles) {
  struct Case {
    const char* path;
    bool infra;
  };
  const Case cases[] = {
      {"cdk.json", true},      {"infra/cdk.json", true}, {"a/b/cdk.json", true},  {"mycdk.json", false},
      {"cdk.json.bak", false}, {"main.tf", true},        {"deploy/net.tf", true}, {".tf", true},
      {"tf", false},           {"notes.tfvars", false},  {"main.tf.json", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(infra::is_infra_path(c.path), c.infra) << c.path;
}

}  // namespace
