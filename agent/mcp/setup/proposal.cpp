/*
 * Validates a whole proposal and gathers its errors and warnings in one ProposalCheck.
 * validate_proposal checks the summary, then takes the files in order: the path decides the kind,
 * the general tests follow, and the text goes to the check for that kind. A file that fails a
 * basic test is left there, and the loop moves on to the next. The reviewer's choice about a
 * review skill comes last, since it is judged across all the files and the current configuration.
 */
#include "agent/mcp/setup/proposal.hpp"

#include <set>

#include "agent/mcp/setup/config_check.hpp"
#include "agent/invisible.hpp"
#include "agent/mcp/setup/silenced.hpp"
#include "agent/skill.hpp"
#include "core/config.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace text = vintrel_core::text;
namespace config = vintrel_core::config;
using vintrel_core::json::Value;

namespace {

constexpr std::size_t kMaxSentences = 6;
constexpr std::size_t kMaxSentenceChars = 300;
constexpr std::size_t kMaxFiles = 4;
// Compared with the size of the content in bytes, whereas the two character limits are measured
// with text::char_count.
constexpr std::size_t kMaxContentBytes = 65536;
constexpr std::size_t kMaxDescriptionChars = 1024;

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string skill_path(std::string_view slug) { return ".claude/skills/" + std::string(slug) + "/SKILL.md"; }

void check_zones(const ProposedFile& f, const ProposalContext& ctx, ProposalCheck& out) {
  auto zones = config::parse_zones(f.content, kZonesPath);
  if (!zones) {
    out.errors.push_back(zones.error().text());
    return;
  }
  invisible::check_value_escapes(f.content, kZonesPath, out.errors);
  for (const auto& z : zones->zones) {
    if (blank(z.reason))
      out.errors.push_back(std::string(kZonesPath) + ": give every zone a reason, the reviewer reads it");
    warn_unmatched_patterns(kZonesPath, "zones", z.paths, ctx.project_files, out.warnings);
  }
  // The zones of the current file, kept here while warn_silenced points to them. The pointer is
  // null when that file is absent or does not parse.
  std::optional<vintrel_core::model::ZonesFile> was;
  if (auto cur = ctx.current.find(std::string(kZonesPath)); cur != ctx.current.end())
    if (auto old = config::parse_zones(cur->second, kZonesPath)) was = std::move(*old);
  warn_silenced(*zones, was ? &*was : nullptr, ctx, out);
}

void check_skill(const ProposedFile& f, const std::string& slug, const std::vector<ProposedFile>& files,
                 const ProposalContext& ctx, ProposalCheck& out) {
  const std::string& p = f.path;
  // Tested first, since nothing in the text could make this skill acceptable.
  if (slug == kOutputSkill) {
    out.errors.push_back(p + ": vintrel adds this skill itself; leave it out");
    return;
  }
  const auto parts = split_front_matter(f.content);
  std::optional<Value> fm;
  if (parts) {
    std::string_view front = parts->first;
    if (!front.empty() && front.back() == '\r') front.remove_suffix(1);  // the closing line's end
    auto v = config::parse_yaml(front, "SKILL.md");
    if (v && v->is_object()) fm = std::move(*v);
  }
  // `fm` is set only when `parts` is, so `parts` can be dereferenced freely after this return.
  if (!fm) {
    out.errors.push_back(
        p + ": must start with a YAML front matter (a `---` line, `name` and `description`, a `---` line)");
    return;
  }
  std::vector<std::string> extra;
  for (auto it = fm->begin(); it != fm->end(); ++it)
    if (it.key() != "name" && it.key() != "description") extra.push_back(it.key());
  if (!extra.empty())
    out.errors.push_back(p + ": the front matter only takes `name` and `description`; remove " +
                         vintrel_core::text::join_from_text(extra, ", "));
  // Looks at the decoded values, because an escape in a quoted YAML string is written with
  // ordinary characters, which the scan of the raw text lets through.
  if (auto found = invisible::first_invisible_in_value(*fm)) out.errors.push_back(p + ": the front matter: " + *found);
  if (skill::has_inline_command(f.content))
    out.errors.push_back(p +
                         ": a `!` right before a backtick, or opening a code block, makes Claude Code run what "
                         "follows; a skill runs nothing");
  const Value name = fm->value("name", Value());
  // A name that is not a string reads as empty and cannot equal the slug, which has at least one
  // character. `name` is a local because name_text refers to its text.
  const std::string_view name_text = name.is_string() ? text::trim(name.get_ref<const std::string&>()) : "";
  if (name_text != slug)
    out.errors.push_back(p + ": the front matter's `name` must be `" + slug + "`, the folder's name");
  const Value desc = fm->value("description", Value());
  // The length is taken after trimming, so spaces around the description do not count.
  if (!desc.is_string() || blank(desc.get_ref<const std::string&>()) ||
      text::char_count(text::trim(desc.get_ref<const std::string&>())) > kMaxDescriptionChars)
    out.errors.push_back(p + ": the front matter needs a `description` of at most 1024 characters");
  if (blank(parts->second)) out.errors.push_back(p + ": no instructions after the front matter");

  // The configuration of this proposal comes before the current one, because it would replace it.
  // The current one is read only when the proposal holds none.
  const std::string* cfg = nullptr;
  for (const auto& g : files)
    if (g.path == kConfigPath) {
      cfg = &g.content;
      break;
    }
  if (!cfg) cfg = current_config(ctx);
  std::optional<std::string> named;
  if (cfg) {
    auto c = config::parse_config(*cfg, kConfigPath);
    if (c && c->review && c->review->skill) named = c->review->skill;
  }
  // An empty optional differs from any slug, so the warning also appears without a configuration,
  // or with one that does not parse.
  if (named != slug)
    out.warnings.push_back("Rien ne nomme le skill « " + slug + " » : sans review.skill dans " +
                           std::string(kConfigPath) + ", l’agent devra le trouver lui-même.");
}

// Adds one error for each slug, and none when the proposal holds no skill.
void refuse_skill_files(const std::vector<std::string>& slugs, const std::string& reason, ProposalCheck& out) {
  for (const auto& s : slugs)
    out.errors.push_back(skill_path(s) + ": " + reason +
                         ": do not propose a review skill; what matters in this project goes in " +
                         std::string(kConfigPath) + " (manualChecks, markers) and " + std::string(kZonesPath));
}

void keep_review_skill(const std::optional<std::string>& proposed, const std::optional<std::string>& current,
                       const std::string& reason, ProposalCheck& out) {
  // Comparing the optionals covers adding, changing and removing the name. If the current file
  // names `a` and the proposed one names nothing, the error asks to keep `a`; if both name
  // nothing, the check passes.
  if (proposed == current) return;
  out.errors.push_back(std::string(kConfigPath) + ": " + reason + ": leave review.skill as it is (" +
                       (current ? "`" + *current + "`" : std::string("absent")) + ")");
}

// Holds the proposal to the reviewer's answer. An existing skill or no skill forbids skill files,
// and a request for a new one needs at least one. The scope then decides about review.skill: a
// team choice must be named there, while a personal choice must leave the key untouched.
void check_choice(const SetupSkillChoice& choice, const std::vector<ProposedFile>& files, const ProposalContext& ctx,
                  ProposalCheck& out) {
  const auto slugs = proposed_skill_slugs(files);
  const std::string* cur = current_config(ctx);
  const std::optional<std::string> c = cur ? named_skill(*cur) : std::nullopt;
  // `n` is the name in force once the proposal is applied. It starts as the current one, since a
  // proposal without a configuration file leaves the key alone.
  std::optional<std::string> n = c;
  for (const auto& f : files)
    if (f.path == kConfigPath) {
      n = named_skill(f.content);
      break;
    }
  const std::string cfg(kConfigPath);
  if (const auto* s = std::get_if<SkillChoiceSkill>(&choice.choice)) {
    refuse_skill_files(slugs, "the reviewer chose the review skill `" + s->id + "`", out);
    if (s->scope == SkillScope::Team) {
      // A current configuration that already names the chosen skill is enough; the proposal need
      // not repeat the file.
      if (n != s->id)
        out.errors.push_back(cfg + ": the reviewer chose `" + s->id +
                             "` for the whole team: name it (review.skill: " + s->id + ")");
    } else {
      keep_review_skill(
          n, c, "the reviewer chose `" + s->id + "` for themselves only, kept in vintrel's settings on their machine",
          out);
    }
  } else if (const auto* w = std::get_if<SkillChoiceWrite>(&choice.choice)) {
    if (slugs.empty())
      out.errors.push_back(
          "the reviewer asked for a review skill for this project: propose .claude/skills/review-<project>/SKILL.md");
    if (w->scope == SkillScope::Team) {
      bool named = false;
      // Naming any one of the proposed skills is enough.
      for (const auto& s : slugs) named = named || (n && *n == s);
      if (!named)
        out.errors.push_back(cfg + ": the skill is for the whole team: name the proposed skill in review.skill (" +
                             vintrel_core::text::join_from_text(slugs, ", ") + ")");
    } else {
      keep_review_skill(n, c, "the new skill is for the reviewer only, kept in vintrel's settings", out);
    }
  } else {
    refuse_skill_files(slugs, "the reviewer wants no review skill", out);
    keep_review_skill(n, c, "the reviewer wants no review skill", out);
  }
}

}  // namespace

std::optional<FileKind> FileKind::of(std::string_view path) {
  if (path == kConfigPath) return FileKind{Kind::Config, {}};
  if (path == kZonesPath) return FileKind{Kind::Zones, {}};
  constexpr std::string_view head = ".claude/skills/", tail = "/SKILL.md";
  // The fixed parts take 15 and 9 characters, so a path of 25 to 64 characters leaves a slug of 1
  // to 40. The lower bound also keeps head and tail from overlapping and makes slug.front() valid.
  if (path.size() < head.size() + tail.size() + 1 || path.size() > head.size() + tail.size() + 40) return std::nullopt;
  if (path.substr(0, head.size()) != head || path.substr(path.size() - tail.size()) != tail) return std::nullopt;
  const std::string_view slug = path.substr(head.size(), path.size() - head.size() - tail.size());
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(slug.front())) return std::nullopt;
  // A slash or a dot is refused here, so the slug stays one folder: `.claude/skills/a/b/SKILL.md`
  // would give `a/b` and is no file of the set-up.
  for (char c : slug)
    if (!lower_or_digit(c) && c != '-') return std::nullopt;
  return FileKind{Kind::Skill, std::string(slug)};
}

// Both parts are views into `t`, whose text must outlive them. In "---\nname: a\n---\nHello", the
// rest after the first line has its closing mark at 7, so the front is "name: a"; the newline at
// 11 ends the closing line, and the body is "Hello".
std::optional<std::pair<std::string_view, std::string_view>> split_front_matter(std::string_view t) {
  while (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  if (t.substr(0, 3) != "---") return std::nullopt;
  std::size_t i = 3;
  while (i < t.size() && t[i] == '\r') ++i;
  // Apart from carriage returns, nothing may follow the three dashes on the opening line.
  if (i >= t.size() || t[i] != '\n') return std::nullopt;
  const std::string_view rest = t.substr(i + 1);
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view front = rest.substr(0, close);
  // The search starts after the newline and the three dashes, so whatever else stands on the
  // closing line belongs to neither part. Without a newline after it the body is empty, which
  // check_skill reports.
  const auto lf = rest.find('\n', close + 4);
  const std::string_view body = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  return std::make_pair(front, body);
}

std::vector<std::string> proposed_skill_slugs(const std::vector<ProposedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    auto k = FileKind::of(f.path);
    // The output skill is left out, so it cannot stand for the review skill the reviewer asked
    // for; check_skill refuses it on its own.
    if (k && k->kind == FileKind::Kind::Skill && k->slug != kOutputSkill) out.push_back(k->slug);
  }
  return out;
}

// The pointer leads into ctx.current and is good as long as that map keeps the entry. Null means
// that the project has no configuration yet.
const std::string* current_config(const ProposalContext& ctx) {
  auto it = ctx.current.find(std::string(kConfigPath));
  return it == ctx.current.end() ? nullptr : &it->second;
}

ProposalCheck validate_proposal(const std::vector<std::string>& summary, const std::vector<ProposedFile>& files,
                                const ProposalContext& ctx) {
  ProposalCheck out;
  if (summary.empty() || summary.size() > kMaxSentences)
    out.errors.push_back("summary: write 1 to " + std::to_string(kMaxSentences) + " short sentences");
  // Each sentence is checked even when there are too many, so one answer lists all the faults of
  // the summary.
  for (const auto& s : summary) {
    if (blank(s) || text::char_count(s) > kMaxSentenceChars)
      out.errors.push_back("summary: each sentence is non-empty and at most " + std::to_string(kMaxSentenceChars) +
                           " characters");
    if (auto f = invisible::first_invisible_char(s)) out.errors.push_back("summary: " + *f);
  }
  if (files.empty() || files.size() > kMaxFiles)
    out.errors.push_back("files: propose 1 to " + std::to_string(kMaxFiles) + " files");
  std::set<std::string> seen;
  for (const auto& f : files) {
    const std::string& p = f.path;
    // The first file with a path is checked as usual; a repeat adds this one error and is not
    // looked at again.
    if (!seen.insert(p).second) {
      out.errors.push_back(p + ": proposed twice");
      continue;
    }
    const auto kind = FileKind::of(p);
    if (!kind) {
      out.errors.push_back(p + ": not a file of the setup; only " + std::string(kConfigPath) + ", " +
                           std::string(kZonesPath) +
                           " and .claude/skills/<slug>/SKILL.md (slug: lowercase letters, digits and dashes, 40 at "
                           "most) can be proposed");
      continue;
    }
    if (blank(f.why)) out.errors.push_back(p + ": say in `why`, in one French sentence, what it brings");
    // An empty content ends the checks of this file, since the parsers would merely add errors
    // about the same cause.
    if (blank(f.content)) {
      out.errors.push_back(p + ": empty; leave it out of the proposal instead");
      continue;
    }
    // The size is tested before the text is scanned or parsed, so an oversized file costs neither.
    if (f.content.size() > kMaxContentBytes) {
      out.errors.push_back(p + ": " + std::to_string(f.content.size()) + " bytes, at most " +
                           std::to_string(kMaxContentBytes));
      continue;
    }
    if (auto w = invisible::first_invisible_char(f.why)) out.errors.push_back(p + ": `why`: " + *w);
    if (auto c = invisible::first_invisible_char(f.content)) {
      out.errors.push_back(p + ": " + *c);
      continue;
    }
    switch (kind->kind) {
      case FileKind::Kind::Config: check_config(f.content, files, ctx, out); break;
      case FileKind::Kind::Zones: check_zones(f, ctx, out); break;
      case FileKind::Kind::Skill: check_skill(f, kind->slug, files, ctx, out); break;
    }
  }
  // Without a recorded choice there is nothing to hold the proposal to. This check reads `files`
  // again, so a file with errors above still counts as proposed.
  if (ctx.choice) check_choice(*ctx.choice, files, ctx, out);
  return out;
}

}  // namespace vintrel_agent::mcp::setup
