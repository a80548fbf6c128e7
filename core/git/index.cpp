#include "core/git/index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <optional>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/git/detail.hpp"

namespace vintrel_core::git::index {

namespace fs = std::filesystem;

namespace {

// The whole of a file; nothing when it cannot be read.
std::optional<std::string> whole_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto bytes = file::read_all(fd);
  ::close(fd);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The number of the prefix-compressed names of version 4, as git encodes it; nothing when it
// runs past `end` or overflows.
std::optional<std::uint64_t> varint(const unsigned char*& p, const unsigned char* end) {
  if (p >= end) return std::nullopt;
  unsigned char c = *p++;
  std::uint64_t value = c & 127;
  while (c & 128) {
    ++value;
    if (value == 0 || (value >> 57) != 0 || p >= end) return std::nullopt;
    c = *p++;
    value = (value << 7) + (c & 127);
  }
  return value;
}

// The tree the cache names for the whole index, from the cache's extension: its first record
// is the root ("" NUL, the count of entries it covers, a space, its subtree count, a line end,
// then the tree id when the count is not negative). Nothing when the root is out of date, the
// record does not read, or it covers another number of entries.
std::optional<std::string> root_tree(std::string_view data, std::size_t id_bytes, std::size_t entries) {
  if (data.empty() || data[0] != '\0') return std::nullopt;
  const auto line_end = data.find('\n', 1);
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view counts = data.substr(1, line_end - 1);
  const auto space = counts.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  const std::string_view count = counts.substr(0, space);
  if (count[0] == '-') return std::nullopt;
  std::size_t covered = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    covered = covered * 10 + static_cast<std::size_t>(c - '0');
    if (covered > entries) return std::nullopt;
  }
  if (covered != entries || data.size() < line_end + 1 + id_bytes) return std::nullopt;
  return digest::hex(data.substr(line_end + 1, id_bytes));
}

// Whether a repository's settings keep git where it found them: none names another working tree
// (or a file of settings per worktree), says the repository is bare, or brings in more settings.
bool plain_settings(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    std::string line;
    for (const char c : text.substr(at, lf - at))
      if (c != ' ' && c != '\t' && c != '\r') line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    at = lf + 1;
    if (line.find("worktree") != std::string::npos || line.rfind("[include", 0) == 0) return false;
    if (line.rfind("bare", 0) == 0 && line != "bare=false") return false;
  }
  return true;
}

}  // namespace

std::string entry_id(const Entry& entry, const Index& index) {
  return digest::hex(std::string_view(reinterpret_cast<const char*>(entry.id.data()), index.id_bytes));
}

std::vector<CacheRecord> cache_records(const Index& index) {
  std::vector<CacheRecord> out;
  std::string_view data = index.cache;
  // Each record: its folder's name NUL, the count of entries it covers (-1 when out of date), a
  // space, its count of subfolders, a line end, then its tree unless out of date. The records of
  // a folder's subfolders follow it.
  struct Open {
    std::size_t record;
    std::size_t subfolders_left;
  };
  std::vector<Open> open;
  const auto number = [](std::string_view digits, long long& value) {
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 18) return false;
    value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    return true;
  };
  while (!data.empty()) {
    const auto nul = data.find('\0');
    const auto line_end = nul == std::string_view::npos ? nul : data.find('\n', nul);
    if (line_end == std::string_view::npos) return {};
    CacheRecord r;
    r.name = data.substr(0, nul);
    const std::string_view counts = data.substr(nul + 1, line_end - nul - 1);
    const auto space = counts.find(' ');
    long long covered = 0;
    long long subfolders = 0;
    if (space == std::string_view::npos || !number(counts.substr(0, space), covered) ||
        !number(counts.substr(space + 1), subfolders) || subfolders < 0 || covered < -1)
      return {};
    data.remove_prefix(line_end + 1);
    while (!open.empty() && open.back().subfolders_left == 0) open.pop_back();
    if (open.empty()) {
      if (!out.empty() || !r.name.empty()) return {};  // only the top has no parent
    } else {
      if (r.name.empty() || r.name.find('/') != std::string_view::npos) return {};
      --open.back().subfolders_left;
      r.parent = open.back().record;
    }
    if (covered >= 0) {
      if (data.size() < index.id_bytes) return {};
      r.tree = data.substr(0, index.id_bytes);
      r.covered = static_cast<std::size_t>(covered);
      data.remove_prefix(index.id_bytes);
    }
    open.push_back(Open{out.size(), static_cast<std::size_t>(subfolders)});
    out.push_back(r);
  }
  return out;
}

std::string record_folder(const std::vector<CacheRecord>& records, std::size_t at) {
  std::vector<std::string_view> names;
  for (; at != CacheRecord::kTop && records[at].parent != CacheRecord::kTop; at = records[at].parent)
    names.push_back(records[at].name);
  std::string folder;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!folder.empty()) folder += '/';
    folder.append(*it);
  }
  return folder;
}

std::vector<CachedTree> cached_trees(const Index& index) {
  const auto records = cache_records(index);
  std::vector<CachedTree> out;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!records[i].tree.empty())
      out.push_back(CachedTree{record_folder(records, i), digest::hex(records[i].tree), records[i].covered});
  return out;
}

std::pair<std::size_t, std::size_t> entries_under(const Index& index, std::string_view folder) {
  const auto& entries = index.entries;
  if (folder.empty()) return {0, entries.size()};
  // The paths under it sort from "folder/" up to "folder0", '0' following '/'.
  const auto at = [&entries, folder](char end) {
    std::string bound(folder);
    bound += end;
    return static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), bound,
                                                     [](const Entry& e, const std::string& q) { return e.path < q; }) -
                                    entries.begin());
  };
  return {at('/'), at('0')};
}

namespace {

constexpr std::size_t kHeader = 12;

// The entries and the cache of the index `body` (the file less its check sum), whose header was
// found sound.
std::optional<Index> parse_body(std::string_view body, std::size_t id_bytes) {
  const auto* base = reinterpret_cast<const unsigned char*>(body.data());
  const std::uint32_t version = be32(base + 4);
  const std::uint32_t count = be32(base + 8);

  const unsigned char* p = base + kHeader;
  const unsigned char* const end = base + body.size();
  // Each entry: ten 32-bit fields of state and mode, the id, 16 bits of flags, 16 more when
  // extended (version 3 on), then the name.
  const std::size_t fixed = 40 + id_bytes + 2;
  Index out;
  out.id_bytes = id_bytes;
  out.entries.reserve(std::min<std::size_t>(count, body.size() / fixed));
  // The paths view the body while it is read, those of version 4 (cut against the one before)
  // the names made whole here; all go into the index's names at the end.
  std::string made;
  if (version == 4) made.reserve(body.size());
  std::size_t previous_at = 0;  // where the previous name begins in `made`
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* const start = p;
    if (static_cast<std::size_t>(end - p) < fixed) return std::nullopt;
    Entry e;
    e.stamp.ctime_s = be32(p);
    e.stamp.ctime_ns = be32(p + 4);
    e.stamp.mtime_s = be32(p + 8);
    e.stamp.mtime_ns = be32(p + 12);
    e.stamp.ino = be32(p + 20);
    e.mode = be32(p + 24);
    e.stamp.mode = e.mode;
    e.stamp.uid = be32(p + 28);
    e.stamp.gid = be32(p + 32);
    e.stamp.size = be32(p + 36);
    std::memcpy(e.id.data(), p + 40, id_bytes);
    const std::uint16_t flags = be16(p + 40 + id_bytes);
    p += fixed;
    const bool assume_valid = (flags & 0x8000) != 0;
    const bool extended = (flags & 0x4000) != 0;
    const unsigned stage = (flags >> 12) & 3;
    if (assume_valid || stage != 0) return std::nullopt;
    if (extended) {
      if (version < 3 || end - p < 2) return std::nullopt;
      const std::uint16_t more = be16(p);
      p += 2;
      if (more & 0x2000) return std::nullopt;  // only intended to be added
      if (more & 0x9fff) return std::nullopt;  // flags git has no use for on disk
      e.skip_worktree = (more & 0x4000) != 0;
    }
    const auto type = e.mode & 0170000;
    if (type != 0100000 && type != 0120000 && type != 0160000) return std::nullopt;

    if (version == 4) {
      const std::size_t previous = made.size() - previous_at;
      const auto cut = varint(p, end);
      if (!cut || *cut > previous) return std::nullopt;
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
      if (!nul) return std::nullopt;
      const std::size_t at = made.size();
      const std::size_t kept = previous - static_cast<std::size_t>(*cut);
      const auto more = static_cast<std::size_t>(nul - p);
      made.resize(at + kept + more);
      std::memcpy(made.data() + at, made.data() + previous_at, kept);
      std::memcpy(made.data() + at + kept, p, more);
      p = nul + 1;
      e.path = std::string_view(made).substr(at);
      if (e.path.empty() || (i > 0 && std::string_view(made).substr(previous_at, at - previous_at) >= e.path))
        return std::nullopt;
      previous_at = at;
    } else {
      const std::size_t length = flags & 0x0fff;
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
      if (!nul) return std::nullopt;
      const auto found = static_cast<std::size_t>(nul - p);
      if (length < 0x0fff ? found != length : found < length) return std::nullopt;
      e.path = std::string_view(reinterpret_cast<const char*>(p), found);
      // Padded with NULs to a multiple of eight bytes from the entry's start.
      const auto whole = static_cast<std::size_t>(p - start) + found;
      const std::size_t padded = (whole + 8) & ~std::size_t{7};
      if (static_cast<std::size_t>(end - start) < padded) return std::nullopt;
      p = start + padded;
      if (e.path.empty() || (!out.entries.empty() && out.entries.back().path >= e.path)) return std::nullopt;
    }
    out.entries.push_back(e);
  }
  // One string holds the names, one after another in the entries' order, and each path is
  // pointed at its own there (only its length is read of what it viewed: a name of version 4
  // may have moved since, as `made` grew).
  auto names = std::make_shared<std::string>();
  if (version == 4) {
    *names = std::move(made);
  } else {
    std::size_t total = 0;
    for (const auto& e : out.entries) total += e.path.size();
    names->reserve(total);
    for (const auto& e : out.entries) names->append(e.path);
  }
  const char* at = names->data();
  for (auto& e : out.entries) {
    e.path = std::string_view(at, e.path.size());
    at += e.path.size();
  }
  out.names = std::move(names);

  // The extensions: a signature, a 32-bit size, the data. One whose signature does not begin
  // with a capital letter must be understood by whoever reads the index.
  while (p < end) {
    if (end - p < 8) return std::nullopt;
    const std::string_view signature(reinterpret_cast<const char*>(p), 4);
    const std::uint32_t size = be32(p + 4);
    p += 8;
    if (static_cast<std::size_t>(end - p) < size) return std::nullopt;
    if (signature[0] < 'A' || signature[0] > 'Z') return std::nullopt;
    if (signature == "TREE") {
      out.cache.assign(reinterpret_cast<const char*>(p), size);
      out.tree = root_tree(out.cache, id_bytes, out.entries.size());
    }
    p += size;
  }
  return out;
}

}  // namespace

std::optional<Index> parse(std::string_view bytes, std::size_t id_bytes) {
  if (id_bytes != 20 && id_bytes != 32) return std::nullopt;
  if (bytes.size() < kHeader + id_bytes || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
  if (version < 2 || version > 4) return std::nullopt;

  // The check sum at the end is not verified, as git does not verify it when it reads the index
  // (only fsck does): git replaces an index whole, by renaming a new file over it.
  return parse_body(bytes.substr(0, bytes.size() - id_bytes), id_bytes);
}

std::optional<Place> find(const fs::path& folder) {
  // What git's environment can change: another repository, working tree or index file, or
  // settings given on git's command line.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_CONFIG_PARAMETERS",
                           "GIT_CONFIG_COUNT", "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"})
    if (std::getenv(name)) return std::nullopt;
  // A tree whose repository lies elsewhere is left to git, told where it is.
  if (detail::named_repository(folder)) return std::nullopt;
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  for (;;) {
    const fs::path dot = at / ".git";
    const auto status = fs::symlink_status(dot, ec);
    if (status.type() == fs::file_type::directory) {
      if (!fs::exists(dot / "HEAD", ec) || ec) return std::nullopt;
      // A repository without a settings file has none that move git elsewhere.
      const auto text = fs::exists(dot / "config", ec) ? whole_file(dot / "config") : std::string();
      if (!text || !plain_settings(*text)) return std::nullopt;
      // Nothing checked out, nothing staged: no index to read, and none whose commit to tell.
      if (!fs::is_regular_file(dot / "index", ec) || ec) return std::nullopt;
      return Place{at, dot / "index"};
    }
    // A linked worktree's file, say, or a folder that cannot be looked into.
    if (status.type() != fs::file_type::not_found) return std::nullopt;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

std::optional<std::string> head_commit(const Place& place) {
  const fs::path dir = place.file.parent_path();
  auto head = whole_file(dir / "HEAD");
  if (!head) return std::nullopt;
  std::string_view text = *head;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (is_full_id(text)) return std::string(text);
  constexpr std::string_view kRef = "ref: ";
  if (text.substr(0, kRef.size()) != kRef) return std::nullopt;
  const std::string ref(text.substr(kRef.size()));
  if (ref.rfind("refs/heads/", 0) != 0 || ref.find("..") != std::string::npos) return std::nullopt;
  if (auto loose = whole_file(dir / ref)) {
    std::string_view id = *loose;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.remove_suffix(1);
    return is_full_id(id) ? std::optional<std::string>(std::string(id)) : std::nullopt;
  }
  const auto packed = whole_file(dir / "packed-refs");
  if (!packed) return std::nullopt;
  const std::string line_end = " " + ref + "\n";
  const auto at = packed->find(line_end);
  if (at == std::string::npos) return std::nullopt;
  const auto start = packed->rfind('\n', at);
  const std::string_view id = std::string_view(*packed).substr(start == std::string::npos ? 0 : start + 1,
                                                               at - (start == std::string::npos ? 0 : start + 1));
  return is_full_id(id) ? std::optional<std::string>(std::string(id)) : std::nullopt;
}

std::optional<Index> read(const Place& place, std::size_t id_bytes) {
  // Mapped, as git reads it: the bytes are the system's cached pages, read in place. git
  // replaces an index by renaming a new file over it, which leaves the mapped one whole.
  auto mapped = file::MappedFile::open(place.file);
  if (!mapped) return std::nullopt;
  auto out = parse(mapped->bytes(), id_bytes);
  if (out) {
    out->written_s = mapped->state().st_mtim.tv_sec;
    out->written_ns = mapped->state().st_mtim.tv_nsec;
  }
  return out;
}

bool same_state(const Entry& entry, const struct stat& st) {
  const auto type = entry.mode & 0170000;
  if (type == 0100000) {
    if (!S_ISREG(st.st_mode) || ((entry.mode ^ st.st_mode) & 0100) != 0) return false;
  } else if (type == 0120000) {
    if (!S_ISLNK(st.st_mode)) return false;
  } else {
    return false;
  }
  const auto cut = [](auto v) { return static_cast<std::uint32_t>(v); };
  const Stamp& k = entry.stamp;
  if (k.mtime_s != cut(st.st_mtim.tv_sec) || k.mtime_ns != cut(st.st_mtim.tv_nsec) ||
      k.ctime_s != cut(st.st_ctim.tv_sec) || k.ctime_ns != cut(st.st_ctim.tv_nsec) || k.ino != cut(st.st_ino) ||
      k.uid != cut(st.st_uid) || k.gid != cut(st.st_gid) || k.size != cut(st.st_size))
    return false;
  return true;
}

bool kept_after(const Entry& entry, const Index& index) {
  return static_cast<std::int64_t>(entry.stamp.mtime_s) < index.written_s;
}

}  // namespace vintrel_core::git::index
