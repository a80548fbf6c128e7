#include "cli/learn/draft.hpp"

#include <algorithm>
#include <system_error>

#include "core/file.hpp"
#include "core/naming.hpp"
#include "core/text.hpp"

namespace vintrel_cli::learn {

namespace error = vintrel_core::error;
namespace file = vintrel_core::file;
namespace json = vintrel_core::json;
namespace naming = vintrel_core::naming;
namespace text = vintrel_core::text;

namespace {

// What opens the comment under a draft's front matter; the candidate's id follows, up to ")".
constexpr std::string_view kDraftMark = "<!-- Brouillon vintrel (";

std::string quoted_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    json::write_string(out, paths[i]);
  }
  return out;
}

std::string comment_line(const Candidate& c, std::string_view text) {
  const std::string& l = c.lang;
  const std::string t(text);
  if (l == "yaml" || l == "text" || l == "hcl" || l == "py" || l == "rb" || l == "sh") return "# " + t;
  if (l == "html" || l == "vue") return "<!-- " + t + " -->";
  if (l == "sql" || l == "lua") return "-- " + t;
  if (l == "css") return "/* " + t + " */";
  return "// " + t;
}

std::vector<std::string> example_lines(const Candidate& c, const std::vector<std::string>& code) {
  if (!code.empty()) return code;
  return {comment_line(c, "TODO : un exemple tiré du code")};
}

std::string location(const Evidence& e) {
  if (e.line) return *e.path + ":" + std::to_string(*e.line);
  return *e.path;
}

}  // namespace

std::string fenced(std::string_view lang, const std::vector<std::string>& lines) {
  std::size_t longest = 0;
  for (const auto& l : lines) {
    std::size_t run = 0;
    for (const char ch : l) {
      run = ch == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  return fence + std::string(lang) + "\n" + body + "\n" + fence + "\n";
}

std::string draft_text(const Candidate& c) {
  std::string out = "---\nid: " + c.rule_id + "\nkind: semantic\nseverity: " + c.severity + "\npaths: [" +
                    quoted_paths(c.paths) + "]\ncheck:\n  type: semantic\n  angle: rules\n---\n";
  out += std::string(kDraftMark) + c.id + ") : \u00e0 relire, puis \u00e0 ajouter dans .review/rules/" + c.rule_id +
         ".md par une MR. -->\n\n";

  const Evidence* example = nullptr;
  for (const auto& e : c.evidence) {
    if (e.code.empty()) continue;
    bool heading = false;
    for (const auto& l : e.code) heading = heading || l.rfind("## ", 0) == 0;
    if (!heading) {
      example = &e;
      break;
    }
  }
  const std::vector<std::string> code = example ? example->code : std::vector<std::string>{};
  const std::string lang = example && example->path ? lang_of(*example->path) : c.lang;
  std::optional<std::string> origin;
  if (example && example->path) origin = example->label + " \u00b7 " + location(*example);
  const std::string count =
      c.evidence.size() <= 1 ? "1 d\u00e9cision" : std::to_string(c.evidence.size()) + " d\u00e9cisions";

  if (c.kind == CandidateKind::Rule) {
    out += c.statement + "\n\n## Never\n";
    out += "- TODO : l\u2019interdit en une phrase (\u00ab Never \u2026 \u00bb), d\u2019apr\u00e8s : " + c.statement +
           "\n\n";
    out += "## Rule\nPropos\u00e9e depuis " + count + " \u00ab En faire une r\u00e8gle \u00bb :\n\n";
  } else {
    out += "Remarque \u00e9cart\u00e9e dans " + std::to_string(c.runs) + " reviews : " + c.statement + "\n\n## Never\n";
    out +=
        "- TODO : ce que le code ne doit jamais faire, si une r\u00e8gle reste utile ; sinon, ne pas ajouter cette "
        "fiche.\n\n";
    out +=
        "## Rule\nTODO : la convention du projet qui rend ce code acceptable, pour que la review ne le signale plus.\n";
    if (c.related_rule)
      out += "La remarque vient de la fiche " + *c.related_rule +
             " : restreindre ses `paths` ou `exclude`, ou ajouter " + *c.related_rule +
             " \u00e0 `disabledRules` dans `.review/config.yml`, par une MR.\n";
    out += "\n\u00c9cart\u00e9e " + count + " :\n\n";
  }
  for (const auto& e : c.evidence) {
    out += "- " + e.label + " \u00b7 " + e.finding;
    if (e.path) out += " \u00b7 `" + location(e) + "`";
    if (e.claim) out += " \u2014 " + *e.claim;
    if (e.note) out += " (motif : " + *e.note + ")";
    out += "\n";
  }
  out += "\n";
  std::vector<std::string> ok, ko;
  if (c.kind == CandidateKind::Rule) {
    ok = {comment_line(c, "TODO : la version correcte, \u00e9crite par vous")};
    ko = example_lines(c, code);
  } else {
    ok = example_lines(c, code);
    ko = {comment_line(c, "TODO : le code que la r\u00e8gle refuse, s\u2019il en existe")};
  }
  out += "## OK\n";
  if (c.kind == CandidateKind::Rejected && origin) out += "Tir\u00e9 de " + *origin + " (apr\u00e8s la MR).\n\n";
  out += fenced(lang, ok);
  out += "\n## KO\n";
  if (c.kind == CandidateKind::Rule && origin) out += "Tir\u00e9 de " + *origin + ".\n\n";
  out += fenced(lang, ko);
  return out;
}

EarlierDrafts earlier_drafts(const fs::path& run_dir) {
  EarlierDrafts out;
  std::error_code ec;
  fs::directory_iterator dir(run_dir / "learn", ec);
  if (ec) return out;
  for (; dir != fs::directory_iterator(); dir.increment(ec)) {
    if (ec) break;
    const std::string name = text::to_utf8_lossy(dir->path().filename().native());
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
    std::string rule_id = name.substr(0, name.size() - 3);
    if (!card_id(rule_id)) continue;
    out.rule_ids.push_back(rule_id);
    auto there = file::read_text(dir->path());
    if (!there) continue;
    const auto mark = there->find(kDraftMark);
    if (mark == std::string::npos) continue;
    const auto from = mark + kDraftMark.size();
    const auto to = there->find(')', from);
    if (to == std::string::npos) continue;
    std::string candidate = there->substr(from, to - from);
    const auto same =
        std::find_if(out.drafted.begin(), out.drafted.end(), [&](const auto& d) { return d.first == candidate; });
    if (same == out.drafted.end()) out.drafted.emplace_back(std::move(candidate), std::move(rule_id));
    else if (rule_id < same->second) same->second = std::move(rule_id);
  }
  return out;
}

error::ErrorResult<WrittenDraft> write_draft(const fs::path& run_dir, const Candidate& c) {
  const fs::path path = run_dir / "learn" / (naming::sanitize(c.rule_id) + ".md");
  WrittenDraft d{c.id, c.rule_id, text::to_utf8_lossy(path.native()), draft_text(c), c, false};
  // The reviewer completes a draft where it is: what a file there holds is theirs to keep.
  auto written = file::write_atomic_new(path, d.text);
  if (!written) return std::move(written).error();
  if (*written) return d;
  auto there = file::read_text(path);
  if (!there) return error::Error(std::move(there).error());
  d.kept = *there != d.text;
  return d;
}

}  // namespace vintrel_cli::learn
