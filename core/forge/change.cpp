/*
 * Turns change references and git remotes into forge kinds, numbers, labels and web addresses.
 * Parsing gives an empty optional for whatever does not fit, so callers test the result instead of
 * catching errors. The remote that `detect` finds can be handed to `forge_link`, which builds its
 * label and address from the same per-kind helpers that give the word, the mark and the path of a
 * change.
 */
#include "core/forge/change.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/git.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace vintrel_core::forge {

std::string_view name_of(ForgeKind kind) { return kind == ForgeKind::Github ? "github" : "gitlab"; }

std::string change_path(ForgeKind kind, std::uint64_t number) {
  return (kind == ForgeKind::Github ? "/pull/" : "/-/merge_requests/") + std::to_string(number);
}

std::string label(ForgeKind kind, std::uint64_t number) {
  return (kind == ForgeKind::Github ? "#" : "!") + std::to_string(number);
}

std::string_view word(ForgeKind kind) { return kind == ForgeKind::Github ? "PR" : "MR"; }

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal of ASCII digits that fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow is refused, not wrapped: 18446744073709551616, one above the largest 64-bit value,
  // gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim_ascii(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ChangeSpec> parse_change(std::string_view reference) {
  const auto ref = text::trim(reference);
  const auto marks = ref.find_first_not_of("!#");
  // "12", "!12" and "#12" all leave "12", so the mark does not choose a forge. Marks alone leave
  // an empty text, which is no number and then fails as an address too.
  const auto rest = marks == std::string_view::npos ? std::string_view{} : ref.substr(marks);
  if (all_digits(rest)) {
    const auto n = decimal(rest);
    if (!n) return std::nullopt;
    return ChangeNumber{*n};
  }
  std::string_view u = ref;
  if (u.size() > 7 && u.starts_with("https://")) u.remove_prefix(8);
  else if (u.starts_with("http://")) u.remove_prefix(7);
  else return std::nullopt;
  // Cut before the markers are searched, so a query or fragment can neither supply a marker nor
  // trail the number: "/pull/12#top" still reads 12.
  u = u.substr(0, u.find_first_of("#?"));
  const auto slash = u.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto host = u.substr(0, slash);
  const auto project = u.substr(slash + 1);
  ForgeKind kind = ForgeKind::Gitlab;
  // The GitLab marker is tried first, and `marker` is the length of the one found. In
  // "group/app/-/merge_requests/12/diffs" it starts at 9, so the number is read from 9 + 18 = 27
  // as "12/diffs" and cut at the slash to 12.
  std::size_t at = project.find("/-/merge_requests/");
  std::size_t marker = 18;
  if (at == std::string_view::npos) {
    at = project.find("/pull/");
    marker = 6;
    kind = ForgeKind::Github;
    if (at == std::string_view::npos) return std::nullopt;
  }
  auto number = project.substr(at + marker);
  number = number.substr(0, number.find('/'));
  // `decimal` takes digits only, so a single leading plus is dropped here: "+12" reads 12, "++12"
  // is refused.
  if (number.starts_with('+')) number.remove_prefix(1);
  const auto n = decimal(number);
  if (!n) return std::nullopt;
  return ChangeUrl{std::string(host), std::string(project.substr(0, at)), kind, *n};
}

std::optional<std::pair<std::string, std::string>> parse_remote(std::string_view address) {
  const auto parts = url::split(trim_ascii(address));
  if (parts.form == url::Form::Local) return std::nullopt;
  const std::string_view host = parts.host;
  // The order of the trims matters: slashes at the end go first so that ".git" is seen behind
  // them, and again last for what its removal bares. "/group/app.git/" becomes "group/app", and
  // "group/app/.git" does too.
  std::string_view raw = parts.path;
  while (raw.ends_with('/')) raw.remove_suffix(1);
  while (raw.ends_with(".git")) raw.remove_suffix(4);
  while (raw.starts_with('/')) raw.remove_prefix(1);
  while (raw.ends_with('/')) raw.remove_suffix(1);
  if (host.empty() || raw.empty()) return std::nullopt;
  return std::pair{std::string(host), std::string(raw)};
}

std::optional<ForgeRemote> detect(const git::Git& git) {
  auto names = git.remotes();
  // Puts "origin" first; the stable sort keeps the other remotes in the order git gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return a == "origin" && b != "origin"; });
  std::optional<std::string> url;
  for (const auto& name : names) {
    // The first remote with an address decides alone: when that address is a local path, the later
    // remotes are not tried.
    if ((url = git.remote_url(name))) break;
  }
  if (!url) return std::nullopt;
  auto parsed = parse_remote(*url);
  if (!parsed) return std::nullopt;
  auto& [host, path] = *parsed;
  // An error while looking counts as the file being absent, so detection goes on.
  const auto exists = [&](const char* name) {
    std::error_code ec;
    return std::filesystem::exists(git.folder() / name, ec);
  };
  // The host's name outweighs the files in the folder. For a host that names neither forge,
  // ".gitlab-ci.yml" is looked for before ".github", and GitLab stands when neither is there.
  ForgeKind kind = ForgeKind::Gitlab;
  if (host.find("github") != std::string::npos) kind = ForgeKind::Github;
  else if (host.find("gitlab") != std::string::npos) kind = ForgeKind::Gitlab;
  else if (exists(".gitlab-ci.yml")) kind = ForgeKind::Gitlab;
  else if (exists(".github")) kind = ForgeKind::Github;
  return ForgeRemote{std::move(host), std::move(path), kind};
}

json::Value to_json(const ForgeLink& link) {
  json::Value v = json::Value::object();
  v["name"] = name_of(link.name);
  v["label"] = link.label;
  // The key is written even without an address, as null.
  v["url"] = link.url ? json::Value(*link.url) : json::Value(nullptr);
  return v;
}

std::optional<ForgeLink> forge_link(std::uint64_t number, std::optional<ForgeKind> configured,
                                    const std::optional<ForgeRemote>& remote) {
  // A configured kind wins over the remote's; with neither there is no link.
  const auto kind = configured ? configured : remote ? std::optional(remote->kind) : std::nullopt;
  if (!kind) return std::nullopt;
  ForgeLink link{*kind, std::string(word(*kind)) + " " + label(*kind, number), std::nullopt};
  // The address needs a remote of the same kind, since the path's form belongs to the forge.
  // Number 12 on GitHub with the remote "group/app" gives "PR #12" and an address ending in
  // "/group/app/pull/12"; with a GitLab remote only the label remains.
  if (remote && remote->kind == *kind)
    link.url = "https://" + remote->host + "/" + remote->path + change_path(*kind, number);
  return link;
}

}  // namespace vintrel_core::forge
