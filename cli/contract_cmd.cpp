// `vintrel contract [--section S] [--schema]`: the view-format guide, a section's page, or the
// JSON Schema of the view or of one section.
#include <iostream>

#include "agent/contract.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli::contract_cmd {

namespace contract = vintrel_agent::contract;

// Chooses one of four texts for standard output by whether a section is named and whether its
// schema is wanted. Each lookup by name is checked before the first write, so a failed one leaves
// standard output empty. The caller turns the returned failure into the error line.
Result<void> run(ContractArgs args) {
  if (!args.section) {
    if (args.schema) std::cout << vintrel_core::json::to_pretty(contract::view_schema()) << "\n";
    else std::cout << contract::view_format_guide();
    return {};
  }
  const std::string& name = *args.section;
  if (args.schema) {
    auto schema = contract::section_schema(name);
    if (!schema) return Failure(contract::unknown_section(name));
    std::cout << vintrel_core::json::to_pretty(*schema) << "\n";
    return {};
  }
  auto answer = contract::contract_answer(name);
  if (!answer) return Failure(answer.error());
  const auto& a = answer.value();
  // The answer is JSON, so each member is tested for presence and type before it is read. A
  // missing or non-boolean writable counts as false and prints "computed by vintrel".
  const bool writable = a.contains("writable") && a["writable"].is_boolean() && a["writable"].get<bool>();
  std::cout << "# `" << name << "` (" << (writable ? "written by agents" : "computed by vintrel") << ")\n\n";
  std::cout << (a.contains("brief") && a["brief"].is_string() ? a["brief"].get<std::string>() : std::string())
            << "\n\n";
  std::cout << "Rules:\n";
  for (const auto& r : contract::rules()) std::cout << "- " << r << "\n";
  std::cout << "\nSchema: vintrel contract --section " << name << " --schema\n";
  return {};
}

}  // namespace vintrel_cli::contract_cmd
