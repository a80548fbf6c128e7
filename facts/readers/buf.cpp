#include "facts/readers/buf.hpp"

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

contract::ContractChange change_of_issue(const BufIssue& issue, const ReaderContext& ctx) {
  static const auto quoted = [] {
    auto r = vintrel_core::pattern::compile_re2("\"([^\"]+)\"");
    return r ? std::move(r).value() : nullptr;
  }();
  std::vector<std::string> names;
  if (quoted) {
    re2::StringPiece rest(issue.message);
    std::string name;
    while (re2::RE2::FindAndConsume(&rest, *quoted, &name)) names.push_back(name);
  }
  std::string subject;
  for (auto it = names.rbegin(); it != names.rend(); ++it) subject += (subject.empty() ? "" : ".") + *it;
  contract::ContractChange c;
  c.surface = "grpc";
  c.operation = names.empty() ? issue.type : subject;
  c.change = issue.type.find("DELETE") != std::string::npos ? contract::Change::Removed : contract::Change::Modified;
  c.breaking = true;
  // buf names the files of the copies it compared by their absolute paths there.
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
  c.path = contract::contract_path(reported, ctx.folder, ctx.tracked);
  if (issue.start_line && *issue.start_line >= 1 && *issue.start_line <= 4294967295)
    c.line = static_cast<std::uint32_t>(*issue.start_line);
  c.detail = issue.message;
  c.data = Value::object();
  c.data["type"] = issue.type;
  return c;
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<BufIssue>>>& reports, const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  for (const auto& r : reports)
    for (const auto& issue : r.value) out.push_back(contract::change_fact(change_of_issue(issue, ctx), "buf"));
  return out;
}

}  // namespace buf

}  // namespace vintrel_facts::readers
