#include "facts/readers/public_members.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/pattern.hpp"
#include "core/text.hpp"
#include "facts/readers/word.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::public_members {

namespace pattern = vintrel_core::pattern;
using contract::Change;
using contract::ContractChange;
using re2::RE2;

namespace {

using Re = std::shared_ptr<const RE2>;

// Compiled once; a pattern that does not compile leaves its step out.
Re compile(const std::string& p) {
  auto r = pattern::compile_re2(p);
  return r ? std::move(r).value() : nullptr;
}

const std::string kS(word::kStart);
const std::string kE(word::kEnd);

struct Patterns {
  Re ts_path = compile(R"(\.(tsx?|mts|cts)$)");
  Re comment = compile(R"(^\s*(//|\*|/\*))");
  Re attributes = compile(R"(^(\s*)(?:\[[^\]]*\]\s*)+)");
  // "record class N" and "record struct N" are named N.
  Re type_decl = compile(kS + R"((?:class|record(?:\s+(?:class|struct))?|interface|struct)\s+([A-Za-z_]\w*))");
  Re positional = compile("(" + kS + R"(record\s+(?:class\s+|struct\s+)?[A-Za-z_]\w*\s*(?:<[^>]*>)?\s*\())");
  Re member = compile(
      R"(^\s*public\s+(?:(?:static|virtual|override|abstract|sealed|new|required|readonly|final|const|volatile)\s+)*([\w.<>\[\],?\s]+?)\s+([A-Za-z_]\w*)\s*(?:\{\s*(?:get|set|init|private|protected|internal))" +
      kE + R"(|=>|;|=(?:[^=]|$)))");
  Re not_a_type = compile(kS + "(class|record|interface|struct|enum|delegate|event|return)" + kE);
  Re parameter = compile(R"(^\s*(?:\[[^\]]*\]\s*)*([\w.<>\[\],?\s]+?)\s+([A-Za-z_]\w*)\s*(?:=.*)?$)");
  Re no_body = compile(R"(^\s*;)");
  Re ts_decl = compile(kS + R"((?:interface|class|type)\s+([A-Za-z_$][\w$]*))");
  Re ts_member =
      compile(R"(^\s*(?:(?:public|readonly|declare)\s+)*([A-Za-z_$][\w$]*)(\??)\s*:\s*(.+?)\s*[;,]?\s*(?://.*)?$)");
  Re ts_statement = compile(R"(^\s*(return|case|default))" + kE);
  Re ts_trailer = compile(R"([;,]\s*$)");
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool matches(const Re& re, std::string_view s) { return re && RE2::PartialMatch(s, *re); }

std::string normalized(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  bool gap = false;
  while (i < s.size()) {
    const auto d = vintrel_core::text::decode_at(s, i);
    const std::size_t len = d.len ? d.len : 1;
    if (vintrel_core::text::is_white_space(d.cp)) {
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::uint32_t line_number(std::size_t index) {
  return index >= 4294967295u ? 4294967295u : static_cast<std::uint32_t>(index + 1);
}

std::string_view cut_comment(std::string_view line) { return line.substr(0, line.find("//")); }

struct OpenType {
  std::string name;
  std::int32_t depth;
};

std::string joined(const std::vector<OpenType>& stack) {
  std::string out;
  for (const auto& t : stack) out += (out.empty() ? "" : ".") + t.name;
  return out;
}

struct PendingList {
  std::string owner;
  std::string text;
  std::uint32_t line;
};

// The parameters of a record's list, split at the commas outside brackets.
std::vector<std::string> split_parameters(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char ch : text) {
    if (ch == '<' || ch == '(' || ch == '[' || ch == '{') ++depth;
    if (ch == '>' || ch == ')' || ch == ']' || ch == '}') --depth;
    if (ch == ',' && depth == 0) {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(ch);
  }
  if (!vintrel_core::text::trim(cur).empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<Member> extract_c_family(std::string_view text) {
  const Patterns& p = patterns();
  std::vector<Member> out;
  std::int32_t depth = 0;
  std::vector<OpenType> stack;
  std::optional<std::string> pending_type;
  std::optional<PendingList> pending;

  const auto lines = util::split(text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint32_t number = line_number(i);
    if (matches(p.comment, lines[i])) continue;
    std::string work(cut_comment(lines[i]));
    if (p.attributes) RE2::Replace(&work, *p.attributes, "\\1");

    if (pending) {
      pending->text += " " + work;
    } else {
      std::string name;
      if (p.type_decl && RE2::PartialMatch(work, *p.type_decl, &name)) {
        pending_type = name;
        re2::StringPiece whole;
        if (p.positional && RE2::PartialMatch(work, *p.positional, &whole)) {
          std::vector<OpenType> owners = stack;
          owners.push_back({name, 0});
          const std::size_t end = static_cast<std::size_t>(whole.data() - work.data()) + whole.size();
          pending = PendingList{joined(owners), work.substr(end), number};
        }
      } else if (!stack.empty() && stack.back().depth == depth && p.member) {
        std::string type, member;
        if (RE2::PartialMatch(work, *p.member, &type, &member) && !matches(p.not_a_type, type))
          out.push_back({joined(stack), member, normalized(type), number});
      }
    }

    std::string rest;  // the rest of the line after a record's list: where braces are counted
    std::string_view scan = work;
    if (pending) {
      int parens = 1;
      std::optional<std::size_t> close;
      for (std::size_t k = 0; k < pending->text.size(); ++k) {
        const char ch = pending->text[k];
        if (ch == '(') ++parens;
        if (ch == ')' && --parens == 0) {
          close = k;
          break;
        }
      }
      if (!close) continue;  // the list goes on: no brace counting on this line
      const std::string params = pending->text.substr(0, *close);
      for (const auto& param : split_parameters(params)) {
        std::string type, name;
        if (p.parameter && RE2::PartialMatch(param, *p.parameter, &type, &name))
          out.push_back({pending->owner, name, normalized(type), pending->line});
      }
      rest = pending->text.substr(*close + 1);
      pending.reset();
      if (matches(p.no_body, rest)) pending_type.reset();
      scan = rest;
    }
    for (char ch : scan) {
      if (ch == '{') {
        ++depth;
        if (pending_type) {
          stack.push_back({*pending_type, depth});
          pending_type.reset();
        }
      } else if (ch == '}') {
        if (!stack.empty() && stack.back().depth == depth) stack.pop_back();
        depth = std::max(0, depth - 1);
      }
    }
  }
  return out;
}

std::vector<Member> extract_typescript(std::string_view text) {
  const Patterns& p = patterns();
  std::vector<Member> out;
  std::int32_t depth = 0, body_depth = 0;
  bool inside = false;
  std::optional<std::string> pending;
  std::string owner;
  const auto lines = util::split(text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = cut_comment(lines[i]);
    std::string name;
    if (!inside && p.ts_decl && RE2::PartialMatch(line, *p.ts_decl, &name)) pending = name;
    if (inside && depth == body_depth && p.ts_member) {
      std::string member, optional, type;
      if (RE2::PartialMatch(line, *p.ts_member, &member, &optional, &type) &&
          line.find('(') == std::string_view::npos && !matches(p.ts_statement, line)) {
        if (p.ts_trailer) RE2::Replace(&type, *p.ts_trailer, "");
        if (optional == "?") type += " | undefined";
        out.push_back({owner, member, normalized(type), line_number(i)});
      }
    }
    for (char ch : line) {
      if (ch == '{') {
        ++depth;
        if (!inside && pending) {
          inside = true;
          owner = *pending;
          body_depth = depth;
          pending.reset();
        }
      } else if (ch == '}') {
        if (inside && depth == body_depth) inside = false;
        depth = std::max(0, depth - 1);
      }
    }
  }
  return out;
}

// Members by key ("owner.name"), first position kept, the later member standing for it.
struct Keyed {
  std::vector<std::string> order;
  std::unordered_map<std::string, const Member*> by_key;
  explicit Keyed(const std::vector<Member>& members) {
    for (const auto& m : members) {
      const std::string key = m.owner + "." + m.name;
      auto [it, fresh] = by_key.emplace(key, &m);
      if (fresh) order.push_back(key);
      else it->second = &m;
    }
  }
};

ContractChange change_for(const Member& m, Change kind, const std::string& path) {
  ContractChange c;
  c.surface = "public-members";
  c.operation = m.owner + "." + m.name;
  c.change = kind;
  c.breaking = kind != Change::Added;
  c.path = path;
  c.data = Value::object();
  c.data["type"] = kind == Change::Added     ? "MEMBER_ADDED"
                   : kind == Change::Removed ? "MEMBER_REMOVED"
                                             : "MEMBER_TYPE_CHANGED";
  c.data["member"] = m.name;
  c.data["owner"] = m.owner;
  c.data["memberType"] = m.member_type;
  c.data["heuristic"] = true;
  return c;
}

}  // namespace

std::vector<Member> extract_members(std::string_view path, std::string_view text) {
  return matches(patterns().ts_path, path) ? extract_typescript(text) : extract_c_family(text);
}

std::vector<ContractChange> member_changes(const std::vector<Member>& base, const std::vector<Member>& head,
                                           const std::string& path) {
  const Keyed b(base), h(head);
  std::vector<ContractChange> out;
  for (const auto& key : h.order) {
    const Member& m = *h.by_key.at(key);
    auto it = b.by_key.find(key);
    if (it == b.by_key.end()) {
      ContractChange c = change_for(m, Change::Added, path);
      c.line = m.line;
      c.detail = "public member " + m.name + " (" + m.member_type + ") added to " + m.owner;
      out.push_back(std::move(c));
    } else if (it->second->member_type != m.member_type) {
      const Member& was = *it->second;
      ContractChange c = change_for(m, Change::Modified, path);
      c.line = m.line;
      c.detail =
          "public member " + m.owner + "." + m.name + " changed type from " + was.member_type + " to " + m.member_type;
      c.data["typeBefore"] = was.member_type;
      out.push_back(std::move(c));
    }
  }
  for (const auto& key : b.order) {
    if (h.by_key.count(key)) continue;
    const Member& m = *b.by_key.at(key);
    ContractChange c = change_for(m, Change::Removed, path);
    c.detail = "public member " + m.name + " (" + m.member_type + ") removed from " + m.owner;
    c.data["baseLine"] = m.line;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<Member>>>& reports, const ReaderContext& ctx) {
  std::unordered_map<std::string, std::string> renamed;
  for (const auto& f : ctx.changes)
    if (f.old_path) renamed.emplace(*f.old_path, f.path);
  struct Group {
    std::string path;
    const std::vector<Member>* base = nullptr;
    const std::vector<Member>* head = nullptr;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& r : reports) {
    if (!r.input) continue;
    const bool on_base = r.input->side == Side::Base;
    std::string path = r.input->path;
    if (on_base)
      if (auto it = renamed.find(path); it != renamed.end()) path = it->second;
    auto [it, fresh] = at.emplace(path, groups.size());
    if (fresh) groups.push_back({path});
    (on_base ? groups[it->second].base : groups[it->second].head) = &r.value;
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return util::locale_less(a.path, b.path); });
  static const std::vector<Member> none;
  std::vector<FactDraft> out;
  for (const auto& g : groups)
    for (const auto& c : member_changes(g.base ? *g.base : none, g.head ? *g.head : none, g.path))
      out.push_back(contract::change_fact(c, "vintrel/public-members"));
  return out;
}

}  // namespace vintrel_facts::readers::public_members
