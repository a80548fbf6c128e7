// The facts tool: one page of the run's facts after the kind, id and path filters.
#include <algorithm>

#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::store {

namespace {

bool passes(const Value& fact, const FactsArgs& args) {
  auto text_of = [&](const char* key) -> const std::string* {
    if (!fact.is_object()) return nullptr;
    auto it = fact.find(key);
    return it != fact.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (args.kind) {
    const auto* k = text_of("kind");
    if (!k || *k != *args.kind) return false;
  }
  if (args.ids) {
    const auto* id = text_of("id");
    if (!id || std::find(args.ids->begin(), args.ids->end(), *id) == args.ids->end()) return false;
  }
  if (args.path && !fact_matches_path(fact, *args.path)) return false;
  return true;
}

}  // namespace

Outcome<FactsResult> RunStore::facts(FactsArgs args) {
  // facts.json as last read, read again only when the file has changed.
  const auto file = files_.facts(run_dir);
  if (!file->read) return "facts.json: " + file->read.error().message();
  FactsResult r;
  if (auto known = recorded_executions(); !known.executions.empty()) {
    // By number: a shorter number is a smaller one.
    r.executions.emplace(known.executions.begin(), known.executions.end());
    std::sort(r.executions->begin(), r.executions->end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
  }
  if (!file->doc()) {
    r.note = "facts.json is missing for this run: no computed fact is available, cite none";
    return r;
  }
  // The facts of the kind asked for, from the index, else all of them; then the other filters.
  static const std::vector<std::size_t> none;
  const std::vector<std::size_t>* of_kind = nullptr;
  if (args.kind) {
    auto k = file->by_kind.find(*args.kind);
    of_kind = k == file->by_kind.end() ? &none : &k->second;
  }
  const std::size_t count = of_kind ? of_kind->size() : file->list ? file->list->size() : 0;
  std::vector<const Value*> kept;
  for (std::size_t i = 0; i < count; ++i) {
    const Value& f = (*file->list)[of_kind ? (*of_kind)[i] : i];
    if (passes(f, args)) kept.push_back(&f);
  }
  r.total = kept.size();
  r.offset = std::min<std::uint64_t>(args.offset.value_or(0), r.total);
  const std::uint64_t size = !args.limit ? 100 : *args.limit == 0 ? 1 : std::min<std::uint64_t>(*args.limit, 500);
  for (std::uint64_t i = r.offset; i < r.total && i - r.offset < size; ++i) r.facts.push_back(*kept[i]);
  const std::uint64_t next = r.offset + r.facts.size();
  if (next < r.total) r.next_offset = next;
  return r;
}

}  // namespace vintrel_agent::mcp::store
