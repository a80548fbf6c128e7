// The argument records of the review server's tools, each declared once on the typed-record
// engine: decoding a call's arguments and the tool's published input schema both follow from
// the declaration. JSON names are snake_case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"

namespace vintrel_agent::mcp::store {

using vintrel_core::json::Value;
namespace records = vintrel_core::records;

/// A JSON value kept unread (a `Value` member), published as a reference to a definition of
/// `name` that admits anything: the type's own reader judges the value later.
class OpenDefinition final : public records::Codec {
 public:
  OpenDefinition(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}
  records::Outcome read(const Value& v, void* out, const records::Mode&) const override;
  records::Outcome read_owned(Value& v, void* out, const records::Mode&) const override;
  Value write(const void* in) const override;
  std::string expecting() const override { return "any value"; }
  Value schema(Value& defs) const override;

 private:
  std::string name_;
  std::string description_;
};

/// Which version of the code: "base" (before the change) or "head" (after it).
enum class Side { Base, Head };
const records::EnumDesc& describe(Side);

struct ContractArgs {
  std::optional<std::string> section;
  static const records::Codec& describe();
};

struct FactsArgs {
  std::optional<std::string> kind;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  static const records::Codec& describe();
};

struct ViewGetArgs {
  std::optional<std::vector<std::string>> sections;
  std::optional<bool> include_files;
  std::optional<std::uint64_t> max_bytes;
  static const records::Codec& describe();
};

struct DiffArgs {
  std::optional<std::string> path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  static const records::Codec& describe();
};

struct FileArgs {
  Side side = Side::Head;
  std::string path;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;
  static const records::Codec& describe();
};

struct ReviewGetArgs {
  std::optional<std::vector<std::string>> ids;
  static const records::Codec& describe();
};

struct PutSectionArgs {
  std::string section;
  Value content;
  static const records::Codec& describe();
};

struct AnswerArgs {
  std::string thread_id;
  std::optional<std::string> lead;
  std::vector<Value> blocks;  // each read later as an answer block
  std::vector<std::string> followups;
  std::optional<std::string> answer;
  std::vector<std::string> sources;
  bool cannot_answer = false;
  static const records::Codec& describe();
};

struct ProgressArgs {
  std::string step;
  std::optional<std::uint32_t> done;
  std::optional<std::uint32_t> total;
  static const records::Codec& describe();
};

struct FinishArgs {
  std::string summary;
  bool force = false;
  static const records::Codec& describe();
};

struct ScenarioArgs {
  std::optional<std::string> id;
  std::optional<std::vector<std::string>> argv;
  std::optional<std::string> label;
  static const records::Codec& describe();
};

// The six « Ma review » tools. Each record so far declares its leading `thread_id` only; the
// other members of each act are still to be declared (keys the record does not name are
// skipped when reading, so calls carrying them decode).
struct RetainArgs {
  std::string thread_id;
  static const records::Codec& describe();
};
struct DropArgs {
  std::string thread_id;
  static const records::Codec& describe();
};
struct DraftReplyArgs {
  std::string thread_id;
  static const records::Codec& describe();
};
struct DraftCommentArgs {
  std::string thread_id;
  static const records::Codec& describe();
};
struct EditDraftArgs {
  std::string thread_id;
  static const records::Codec& describe();
};
struct RemoveDraftArgs {
  std::string thread_id;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::store
