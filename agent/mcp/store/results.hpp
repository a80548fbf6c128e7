// The result records of the review server's tools, declared once on the typed-record engine:
// the structured result of a call is the record's writing, the tool's output schema its
// generated schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::store {

/// A free JSON object, written as itself; its schema promises an object and nothing more.
struct JsonAnswer {
  Value value = Value::object();
  /// An object unchanged; any other value v as {"value": v}.
  static JsonAnswer from_value(Value v);
  static const records::Codec& describe();
};

struct FileResult {
  Side side = Side::Head;
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t total_lines = 0;  // "totalLines"
  std::string content;
  static const records::Codec& describe();
};

struct FactsResult {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<Value> facts;
  std::optional<std::uint64_t> next_offset;  // "nextOffset"
  std::optional<std::string> note;
  /// The executions recorded in the run (X-n), when there are any.
  std::optional<std::vector<std::string>> executions;
  static const records::Codec& describe();
};

// `ViewError` and `MissingSection` items are held as their JSON values.
struct ValidateResult {
  bool valid = false;
  std::vector<Value> errors;
  std::vector<Value> warnings;
  std::optional<std::vector<std::string>> notes;
  std::vector<std::string> written;
  std::vector<std::string> not_written;                   // "notWritten"
  std::optional<std::vector<Value>> missing_recommended;  // "missingRecommended"
  static const records::Codec& describe();
};

struct PutSectionResult {
  bool accepted = false;
  std::vector<Value> errors;
  std::optional<std::vector<Value>> warnings;
  std::string section;
  std::optional<std::uint64_t> items;
  static const records::Codec& describe();
};

struct Accepted {
  bool accepted = false;
  std::vector<Value> errors;
  std::optional<std::vector<Value>> warnings;
  static const records::Codec& describe();
};

struct Ack {
  bool ok = false;
  static const records::Codec& describe();
};

// The result of a « Ma review » writer: what was done, or why nothing was written.
struct ActResult {
  bool ok = false;
  std::optional<std::string> done;
  std::optional<std::string> draft;
  std::optional<std::string> decision;
  std::optional<std::string> error;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::store
