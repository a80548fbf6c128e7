// Runs one registered collector on a range of a test repository, through the context that a
// `facts` run builds (configuration and zones read at base, the changed files listed once).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/registry.hpp"

namespace vintrel_test {

/// The context of base..head in the repository at `root`; throws when it cannot be built.
inline std::unique_ptr<vintrel_facts::context::Context> range_context(const std::filesystem::path& root,
                                                                      const std::string& base,
                                                                      const std::string& head) {
  auto ctx = vintrel_facts::collect::build_context(vintrel_core::git::Git(root), {base, head, base}, {});
  if (!ctx) throw std::runtime_error("context: " + ctx.error().text());
  return std::move(ctx).value();
}

/// What the collector named `name` gives for the run's changed files; throws on its failure.
inline vintrel_facts::context::Collected collect_range(const vintrel_facts::context::Context& ctx,
                                                       std::string_view name) {
  const auto* c = vintrel_facts::collectors::find(name);
  if (!c) throw std::runtime_error("no collector " + std::string(name));
  auto got = c->collect(ctx, ctx.changes);
  if (!got) throw std::runtime_error("collect: " + got.error().text());
  return std::move(got).value();
}

/// The reasons of the unavailable facts among `facts`, in order.
inline std::vector<std::string> unavailable_reasons(const std::vector<vintrel_core::model::FactDraft>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts)
    if (f.kind == vintrel_core::model::FactKind::Unavailable && f.data && (*f.data).contains("reason"))
      out.push_back((*f.data)["reason"].get<std::string>());
  return out;
}

/// The text of a fixture file of facts/tests/fixtures/code.
inline std::string code_fixture(const std::string& rel) {
  const auto p = std::filesystem::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/code" / rel;
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vintrel_test
