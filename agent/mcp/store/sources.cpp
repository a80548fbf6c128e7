#include "agent/mcp/store/sources.hpp"

#include "agent/mcp/store/pages.hpp"

#include <algorithm>
#include <set>

#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/text.hpp"
#include "view/answer/resolve.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;

namespace {

constexpr const char* kExisting =
    "cite ids that exist (F-…, R-…, X-…, a criterion or view id) or path:line of a text file of the code after the MR";

const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::set<std::string> item_ids(const Value& view, const char* section) {
  std::set<std::string> out;
  if (!view.is_object()) return out;
  auto it = view.find(section);
  if (it == view.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (const auto* id = str_member(item, "id")) out.insert(*id);
  return out;
}

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Value error_at(std::size_t i, std::string message, std::string hint) {
  return contract::ViewError{"/sources/" + std::to_string(i), std::move(message), std::move(hint), "R163"}.to_json();
}

}  // namespace

std::vector<std::string> read_threads(const RunStore& store) {
  std::vector<std::string> out;
  auto lines = vintrel_core::journal::read_jsonl(store.run_dir / "threads.jsonl");
  if (!lines) return out;
  for (const auto& l : lines.value()) {
    const auto* type = str_member(l.value, "type");
    const auto* id = str_member(l.value, "id");
    if (type && *type == "question" && id) out.push_back(*id);
  }
  return out;
}

std::string resolve_cited_path(const RunStore& store, Side side, const std::vector<std::string>& changed,
                               const std::string& cited) {
  const std::string lexical = vintrel_view::answer::lexical_path(cited);
  if (lexical.empty() || lexical.front() == '/') return lexical;
  std::string_view rest = lexical;
  while (true) {
    const std::size_t k = rest.find('/');
    if (rest.substr(0, k) == "..") return lexical;
    if (k == std::string_view::npos) break;
    rest.remove_prefix(k + 1);
  }
  if (std::find(changed.begin(), changed.end(), lexical) != changed.end()) return lexical;
  const std::string folded = lower_ascii(lexical);
  const std::string* only = nullptr;
  int matches = 0;
  for (const auto& c : changed)
    if (lower_ascii(c) == folded) {
      only = &c;
      ++matches;
    }
  if (matches == 1) return *only;
  std::error_code ec;
  const fs::path root = fs::canonical(store.worktree(side), ec);
  if (!ec) {
    const fs::path target = fs::canonical(root / lexical, ec);
    if (!ec) {
      auto r = root.begin();
      auto t = target.begin();
      bool under = true;
      for (; r != root.end(); ++r, ++t)
        if (t == target.end() || *r != *t) {
          under = false;
          break;
        }
      if (under) {
        std::string rel;
        for (; t != target.end(); ++t) rel += (rel.empty() ? "" : "/") + t->string();
        if (!rel.empty()) return rel;
      }
    }
  }
  return lexical;
}

Outcome<SourceCheck> check_sources(RunStore& store, const std::string& question, const std::string& lead,
                                   std::vector<vintrel_view::answer::AnswerBlock>& blocks,
                                   const std::vector<std::string>& sources) {
  (void)question;
  (void)lead;
  SourceCheck out;
  auto cached = store.cached_view();
  if (!cached) return cached.error();
  const Value view = cached.value() ? cached.value()->document() : Value();
  for (const auto& d : vintrel_view::answer::resolve::resolve(blocks, view))
    out.errors.push_back(contract::ViewError{d.path, d.message, d.hint.value_or(""), d.rule}.to_json());

  const KnownIds known = store.recorded_executions();
  const auto notes = item_ids(view, "notes");
  const auto criteria = item_ids(view, "criteria");
  std::set<std::string> findings;
  for (const char* s : {"behaviors", "changes", "subjects", "evidence", "views", "matrices", "screens", "axes", "traces"})
    for (auto& id : item_ids(view, s)) findings.insert(id);
  const auto questions = read_threads(store);
  std::vector<std::string> changed;
  if (view.is_object() && view.contains("files") && view["files"].is_array())
    for (const auto& f : view["files"]) {
      const auto* p = str_member(f, "path");
      const auto* st = str_member(f, "status");
      if (p && !(st && *st == "outside")) changed.push_back(*p);
    }

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string s(text::trim(sources[i]));
    auto resolved = [&](const char* key) {
      Value v = Value::object();
      v[key] = s;
      out.sources.push_back(std::move(v));
    };
    if (s.compare(0, 2, "F-") == 0) {
      if (known.facts && known.facts->count(s)) resolved("fact");
      else out.errors.push_back(error_at(i, "`" + s + "` is not a fact of this run", "F- ids come from the facts tool"));
      continue;
    }
    if (s.compare(0, 2, "R-") == 0 && digits(std::string_view(s).substr(2))) {
      if (notes.count(s)) resolved("finding");
      else out.errors.push_back(error_at(i, "`" + s + "` is not a note of this review", "cite a note id from view_get `notes`"));
      continue;
    }
    if (s.compare(0, 2, "X-") == 0 && digits(std::string_view(s).substr(2))) {
      if (known.executions.count(s)) resolved("execution");
      else out.errors.push_back(error_at(i, "`" + s + "` is not an execution of this run", "X-n ids come from the scenario tool"));
      continue;
    }
    if (s.compare(0, 2, "Q-") == 0 && digits(std::string_view(s).substr(2))) {
      if (std::find(questions.begin(), questions.end(), s) != questions.end()) resolved("finding");
      else out.errors.push_back(error_at(i, "`" + s + "` is not a thread of this run", kExisting));
      continue;
    }
    if (const std::size_t colon = s.rfind(':'); colon != std::string::npos) {
      const std::string before = s.substr(0, colon);
      const std::string after(text::trim(std::string_view(s).substr(colon + 1)));
      const std::size_t dash = after.find('-');
      const bool one = digits(after);
      const bool two = dash != std::string::npos && digits(after.substr(0, dash)) && digits(after.substr(dash + 1));
      if (!before.empty() && before.find(' ') == std::string::npos && (one || two) && after.size() <= 18) {
        const std::uint64_t from = std::stoull(one ? after : after.substr(0, dash));
        const std::uint64_t to = one ? from : std::stoull(after.substr(dash + 1));
        const std::string path = resolve_cited_path(store, Side::Head, changed, before);
        auto got = store.read_checked(Side::Head, path);
        if (!got) {
          out.errors.push_back(error_at(i, got.error(), "cite a file that exists after the MR, relative to the repository root"));
          continue;
        }
        const std::size_t count = text_lines(got.value()).size();
        if (from == 0 || from > to || to > count) {
          out.errors.push_back(error_at(i, "`" + s + "`: " + path + " has " + std::to_string(count) + " lines on head",
                                        "cite lines inside the file (read it with the `file` tool first)"));
          continue;
        }
        Value v = Value::object();
        v["path"] = path;
        v["line"] = from;
        if (from < to) v["endLine"] = to;
        out.sources.push_back(std::move(v));
        continue;
      }
    }
    if (criteria.count(s)) {
      resolved("criterion");
      continue;
    }
    if (findings.count(s)) {
      resolved("finding");
      continue;
    }
    const std::string path = resolve_cited_path(store, Side::Head, changed, s);
    if (std::find(changed.begin(), changed.end(), path) != changed.end() || store.read_checked(Side::Head, path)) {
      Value v = Value::object();
      v["path"] = path;
      out.sources.push_back(std::move(v));
      continue;
    }
    out.errors.push_back(error_at(i, "`" + s + "` resolves to nothing", kExisting));
  }
  return out;
}

}  // namespace vintrel_agent::mcp::store
