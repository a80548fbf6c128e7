/*
 * Settles whether a command runs confined, turns that into the options it is run with, and fills
 * the layer laid over its tree. A plan sets `reason`, `sandboxed` and `network`, which `apply`,
 * `written` and `note` then read without changing them. The three free functions work on `over`
 * alone and leave `tree` as it is. They resolve `tree` to its canonical path first, then compare
 * resolved paths with plainly joined ones: a difference means a link on the way, and the path is
 * passed over.
 */
#include "facts/sandbox.hpp"

#include "core/file.hpp"
#include "core/path.hpp"

namespace vintrel_facts::sandbox {

Confinement Confinement::plan(std::optional<bool> sandbox, std::optional<bool> network, std::string_view label) {
  // A declared opt-out is settled before the system is asked about its sandbox; the empty last
  // argument is not read, as `plan_with` returns on the same test first.
  if (sandbox == false) return plan_with(sandbox, network, label, std::nullopt);
  return plan_with(sandbox, network, label, vintrel_core::exec::sandbox_unavailable());
}

Confinement Confinement::plan_with(std::optional<bool> sandbox, std::optional<bool> network, std::string_view label,
                                   const std::optional<vintrel_core::exec::SandboxUnavailable>& unavailable) {
  Confinement c;
  // An undeclared `sandbox` is an empty optional, which does not equal false, so it goes on
  // towards confinement.
  if (sandbox == false) {
    c.reason = "sandbox: false is declared for " + std::string(label);
    return c;
  }
  if (!unavailable) {
    c.sandboxed = true;
    // An undeclared `network` counts as refused here, while the unconfined returns keep the
    // field's default of true.
    c.network = network.value_or(false);
    return c;
  }
  // An empty text would leave bare parentheses in the reason, so a general cause stands in for it.
  const std::string why = unavailable->text.empty() ? "no sandbox-exec nor bubblewrap" : unavailable->text;
  c.reason = "sandbox unavailable on this system (" + why + ")";
  return c;
}

vintrel_core::exec::ExecOptions Confinement::apply(vintrel_core::exec::ExecOptions options,
                                                   const std::filesystem::path& tree,
                                                   const std::filesystem::path& scratch,
                                                   const std::vector<std::filesystem::path>& readable,
                                                   const std::optional<std::filesystem::path>& changes,
                                                   const std::vector<std::filesystem::path>& hidden) const {
  const std::string s = scratch.string();
  // Set ahead of the `sandboxed` test, so an unconfined command learns its scratch folder too, but
  // keeps its own temporary and cache variables.
  options = vintrel_core::exec::with_env(std::move(options), "VINTREL_SCRATCH", s);
  if (!sandboxed) return options;
  options = vintrel_core::exec::with_env(std::move(options), {
                                                                 {"TMPDIR", s + "/tmp"},
                                                                 {"TMP", s + "/tmp"},
                                                                 {"TEMP", s + "/tmp"},
                                                                 {"XDG_CACHE_HOME", s + "/cache"},
                                                                 {"npm_config_cache", s + "/cache/npm"},
                                                                 {"YARN_CACHE_FOLDER", s + "/cache/yarn"},
                                                                 {"COMPOSER_CACHE_DIR", s + "/cache/composer"},
                                                                 {"PIP_CACHE_DIR", s + "/cache/pip"},
                                                                 {"GOCACHE", s + "/cache/go-build"},
                                                             });
  // Without a network, npm's look-ups of a package it does not find installed can only fail: it
  // is told so, rather than retrying them for a minute and more.
  if (!network) options = vintrel_core::exec::with_env(std::move(options), "npm_config_offline", "true");
  vintrel_core::exec::Sandbox box;
  box.network = network;
  box.readable = readable;
  box.hidden = hidden;
  // With `changes`, `tree` stays out of the writable list and is only seen through the overlay;
  // `scratch` is writable in both cases.
  if (changes) {
    box.writable = {scratch};
    box.copy_on_write(tree, *changes);
  } else {
    box.writable = {tree, scratch};
  }
  options.sandbox = std::move(box);
  return options;
}

std::filesystem::path Confinement::written(const std::filesystem::path& tree,
                                           const std::filesystem::path& changes) const {
  // The place is worked out afresh from the arguments, so they must be the same `tree` and
  // `changes` that `apply` was given.
  if (sandboxed) return vintrel_core::exec::Sandbox::Overlay{tree, changes}.written();
  return tree;
}

std::optional<std::string> Confinement::note(std::string_view name) const {
  // Both unconfined plans set a reason; a default-built `Confinement` has none and so yields no
  // note.
  if (sandboxed || !reason) return std::nullopt;
  return std::string(name) + " ran hors sandbox: " + *reason +
         "; the reviewed code it runs could write outside its tree and reach the network";
}

std::optional<std::string> show_committed(const std::filesystem::path& tree, const std::filesystem::path& over,
                                          const std::map<std::string, std::optional<std::string>>& committed) {
  std::error_code ec;
  // The comparison with `root / rel` below holds only if the root itself has no link in it.
  const auto root = std::filesystem::canonical(tree, ec);
  if (ec) return std::nullopt;
  for (const auto& [rel, text] : committed) {
    if (!text || vintrel_core::file::refused_name(rel)) continue;
    // Only a file reached without a link: a folder laid over a linked one would hide the rest.
    const auto real = vintrel_core::path::inside_tree(root, rel);
    // If `a` links to `b`, then `a/x` resolves to `b/x` under the root, differs from the joined
    // path and is skipped.
    if (!real || *real != root / rel || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*real, ec)))
      continue;
    // Only a successful read with equal bytes skips the write; a file that can't be read is laid
    // over as well.
    if (const auto bytes = vintrel_core::file::read_bytes(*real); bytes && *bytes == *text) continue;
    if (auto w = vintrel_core::file::write_below(over, rel, *text); !w) return w.error().text(rel);
  }
  return std::nullopt;
}

vintrel_core::error::ReasonResult<std::vector<std::string>> show_absent(const std::filesystem::path& tree,
                                                                        const std::filesystem::path& over,
                                                                        const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<std::string> left;
  std::error_code ec;
  const auto root = fs::canonical(tree, ec);
  // With no resolvable tree nothing is hidden, so every path is reported as left alone.
  if (ec) return paths;
  for (const auto& rel : paths) {
    // A mark laid below a linked folder would hide the folder it leads to.
    const auto folder = vintrel_core::file::refused_name(rel)
                            ? std::nullopt
                            : vintrel_core::path::inside_tree(root, fs::path(rel).parent_path());
    // The entry itself is looked at, not what it leads to: a dangling link can still be hidden.
    const auto st = fs::symlink_status(root / rel, ec);
    if (!folder || *folder != (root / rel).parent_path() || !(fs::is_regular_file(st) || fs::is_symlink(st))) {
      left.push_back(rel);
      continue;
    }
    // A failure ends the loop, and the removals already made in `over` stay there.
    if (auto w = vintrel_core::file::remove_in_layer_below(over, rel); !w) return w.error().text(rel);
  }
  return left;
}

vintrel_core::error::ReasonResult<std::vector<std::string>> cover_links_out(const std::filesystem::path& tree,
                                                                            const std::filesystem::path& over,
                                                                            const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<std::string> covered;
  std::error_code ec;
  const auto root = fs::canonical(tree, ec);
  // The result lists what was covered, so here an unresolvable tree gives an empty list.
  if (ec) return covered;
  for (const auto& rel : paths) {
    if (vintrel_core::file::refused_name(rel)) continue;
    const fs::path at = root / rel;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) continue;
    // A file laid over a link of a linked folder would land beside it, not over it.
    const auto folder = vintrel_core::path::inside_tree(root, fs::path(rel).parent_path());
    if (!folder || *folder != at.parent_path()) continue;
    // A link is kept only if it resolves inside the tree to a regular file or folder; a link to a
    // pipe within the tree resolves, fails the type test and is covered.
    if (const auto real = vintrel_core::path::inside_tree(root, rel)) {
      const auto st = fs::status(*real, ec);
      if (fs::is_regular_file(st) || fs::is_directory(st)) continue;
    }
    if (auto w = vintrel_core::file::write_below(over, rel, ""); !w) return w.error().text(rel);
    // Recorded after the write, so each listed path has its empty file in place.
    covered.push_back(rel);
  }
  return covered;
}

}  // namespace vintrel_facts::sandbox
