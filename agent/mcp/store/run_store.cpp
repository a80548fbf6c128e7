#include "agent/mcp/store/run_store.hpp"

#include "agent/journal.hpp"
#include "core/journal.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;

Outcome<Ack> RunStore::progress(ProgressArgs args) {
  const std::string_view step = text::trim(args.step);
  if (step.empty()) return std::string("step must not be empty");
  const std::string kept(step.substr(0, text::byte_offset_of_char(step, 200)));
  Value data = Value::object();
  data["step"] = kept;
  data["done"] = args.done ? Value(*args.done) : Value();
  data["total"] = args.total ? Value(*args.total) : Value();
  if (auto r = journal::log_event(run_dir, "progress", std::move(data)); !r) return r.error();
  return Ack{true};
}

Outcome<JsonAnswer> refusals(const fs::path& folder) {
  auto lines = vintrel_core::journal::read_jsonl(folder / "refusals.jsonl");
  if (!lines) {
    const auto* io = lines.error().io();
    return "refusals.jsonl: " + (io ? io->text : lines.error().text());
  }
  std::vector<Value> valid;
  for (auto& l : *lines)
    if (!l.error) valid.push_back(std::move(l.value));
  Value list = Value::array();
  const std::size_t from = valid.size() > 20 ? valid.size() - 20 : 0;
  for (std::size_t i = from; i < valid.size(); ++i) list.push_back(std::move(valid[i]));
  Value out = Value::object();
  out["total"] = static_cast<std::uint64_t>(valid.size());
  out["refusals"] = std::move(list);
  return JsonAnswer{std::move(out)};
}

std::string not_built(const std::string& tool) {
  return "The " + tool +
         " tool is not available in this build of vintrel: nothing was read or written. "
         "Go on with the other tools and say in your summary what you could not check.";
}

}  // namespace vintrel_agent::mcp::store
