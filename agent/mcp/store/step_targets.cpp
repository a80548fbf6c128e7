/*
 * Appends a file reference or a pointer to a string as indented JSON, two spaces per level. Both
 * overloads share one writer, which fixes the key order and leaves out absent members.
 */
#include "agent/mcp/store/step_targets.hpp"

#include "core/json.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// `level` is the depth of the members, and the closing brace sits one level less: at level 2 the
// keys get 4 spaces and the brace 2. The opening brace goes where `out` ends, so the caller writes
// any indentation before it.
void write_target(std::string& out, const std::string& path, const std::optional<std::vector<std::uint32_t>>* hunks,
                  const std::optional<std::uint32_t>& line, const std::optional<std::uint32_t>& end_line,
                  const std::optional<Side>& side, std::size_t level) {
  const std::string pad(2 * level, ' ');
  bool first = true;
  auto member = [&](const char* key) {
    out += first ? "\n" : ",\n";
    first = false;
    out += pad;
    out += '"';
    out += key;
    out += "\": ";
  };
  out += '{';
  member("path");
  vintrel_core::json::write_string(out, path);
  // A null pointer and an empty optional both omit the key, while a present but empty list is
  // written as [].
  if (hunks && hunks->has_value()) {
    member("hunks");
    const auto& list = **hunks;
    out += '[';
    const std::string inner(2 * (level + 1), ' ');
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += i ? ",\n" : "\n";
      out += inner + std::to_string(list[i]);
    }
    if (!list.empty()) out += "\n" + pad;
    out += ']';
  }
  if (line) {
    member("line");
    out += std::to_string(*line);
  }
  if (end_line) {
    member("endLine");
    out += std::to_string(*end_line);
  }
  if (side) {
    member("side");
    out += *side == Side::Base ? "\"base\"" : "\"head\"";
  }
  // The test for level 0 keeps the unsigned subtraction from wrapping round to a huge width.
  out += "\n" + std::string(level > 0 ? 2 * (level - 1) : 0, ' ') + "}";
}

}  // namespace

void write_indented(std::string& out, const FileRef& ref, std::size_t level) {
  write_target(out, ref.path, &ref.hunks, ref.line, ref.end_line, ref.side, level);
}

void write_indented(std::string& out, const PointerAt& at, std::size_t level) {
  write_target(out, at.path, nullptr, at.line, at.end_line, at.side, level);
}

}  // namespace vintrel_agent::mcp::store
