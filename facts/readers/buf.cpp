#include "facts/readers/buf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/pattern.hpp"
#include "core/text.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers {

namespace error = vintrel_core::error;

error::ErrorResult<std::vector<BufIssue>> parse_buf(std::string_view text) {
  std::vector<BufIssue> out;
  std::size_t number = 0;
  for (auto line : util::split(text, '\n')) {
    if (vintrel_core::text::trim(line).empty()) continue;
    ++number;
    const auto n = std::to_string(number);
    auto v = vintrel_core::json::parse(line);
    if (!v.ok()) {
      return error::Error::tool("line " + n +
                                " is not JSON (buf breaking --error-format=json prints one object "
                                "per line): " +
                                util::take_chars(line, 200));
    }
    const auto& o = v.value();
    const auto type = o.is_object() ? o.find("type") : o.end();
    const auto message = o.is_object() ? o.find("message") : o.end();
    if (!o.is_object() || type == o.end() || message == o.end() || !type->is_string() || !message->is_string()) {
      return error::Error::tool("line " + n + ": expected { path, start_line, type, message }");
    }
    BufIssue issue;
    issue.type = type->get<std::string>();
    issue.message = message->get<std::string>();
    if (const auto p = o.find("path"); p != o.end() && !p->is_null()) {
      if (!p->is_string()) return error::Error::tool("line " + n + ": path is not a string");
      issue.path = p->get<std::string>();
    }
    if (const auto s = o.find("start_line"); s != o.end() && s->is_number()) {
      if (s->is_number_unsigned()) {
        const auto u = s->get<std::uint64_t>();
        issue.start_line = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                               ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(u);
      } else if (s->is_number_integer()) {
        issue.start_line = s->get<std::int64_t>();
      } else {
        const double d = std::trunc(s->get<double>());
        issue.start_line = d >= 9223372036854775807.0    ? std::numeric_limits<std::int64_t>::max()
                           : d <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                         : static_cast<std::int64_t>(d);
      }
    }
    out.push_back(std::move(issue));
  }
  return out;
}

namespace buf {

namespace {

// The texts of `message` between double quotes, in order: buf quotes the elements it names.
std::vector<std::string> quoted_names(const std::string& message) {
  static const auto quoted = [] {
    auto r = vintrel_core::pattern::compile_re2("\"([^\"]+)\"");
    return r ? std::move(r).value() : nullptr;
  }();
  std::vector<std::string> names;
  if (!quoted) return names;
  re2::StringPiece rest(message);
  std::string name;
  while (re2::RE2::FindAndConsume(&rest, *quoted, &name)) names.push_back(name);
  return names;
}

// The file of the change that an issue without a path names in its message: buf gives a file
// gone from head ("Previously present file \"a/b.proto\" was deleted.") no path, naming it
// below its module's folder. The removed file (or the moved one, by its base path) that is that
// name or ends with it; none when no file or more than one answers.
std::optional<std::string> gone_file(const BufIssue& issue, const ReaderContext& ctx) {
  for (const auto& name : quoted_names(issue.message)) {
    const auto names = [&](const std::string& path) { return path == name || contract::has_slash_suffix(path, name); };
    const std::string* found = nullptr;
    bool twice = false;
    for (const auto& c : ctx.changes) {
      const bool gone = (c.status == vintrel_core::model::Change::Removed && names(c.path)) ||
                        (c.status == vintrel_core::model::Change::Moved && c.old_path && names(*c.old_path));
      if (!gone) continue;
      if (found) twice = true;
      found = &c.path;
    }
    if (found && !twice) return *found;
  }
  return std::nullopt;
}

// Whether `issue` tells of a well-known type gone that the repository never held: buf compiles
// the google/protobuf files it brings into a side that imports them, and reports one no longer
// imported as "Previously present file \"google/protobuf/timestamp.proto\" was deleted.".
bool brought_by_buf(const BufIssue& issue, const ReaderContext& ctx) {
  if (issue.path || issue.type != "FILE_NO_DELETE") return false;
  const auto names = quoted_names(issue.message);
  if (names.size() != 1 || !names.front().starts_with("google/protobuf/")) return false;
  const auto holds = [&](const std::string& path) {
    return path == names.front() || contract::has_slash_suffix(path, names.front());
  };
  for (const auto& c : ctx.changes)
    if (holds(c.path) || (c.old_path && holds(*c.old_path))) return false;
  return std::none_of(ctx.tracked.begin(), ctx.tracked.end(), holds);
}

// The repository path of the file an issue names: buf names the files of the copies it
// compared by their absolute paths there.
std::optional<std::string> issue_path(const BufIssue& issue, const ReaderContext& ctx) {
  if (!issue.path) return gone_file(issue, ctx);
  std::optional<std::string> reported = issue.path;
  if (reported && !reported->empty() && reported->front() == '/') {
    for (const auto& tree : ctx.trees) {
      if (tree.empty() || reported->size() <= tree.size() + 1 || reported->compare(0, tree.size(), tree) != 0 ||
          (*reported)[tree.size()] != '/')
        continue;
      reported = reported->substr(tree.size() + 1);
      break;
    }
  }
  return contract::contract_path(reported, ctx.folder, ctx.tracked);
}

}  // namespace

bool is_build_failure(const BufIssue& issue) { return issue.type == kBuildFailure; }

std::string build_failure_reason(const BufIssue& first, std::size_t count, const ReaderContext& ctx) {
  std::string where = issue_path(first, ctx).value_or(first.path.value_or(""));
  if (!where.empty() && first.start_line && *first.start_line >= 1) where += ":" + std::to_string(*first.start_line);
  std::string reason = "buf could not compile the proto files, so no breaking change was checked: ";
  reason += where.empty() ? first.message : where + ": " + first.message;
  if (count > 1) reason += " (" + std::to_string(count - 1) + " more compile error" + (count > 2 ? "s" : "") + ")";
  return reason;
}

contract::ContractChange change_of_issue(const BufIssue& issue, const ReaderContext& ctx) {
  const std::vector<std::string> names = quoted_names(issue.message);
  std::string subject;
  for (auto it = names.rbegin(); it != names.rend(); ++it) subject += (subject.empty() ? "" : ".") + *it;
  contract::ContractChange c;
  c.surface = "grpc";
  c.operation = names.empty() ? issue.type : subject;
  c.change = issue.type.find("DELETE") != std::string::npos ? contract::Change::Removed : contract::Change::Modified;
  c.breaking = true;
  c.path = issue_path(issue, ctx);
  // A line of a file gone from head is no line of the repository's.
  if (issue.path && issue.start_line && *issue.start_line >= 1 && *issue.start_line <= 4294967295)
    c.line = static_cast<std::uint32_t>(*issue.start_line);
  c.detail = issue.message;
  c.data = Value::object();
  c.data["type"] = issue.type;
  return c;
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<BufIssue>>>& reports, const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  for (const auto& r : reports) {
    // What buf could not compile is a blind spot of the run, never a break of the contract.
    const BufIssue* first_failure = nullptr;
    std::size_t failures = 0;
    for (const auto& issue : r.value) {
      if (is_build_failure(issue)) {
        if (!first_failure) first_failure = &issue;
        ++failures;
        continue;
      }
      if (brought_by_buf(issue, ctx)) continue;
      out.push_back(contract::change_fact(change_of_issue(issue, ctx), "buf"));
    }
    if (first_failure) {
      out.push_back(unavailable(ctx, build_failure_reason(*first_failure, failures, ctx),
                                issue_path(*first_failure, ctx).value_or(".")));
    }
  }
  return out;
}

}  // namespace buf

}  // namespace vintrel_facts::readers
