// The argument records of the review server's tools, each declared once on the typed-record
// engine: decoding a call's arguments and the tool's published input schema both follow from
// the declaration. JSON names are snake_case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// A JSON value kept unread (a `Value` member, null included), published through `schema_of`:
/// the value's own reader judges it later.
class UnreadValue final : public records::Codec {
 public:
  explicit UnreadValue(Value (*schema_of)(Value& defs)) : schema_of_(schema_of) {}
  records::Outcome read(const Value& v, void* out, const records::Mode&) const override;
  records::Outcome read_owned(Value& v, void* out, const records::Mode&) const override;
  Value write(const void* in) const override;
  std::string expecting() const override { return "any value"; }
  Value schema(Value& defs) const override { return schema_of_(defs); }

 private:
  Value (*schema_of_)(Value& defs);
};

/// A record published with a description of its own under its "$defs" entry; reading and
/// writing are the record's.
class DescribedRecord final : public records::Codec {
 public:
  DescribedRecord(records::RecordDesc record, std::string description)
      : record_(std::move(record)), description_(std::move(description)) {}
  records::Outcome read(const Value& v, void* out, const records::Mode& m) const override {
    return record_.read(v, out, m);
  }
  records::Outcome read_owned(Value& v, void* out, const records::Mode& m) const override {
    return record_.read_owned(v, out, m);
  }
  Value write(const void* in) const override { return record_.write(in); }
  void write_compact(const void* in, std::string& out) const override { record_.write_compact(in, out); }
  std::string expecting() const override { return record_.expecting(); }
  Value schema(Value& defs) const override;
  const records::RecordDesc& record() const { return record_; }

 private:
  records::RecordDesc record_;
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

// The six « Ma review » tools and their shared types.

/// The nature of a retour: "fix", "ask", "sug", "none".
enum class LabelArg { Fix, Ask, Sug, None };
const records::EnumDesc& describe(LabelArg);
/// Why a remark is set aside: "false", "meant", "off", "before".
enum class ReasonArg { False, Meant, Off, Before };
const records::EnumDesc& describe(ReasonArg);
/// What a point says: "claim", "impact", "expected", "also".
enum class PointKindArg { Claim, Impact, Expected, Also };
const records::EnumDesc& describe(PointKindArg);

struct PointArg {
  PointKindArg kind = PointKindArg::Claim;
  std::string text;
  static const records::Codec& describe();
};

/// What a comment carries beside its word: the finding it states, the code it proposes and the
/// lines it is about. Held by each tool that writes a comment, read at the tool's own level.
struct CommentFields {
  std::optional<std::string> title;
  std::optional<std::vector<PointArg>> points;
  std::optional<std::string> suggestion;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  std::optional<LabelArg> label;
};

/// How one tool describes the comment fields to the agent.
struct CommentTexts {
  std::string_view title, points, suggestion, path, line, end_line, side, label;
};

/// Declares the comment fields that the member `Part` holds, in their fixed order, described by
/// `texts`.
template <auto Part, class R>
records::RecordBuilder<R>& comment_fields(records::RecordBuilder<R>& b, const CommentTexts& texts) {
  return b.template optional_in<Part>("title", &CommentFields::title)
      .description(std::string(texts.title))
      .template optional_in<Part>("points", &CommentFields::points)
      .description(std::string(texts.points))
      .no_published_default()
      .template optional_in<Part>("suggestion", &CommentFields::suggestion)
      .description(std::string(texts.suggestion))
      .template optional_in<Part>("path", &CommentFields::path)
      .description(std::string(texts.path))
      .template optional_in<Part>("line", &CommentFields::line)
      .description(std::string(texts.line))
      .template optional_in<Part>("end_line", &CommentFields::end_line)
      .description(std::string(texts.end_line))
      .template optional_in<Part>("side", &CommentFields::side)
      .description(std::string(texts.side))
      .template optional_in<Part>("label", &CommentFields::label)
      .description(std::string(texts.label))
      .no_published_default();
}

struct RetainArgs {
  std::string thread_id;
  std::string finding;
  std::optional<LabelArg> label;
  std::string body;
  static const records::Codec& describe();
};
struct DropArgs {
  std::string thread_id;
  std::string finding;
  ReasonArg reason = ReasonArg::False;
  std::optional<std::string> note;
  static const records::Codec& describe();
};
struct DraftReplyArgs {
  std::string thread_id;
  std::string discussion;
  std::string body;
  bool resolve = false;
  std::optional<LabelArg> label;
  static const records::Codec& describe();
};
struct DraftCommentArgs {
  std::string thread_id;
  std::string body;
  std::optional<std::string> remark;
  CommentFields comment;
  static const records::Codec& describe();
};
struct EditDraftArgs {
  std::string thread_id;
  std::string draft;
  std::optional<std::string> body;
  std::optional<std::string> suggestion;
  std::optional<LabelArg> label;
  std::optional<bool> resolve;
  static const records::Codec& describe();
};
struct RemoveDraftArgs {
  std::string thread_id;
  std::string draft;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::store
