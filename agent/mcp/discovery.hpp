// The argument records of the discovery organiser and of the project tour server. Chapters,
// the tour's flow, modules and glossary are kept as sent: the servers read and check them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::discovery {

namespace records = vintrel_core::records;
using vintrel_core::json::Value;

/// Which of the two reading-guide servers the shared serve function runs.
enum class DiscoveryServerKind { Organiser, Tour };

struct PutDiscoveryArgs {
  std::vector<Value> chapters;
  static const records::Codec& describe();
};

/// `finish` of the organiser and of the tour server.
struct DiscoveryFinishArgs {
  std::string summary;
  static const records::Codec& describe();
};

struct PutTourArgs {
  std::string summary;
  std::vector<std::string> audience;
  std::vector<std::string> layers;
  Value flow;
  std::vector<Value> modules;
  std::vector<std::string> stack;
  std::vector<Value> glossary;
  static const records::Codec& describe();
};

/// `file` of the tour server.
struct TourFileArgs {
  std::string path;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::discovery
