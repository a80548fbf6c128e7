#include "facts/changes.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/diff.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::changes {

namespace {

using vintrel_core::model::Change;

// A decimal number with one optional leading "+"; nothing when it does not read or is too big.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string rename_arg(std::uint32_t threshold) { return "-M" + std::to_string(threshold) + "%"; }

std::vector<FileChange> parse_name_status(std::string_view name_status) {
  std::vector<FileChange> list;
  const auto t = util::split(name_status, '\0');
  std::size_t i = 0;
  while (i + 1 < t.size()) {
    const auto tok = t[i];
    if (tok.empty()) {
      ++i;
      continue;
    }
    FileChange fc;
    if (tok.front() == 'R' || tok.front() == 'C') {
      fc.old_path = std::string(t[i + 1]);
      fc.path = i + 2 < t.size() ? std::string(t[i + 2]) : std::string();
      fc.status = Change::Moved;
      fc.similarity = read_unsigned<std::uint8_t>(tok.substr(1));
      i += 3;
    } else {
      fc.path = std::string(t[i + 1]);
      fc.status = tok.front() == 'A'   ? Change::Added
                  : tok.front() == 'D' ? Change::Removed
                                       : Change::Modified;
      i += 2;
    }
    list.push_back(std::move(fc));
  }
  return list;
}

namespace {

// The name-and-status records completed with the counts and the line numbers, then sorted.
std::vector<FileChange> complete(std::vector<FileChange> list, std::string_view numstat,
                                 std::string_view patch) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(list.size() * 2);
  for (std::size_t k = 0; k < list.size(); ++k) index[list[k].path] = k;

  {
    const auto t = util::split(numstat, '\0');
    std::size_t i = 0;
    while (i + 1 < t.size()) {
      const auto tok = t[i];
      if (tok.empty()) {
        ++i;
        continue;
      }
      std::string_view added_text = tok, removed_text, path_text;
      bool has_path = false;
      const auto tab1 = tok.find('\t');
      if (tab1 != std::string_view::npos) {
        added_text = tok.substr(0, tab1);
        const auto rest = tok.substr(tab1 + 1);
        const auto tab2 = rest.find('\t');
        if (tab2 == std::string_view::npos) {
          removed_text = rest;
        } else {
          removed_text = rest.substr(0, tab2);
          path_text = rest.substr(tab2 + 1);
          has_path = true;
        }
      }
      std::string_view path;
      if (has_path && !path_text.empty()) {
        path = path_text;
        i += 1;
      } else {
        path = i + 2 < t.size() ? t[i + 2] : std::string_view();
        i += 3;
      }
      const auto it = index.find(path);
      if (it == index.end()) continue;
      auto& fc = list[it->second];
      if (added_text == "-") {
        fc.binary = true;
        fc.added = 0;
        fc.removed = 0;
      } else {
        fc.binary = false;
        fc.added = read_unsigned<std::uint32_t>(added_text).value_or(0);
        fc.removed = read_unsigned<std::uint32_t>(removed_text).value_or(0);
      }
    }
  }

  {
    auto diffs = vintrel_core::diff::parse(patch);
    std::unordered_map<std::string_view, const vintrel_core::diff::FileDiff*> by_path;
    by_path.reserve(diffs.size() * 2);
    for (const auto& d : diffs) by_path[d.path] = &d;
    for (auto& fc : list) {
      const auto it = by_path.find(fc.path);
      if (it == by_path.end()) continue;
      fc.added_lines = it->second->added_lines();
      fc.removed_lines = it->second->removed_lines();
    }
  }

  std::stable_sort(list.begin(), list.end(), [](const FileChange& a, const FileChange& b) {
    return util::locale_less(a.path, b.path);
  });
  return list;
}

}  // namespace

std::vector<FileChange> join_outputs(std::string_view name_status, std::string_view numstat,
                                     std::string_view patch) {
  return complete(parse_name_status(name_status), numstat, patch);
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, const OnListed& on_listed) {
  const std::string m = rename_arg(threshold);
  const std::string b(base), h(head);
  VINTREL_TRY(const std::string names,
              git.run({"diff", "--name-status", "-z", "--no-ext-diff", "--no-color", m, b, h}));
  std::vector<FileChange> listed = parse_name_status(names);
  if (on_listed) on_listed(listed);
  // The two content diffs are the slow part: they overlap, and the first failure in run order
  // is the one reported.
  std::optional<vintrel_core::error::ErrorResult<std::string>> patch;
  std::thread patch_thread;
  const std::vector<std::string> patch_args = {"diff", "-U0", "--no-ext-diff", "--no-color", m, b, h};
  try {
    patch_thread = std::thread([&] { patch = git.run(patch_args); });
  } catch (const std::system_error&) {
    // No thread: the patch is read after the counts.
  }
  auto counts = git.run({"diff", "--numstat", "-z", "--no-ext-diff", "--no-color", m, b, h});
  if (patch_thread.joinable()) patch_thread.join();
  if (!counts) return std::move(counts).error();
  if (!patch) patch = git.run(patch_args);
  if (!*patch) return std::move(*patch).error();
  return complete(std::move(listed), counts.value(), patch->value());
}

}  // namespace vintrel_facts::changes
