#include "core/forge/linked.hpp"

#include "core/forge/github.hpp"
#include "core/forge/gitlab.hpp"

namespace vintrel_core::forge {

using namespace std::chrono_literals;

namespace {

// The bounds of one listing: one page of gh, five pages of glab.
constexpr std::size_t kPerPage = 100;
constexpr std::size_t kPages = 5;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '/' || c == '_';
}

std::string text_member(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> url_member(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t number_member(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return 0;
}

}  // namespace

bool mentions_change(std::string_view text, ForgeKind kind, std::uint64_t number, std::string_view url,
                     std::string_view project) {
  for (auto at = text.find(url); !url.empty() && at != std::string_view::npos; at = text.find(url, at + 1)) {
    const auto end = at + url.size();
    if (end == text.size() || !digit(text[end])) return true;
  }
  if (project.empty()) return false;
  const std::string ref = std::string(project) + (kind == ForgeKind::Gitlab ? "!" : "#") + std::to_string(number);
  for (auto at = text.find(ref); at != std::string_view::npos; at = text.find(ref, at + 1)) {
    const auto end = at + ref.size();
    if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !digit(text[end]))) return true;
  }
  return false;
}

error::ReasonResult<LinkedChanges> linked_changes(const ForgeCli& cli, const std::filesystem::path& cwd,
                                                  const ForgeRemote& reviewed, std::uint64_t number,
                                                  const std::string& project, const std::optional<std::string>& host) {
  const auto url = "https://" + reviewed.host + "/" + reviewed.path + change_path(reviewed.kind, number);
  const std::string on = host ? *host : reviewed.host;
  LinkedChanges out;
  if (reviewed.kind == ForgeKind::Github) {
    const std::string_view named =
        project.starts_with(on + "/") ? std::string_view(project).substr(on.size() + 1) : std::string_view(project);
    auto checked = github_repo_path(named);
    if (!checked) return checked.error().message();
    const std::string repo = on == "github.com" ? *checked : on + "/" + *checked;
    auto listed = cli.run("gh",
                          {"pr", "list", "-R", repo, "--state", "open", "--limit", std::to_string(kPerPage), "--json",
                           "number,title,body,url"},
                          cwd, 120s);
    if (!listed) return std::move(listed).error();
    auto doc = parse_json_output(listed->bytes, "gh pr list");
    if (!doc) return std::move(doc).error();
    if (!doc->is_array()) return std::string("gh pr list printed no list of pull requests");
    for (const auto& pr : *doc) {
      if (!pr.is_object() || !mentions_change(text_member(pr, "body"), reviewed.kind, number, url, reviewed.path))
        continue;
      out.changes.push_back(
          {"PR #" + std::to_string(number_member(pr, "number")), text_member(pr, "title"), url_member(pr, "url")});
    }
    if (doc->size() >= kPerPage)
      out.cut = "only the first " + std::to_string(kPerPage) + " open pull requests of " + repo +
                " were looked at: more may be open";
    return out;
  }
  const auto id = percent_encode(project);
  for (std::size_t page = 1; page <= kPages; ++page) {
    const auto path = "projects/" + id + "/merge_requests?state=opened&per_page=" + std::to_string(kPerPage) +
                      "&page=" + std::to_string(page);
    std::vector<std::string> args{"api", path};
    if (on != "gitlab.com") {
      args.push_back("--hostname");
      args.push_back(on);
    }
    auto listed = cli.run("glab", args, cwd, 120s);
    if (!listed) return std::move(listed).error();
    auto doc = parse_json_output(listed->bytes, "glab api " + path);
    if (!doc) return std::move(doc).error();
    if (!doc->is_array()) return "glab api " + path + " printed no list of merge requests";
    for (const auto& mr : *doc) {
      if (!mr.is_object() ||
          !mentions_change(text_member(mr, "description"), reviewed.kind, number, url, reviewed.path))
        continue;
      out.changes.push_back(
          {"MR !" + std::to_string(number_member(mr, "iid")), text_member(mr, "title"), url_member(mr, "web_url")});
    }
    if (doc->size() < kPerPage) return out;
  }
  out.cut = "only the first " + std::to_string(kPages * kPerPage) + " open merge requests of " + project +
            " were looked at: more may be open";
  return out;
}

}  // namespace vintrel_core::forge
