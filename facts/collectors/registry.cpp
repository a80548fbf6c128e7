/*
 * Builds the collectors once and answers the questions a run asks across them. `registry()` owns
 * them and hands out plain pointers; the name list, the lookup, the preparation and the reading
 * ahead walk that one table and so share its order. The other functions forward to the module of a
 * single collector, after checking the name filter where they take one.
 */
#include "facts/collectors/registry.hpp"

#include <algorithm>

#include "facts/collectors/api_contract.hpp"
#include "facts/collectors/data_schema/changed.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/marker.hpp"
#include "facts/collectors/module_graph.hpp"
#include "facts/collectors/placeholders.hpp"
#include "facts/collectors/test_change.hpp"

namespace vintrel_facts::collectors {

namespace {

std::vector<CollectorPtr> build() {
  std::vector<CollectorPtr> all;
  all.push_back(make_diff_composition());
  all.push_back(make_move());
  all.push_back(make_zone());
  all.push_back(make_dependency());
  all.push_back(make_test_change());
  all.push_back(make_spec_trace());
  all.push_back(make_test_result());
  all.push_back(make_coverage());
  all.push_back(make_module_graph());
  all.push_back(make_api_contract());
  all.push_back(make_rule_violation());
  all.push_back(make_infra());
  all.push_back(make_data_schema());
  all.push_back(make_mutation());
  // `make_placeholder` returns null for a kind without a row in its table, and the walks below
  // dereference each entry unchecked, so a kind passed here needs a row there.
  all.push_back(make_placeholder(FactKind::Visual));
  all.push_back(make_placeholder(FactKind::Metric));
  all.push_back(make_parity());
  all.push_back(make_marker());
  all.push_back(make_route());
  return all;
}

}  // namespace

const std::vector<const context::Collector*>& registry() {
  static const std::vector<CollectorPtr> owned = build();
  // Initialised after `owned`, into which it points. Neither vector changes afterwards, so the
  // pointers stay valid, and as local statics both are built once even when several threads make
  // the first call.
  static const std::vector<const context::Collector*> table = [] {
    std::vector<const context::Collector*> t;
    for (const auto& c : owned) t.push_back(c.get());
    return t;
  }();
  return table;
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto* c : registry()) out.emplace_back(c->name());
  return out;
}

const context::Collector* find(std::string_view name) {
  for (const auto* c : registry()) {
    if (c->name() == name) return c;
  }
  return nullptr;
}

std::vector<std::function<void()>> prepare_change(const context::Context& ctx,
                                                  const std::vector<changes::ListedBlob>& listed,
                                                  const std::optional<std::vector<std::string>>& only) {
  std::vector<std::function<void()>> out;
  for (const auto* c : registry()) {
    // An absent filter lets all collectors through, while a filter that is present but empty lets
    // none through. The two worktree functions below differ: they take a plain list, and there
    // empty means all.
    if (only && std::find(only->begin(), only->end(), c->name()) == only->end()) continue;
    // An empty function means that the collector has nothing to prepare. It is dropped here, so
    // the caller can run each returned entry without testing it.
    if (auto work = c->prepare_change(ctx, listed)) out.push_back(std::move(work));
  }
  return out;
}

void read_ahead(const context::Context& ctx, const std::optional<std::vector<std::string>>& only) {
  for (const auto* c : registry())
    if (!only || std::find(only->begin(), only->end(), c->name()) != only->end()) c->read_ahead(ctx);
}

bool text_reads_base(std::string_view path, std::string_view text) {
  return data_schema::changed::reads_as_schema(path, text);
}

std::function<bool(std::string_view path)> path_reads_base(const context::Context& ctx) {
  return data_schema::changed::read_by_path(ctx);
}

std::function<bool(std::string_view path)> path_texts_read_later(const context::Context& ctx,
                                                                 const std::optional<std::vector<std::string>>& only) {
  // The null becomes an empty `std::function`, which throws when called, so the caller has to test
  // the result first.
  if (only && std::find(only->begin(), only->end(), "test-change") == only->end()) return nullptr;
  return test_change::reads_texts_at(ctx);
}

bool asks_worktree_first(const std::filesystem::path& top, const std::vector<std::string>& only) {
  if (!only.empty() && std::find(only.begin(), only.end(), "module-graph") == only.end()) return false;
  // No profile roots are passed, as there is no context to take them from; `asks_worktree` puts
  // the same question with them.
  return module_graph::any_candidate_root(top, {});
}

std::function<bool()> asks_worktree(const context::Context& ctx, const std::vector<std::string>& only) {
  if (!only.empty() && std::find(only.begin(), only.end(), "module-graph") == only.end()) return nullptr;
  // A configuration at base may turn the collector off or give it providers.
  if (ctx.trusted) return nullptr;
  // Both captures are worked out now and held by value, so the function does not reach into `ctx`
  // when another thread calls it.
  return [top = ctx.git.folder(), roots = module_graph::profile_roots(ctx)] {
    return module_graph::any_candidate_root(top, roots);
  };
}

std::pair<bool, std::optional<std::string>> head_schema_files(const std::vector<std::string>& head_files) {
  auto found = api_contract::look_at_head(head_files);
  return {found.schema, std::move(found.proto)};
}

std::optional<std::pair<bool, std::optional<std::string>>> head_schema_detected(
    const std::vector<vintrel_core::profiles::ProfileDetection>& detections) {
  auto found = api_contract::head_schemas_detected(detections);
  // The outer optional is empty when the detections cannot tell. The one inside the pair is a
  // separate answer: it may be empty even when they can.
  if (!found) return std::nullopt;
  return std::pair{found->schema, std::move(found->proto)};
}

context::HeadScan head_scan(const context::Context& ctx) {
  static const std::vector<marker::MarkerConfig> none;
  const auto& configured = ctx.trusted && ctx.trusted->markers ? *ctx.trusted->markers : none;
  // Prepared once and held by a shared pointer: copies of the returned function use the same set,
  // which lives as long as the last of them, and scanning a text prepares nothing again.
  auto markers = std::make_shared<const marker::Markers>(marker::prepare(configured));
  return [markers](std::string_view text) { return marker::find_all(text, *markers); };
}

}  // namespace vintrel_facts::collectors
