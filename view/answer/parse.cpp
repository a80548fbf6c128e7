#include "view/answer/check.hpp"

namespace vintrel_view::answer {

namespace {

using diagnostics::Severity;

void push(std::vector<Diagnostic>& ds, std::string path, std::string message, std::string hint) {
  ds.push_back(
      Diagnostic::make("R160", Severity::Error, std::move(path), std::move(message)).with_hint(std::move(hint)));
}

// The field of a block that the agent sent though the system writes it, with its hint.
std::optional<std::pair<std::string_view, std::string_view>> written_by_us(const AnswerBlock& b) {
  constexpr std::string_view snapshot_hint = "leave `snapshot` out: vintrel reads the real lines itself";
  const bool snapshot = std::visit(
      [](const auto& v) {
        if constexpr (requires { v.snapshot; }) return v.snapshot.has_value();
        else return false;
      },
      b.value);
  if (snapshot) return std::pair{std::string_view("snapshot"), snapshot_hint};
  if (auto* e = b.get<AnswerBlockExpected>(); e && e->expected) {
    constexpr std::string_view hint = "leave it out: vintrel copies the criterion's label and source from the view";
    if (e->expected->label) return std::pair{std::string_view("expected/label"), hint};
    if (e->expected->source) return std::pair{std::string_view("expected/source"), hint};
  }
  return std::nullopt;
}

}  // namespace

ParsedBlocks parse_blocks(const std::vector<Value>& elements) {
  ParsedBlocks out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string P = "/blocks/" + std::to_string(i);
    auto read = read_block(elements[i]);
    if (!read) {
      push(out.diagnostics, P, "not a valid block: " + read.error().message,
           "a block is {\"kind\": …} with a kind among text, points, callout, code, diff, annotated, flow, values, "
           "compare, graph, refs, suggestion, scene, expected, likelihood, terms and only the fields of that kind");
      continue;
    }
    AnswerBlock block = std::move(*read);
    block.normalize();
    if (auto field = written_by_us(block))
      push(out.diagnostics, P + "/" + std::string(field->first), std::string(field->first) + " is written by vintrel",
           std::string(field->second));
    out.blocks.push_back(std::move(block));
  }
  return out;
}

}  // namespace vintrel_view::answer
