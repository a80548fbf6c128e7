/*
 * Works in two passes over an archive held in memory. The first finds the end record, walks the
 * central directory and plans the entries to write, so a refusal there touches no file. The
 * declared total is then taken from the budget, and the second pass unpacks, checks and writes one
 * planned entry after the other, removing the earlier files when one fails. The integer readers
 * check no bounds themselves, so offsets are compared with the archive size before they are used.
 */
#include "core/forge/unzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "core/file.hpp"
#include "core/forge/unzip_detail.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"

namespace vintrel_core::forge::unzip {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEocd = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentral = 0x02014b50;
constexpr std::uint32_t kLocal = 0x04034b50;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// Little-endian on every host. The casts to unsigned char keep a byte above 0x7F from spreading
// its sign over the upper bits; at + 1 must lie inside the view.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// CP437 above 0x7F, in order.
constexpr std::string_view kCp437High =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// Needs c >= 0x80. The table is UTF-8 with characters of differing length, so it is walked one
// character at a time by skipping continuation bytes: 0x82 skips two and returns "é".
std::string_view cp437(unsigned char c) {
  std::string_view s = kCp437High;
  for (unsigned i = 0x80; i < c; ++i) {
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    s.remove_prefix(n);
  }
  std::size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return s.substr(0, n);
}

struct Entry {
  // Points into the archive's bytes, so an entry must not outlive them.
  std::string_view raw_name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::uint32_t local = 0;
  std::uint32_t mode = 0;
  std::size_t next = 0;  // where the following central header starts
};

struct Data {
  std::string bytes;
};

// The data of an entry, read to at most its declared size plus one byte.
error::ReasonResult<Data> read_data(std::string_view bytes, const Entry& e) {
  if (static_cast<std::uint64_t>(e.local) + 30 > bytes.size() || u32(bytes, e.local) != kLocal)
    return std::string("bad local header");
  // The name and extra lengths come from the local header, because its extra field may differ in
  // length from the one in the central directory.
  const std::uint64_t start = std::uint64_t{e.local} + 30 + u16(bytes, e.local + 26) + u16(bytes, e.local + 28);
  if (start > bytes.size()) return std::string("local header past the end of the archive");
  // Data cut short is clipped here rather than refused: a stored entry then fails just below, and
  // a deflated one fails only if the inflater runs out of input.
  const auto available = std::min<std::uint64_t>(e.compressed, bytes.size() - start);
  const auto in = bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(available));
  // One byte over the declared size is enough for the caller to notice excess data without
  // unpacking the rest: an entry declaring 10 bytes yields at most 11. It also makes the loop run
  // once for a declared size of 0.
  const std::uint64_t cap = std::uint64_t{e.size} + 1;
  std::string out;
  out.reserve(e.size);
  if (e.method == 0) {
    if (available < e.compressed) return std::string("data past the end of the archive");
    out.assign(in.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(cap, in.size()))));
  } else if (e.method == 8) {
    z_stream z{};
    // Negative window bits select raw deflate, since a zip entry carries no zlib header or
    // trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string("cannot start inflating");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    while (out.size() < cap) {
      const auto room = std::min<std::uint64_t>(sizeof buf, cap - out.size());
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = static_cast<uInt>(room);
      // All the input was handed over at the start and there is always output room, so Z_BUF_ERROR
      // here means that the input ran out before the stream ended.
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, static_cast<std::size_t>(room - z.avail_out));
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    // Z_OK after the loop means that the cap was reached; the caller then reports the wrong size.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (rc == Z_BUF_ERROR) return std::string("compressed data ends early");
      return std::string("corrupt compressed data");
    }
  } else {
    return "unsupported compression method " + std::to_string(e.method);
  }
  // On a size mismatch the checksum is left out, so that the caller's message names the sizes
  // instead.
  if (out.size() == e.size) {
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (crc != e.crc) return std::string("CRC-32 mismatch");
  }
  return Data{std::move(out)};
}

}  // namespace

bool ExtractBudget::take(std::uint64_t bytes) {
  std::uint64_t left = left_.load(std::memory_order_relaxed);
  do {
    if (bytes > left) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

std::string entry_name_text(std::string_view raw) {
  // Decided by the bytes alone; the entry's flags are not consulted.
  if (text::is_utf8(raw)) return std::string(raw);
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch;
    else out += cp437(c);
  }
  return out;
}

std::string safe_relative_path(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
  // Any colon in second place counts as a drive, so a plain name like "a:b" is turned down too.
  if (name.size() >= 2 && name[1] == ':') return {};
  if (name.find('\0') != std::string_view::npos) return {};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final component is closed as well. With both
  // slashes as separators, "a/./b\..\c" becomes "a/c".
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const auto part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing is judged at each step, not on the final result: "a/../../b" is refused although
      // a component follows.
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto p : parts) out += (out.empty() ? "" : "/") + std::string(p);
  return out;
}

error::ReasonResult<std::vector<std::string>> unzip(std::string_view bytes, const std::filesystem::path& destination,
                                                    const UnzipLimits& limits, ExtractBudget* budget) {
  const std::string no_eocd = "not a zip archive (no end of central directory)";
  // The end record takes 22 bytes without its comment.
  if (bytes.size() < 22) return no_eocd;
  std::optional<std::size_t> eocd;
  const std::size_t last = bytes.size() - 22;
  const std::size_t first = last > 65535 ? last - 65535 : 0;
  // Searches backwards from the last place the record fits, over the 65535 bytes its comment can
  // hold. The test comes before the decrement, so for a 100-byte archive p runs from 78 down to 0
  // inclusive.
  for (std::size_t p = last + 1; p-- > first;) {
    if (u32(bytes, p) == kEocd) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return no_eocd;
  const std::uint16_t count = u16(bytes, *eocd + 10);
  const std::uint32_t cd_offset = u32(bytes, *eocd + 16);
  // The locator directly before the end record, or a field filled with ones, says that the real
  // values are in ZIP64 records.
  if ((*eocd >= 20 && u32(bytes, *eocd - 20) == kZip64Locator) || count == 0xFFFF || cd_offset == kMax32)
    return std::string("zip64 archives are not supported");
  const auto too_many = [&](std::uint64_t n) {
    return "zip archive has " + std::to_string(n) + " entries, more than " + std::to_string(limits.max_entries);
  };
  if (count > limits.max_entries) return too_many(count);
  if (cd_offset > *eocd) return std::string("not a readable zip archive: central directory past its end");

  // Every entry is checked before any is written: an archive refused is refused whole.
  struct Planned {
    Entry entry;
    std::string rel;
    std::string label;
  };
  std::vector<Planned> planned;
  std::set<std::string> targets;
  std::uint64_t total = 0;
  std::size_t at = cd_offset;
  for (std::size_t i = 0; i < count; ++i) {
    const auto corrupt = [&](std::string_view why) {
      return "corrupt zip entry #" + std::to_string(i) + ": " + std::string(why);
    };
    if (at + 46 > bytes.size() || u32(bytes, at) != kCentral) return corrupt("bad central directory header");
    Entry e;
    e.flags = u16(bytes, at + 8);
    e.method = u16(bytes, at + 10);
    e.crc = u32(bytes, at + 16);
    e.compressed = u32(bytes, at + 20);
    e.size = u32(bytes, at + 24);
    // The upper half of the external attributes holds the Unix mode in archives that record one.
    e.mode = u32(bytes, at + 38) >> 16;
    e.local = u32(bytes, at + 42);
    const std::size_t name_len = u16(bytes, at + 28);
    // The fixed header is followed by the name, the extra field and the comment, each of its own
    // length.
    const std::size_t header = 46 + name_len + u16(bytes, at + 30) + u16(bytes, at + 32);
    if (at + 46 + name_len > bytes.size()) return corrupt("name past the end of the archive");
    e.raw_name = bytes.substr(at + 46, name_len);
    e.next = at + header;
    const std::string name = entry_name_text(e.raw_name);
    std::string entry_label = name.empty() ? "#" + std::to_string(i) : name;
    if (e.next > bytes.size() || e.compressed == kMax32 || e.size == kMax32 || e.local == kMax32)
      return "zip64 entry " + entry_label + " is not supported";
    at = e.next;
    // Skipped entries leave before the size and encryption checks, so they add nothing to the
    // total and cannot refuse the archive through those. Their folders appear only when a file
    // below them is written.
    if (e.raw_name.ends_with('/') || e.raw_name.ends_with('\\')) continue;
    if ((e.mode & 0170000) == 0120000) continue;
    std::string rel = safe_relative_path(name);
    if (rel.empty()) continue;
    if (auto refused = file::refused_name(rel)) return std::move(*refused);
    // A second entry of one path would silently replace the first: the archive is refused there.
    if (!targets.insert(rel).second)
      return "zip entry " + entry_label + " (#" + std::to_string(i) + ") repeats " + rel + "; nothing written";
    if (e.size > limits.max_entry_bytes)
      return "zip entry " + entry_label + " declares " + std::to_string(e.size) + " bytes, more than " +
             std::to_string(limits.max_entry_bytes);
    // Cannot overflow: at most 65534 entries of less than 4 GiB each are added to a 64-bit sum.
    total += e.size;
    if (total > limits.max_total_bytes)
      return "zip archive expands past " + std::to_string(limits.max_total_bytes) + " bytes";
    if (e.flags & 1) return "zip entry " + entry_label + " is encrypted";
    planned.push_back({e, std::move(rel), std::move(entry_label)});
  }
  // Taken last, so an archive refused above costs the budget nothing; nothing is given back when a
  // later write fails.
  if (budget && !budget->take(total))
    return "the artifacts of this run expand past " + std::to_string(budget->total()) + " bytes in all";

  // What an entry's data then gets wrong takes back what the archive wrote.
  std::error_code ec;
  const bool fresh = !fs::exists(fs::symlink_status(destination, ec));
  std::vector<std::string> written;
  // A destination that was not there before is removed as a whole. One that already existed may
  // hold other content, so only the files listed in written are taken out of it. Removal goes on
  // after a failure, and the first reason is the one reported.
  const auto undone = [&](std::string why) {
    if (written.empty()) return why;
    std::optional<std::string> left;
    if (fresh) {
      if (auto gone = tree::remove(destination); !gone) left = gone.error();
    } else {
      for (const auto& rel : written)
        if (auto gone = tree::remove(destination / rel); !gone && !left) left = gone.error();
    }
    if (left) return why + "; the files written before it could not all be removed: " + *left;
    return why + "; the " + std::to_string(written.size()) + " file(s) written before it removed";
  };
  for (const auto& [e, rel, entry_label] : planned) {
    auto data = read_data(bytes, e);
    if (!data) return undone("zip entry " + entry_label + ": " + data.error());
    const auto& got = data->bytes;
    // The "+" marks data that was cut off at the cap, so its full length may be greater than the
    // number shown.
    if (got.size() != e.size)
      return undone("zip entry " + entry_label + " is " + (got.size() > e.size ? "+" : "") +
                    std::to_string(got.size()) + " bytes, declares " + std::to_string(e.size));
    if (auto failed = detail::write_entry(destination, rel, got)) return undone(std::move(*failed));
    // Added only after a successful write, so the undo and its count cover finished files.
    written.push_back(rel);
  }
  return written;
}

error::ReasonResult<std::vector<std::string>> unzip_file(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         const UnzipLimits& limits, ExtractBudget* budget) {
  auto mapped = file::MappedFile::open(archive, false);
  if (!mapped) return "cannot read " + archive.string() + ": " + mapped.error().text;
  // The planned entries hold views into the mapping, which therefore has to stay open until this
  // call returns.
  return unzip(mapped->bytes(), destination, limits, budget);
}

}  // namespace vintrel_core::forge::unzip
