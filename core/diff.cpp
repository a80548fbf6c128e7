/*
 * Reads git's diff output with a state machine driven one line at a time. `parse` cuts its text at
 * line feeds and feeds `Reader::line`; `finish` must follow the last line, or the last file stays
 * in the reader. A "diff --git " line hands on the file before it and opens a header, whose lines
 * settle paths and status until a hunk header reads. From there body lines move the base and head
 * line numbers, and go to the sink, the hunk, the number lists or the side texts, as the
 * constructor chose.
 */
#include "core/diff.hpp"

#include <limits>
#include <type_traits>
#include <utility>

#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::diff {

namespace {

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// An unsigned decimal number with an optional leading "+", no other character.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit stops the loop long before `v` could wrap, as the types read here
    // have at most 32 bits. For an 8-bit T, "256" goes 2, 25, 256 and is refused, while "255"
    // passes.
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(v);
}

// Index of the closing quote of a text that opens with one, skipping escaped bytes.
std::optional<std::size_t> closing_quote(std::string_view s) {
  // In `"a\"b"` the backslash at index 2 moves `i` over the quote at 3, so the result is 5.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::nullopt;
}

std::string decode(std::string_view quoted, PathForm form) {
  return form == PathForm::Bytes ? unquote_bytes(quoted) : unquote(quoted);
}

// The path of a "--- " or "+++ " line, without the two-byte side prefix.
std::string header_path(std::string_view rest, std::string_view prefix, PathForm form) {
  std::string p;
  if (!rest.empty() && rest[0] == '"') {
    const auto end = closing_quote(rest);
    p = decode(end ? rest.substr(0, *end + 1) : rest, form);
  } else {
    // git ends an unquoted name that holds spaces with a tab here, which is not part of the path.
    p = std::string(rest.substr(0, rest.find('\t')));
  }
  // In a quoted path the prefix stands inside the quotes, so it can only be cut after decoding.
  if (p.starts_with(prefix)) p.erase(0, prefix.size());
  return p;
}

struct GitLinePaths {
  std::string path;
  std::optional<std::string> old_path;
};

// The two paths of a "diff --git " line, from the text after that prefix.
GitLinePaths git_line_paths(std::string_view r, PathForm form) {
  if (r.size() >= 2 && r[0] == '"') {
    if (const auto end = closing_quote(r)) {
      std::string base = decode(r.substr(0, *end + 1), form);
      std::string_view rest = r.substr(*end + 1);
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      std::string head = decode(rest, form);
      if (base.starts_with("a/")) base.erase(0, 2);
      if (head.starts_with("b/")) head.erase(0, 2);
      return {std::move(head), std::move(base)};
    }
  }
  // "a/P b/P": the same path on both sides is split in the middle, so that a path holding
  // " b/" itself is not cut at its first occurrence.
  if (r.size() >= 5 && r.size() % 2 == 1 && r.starts_with("a/")) {
    // Two prefixes, the space and two equal paths make 2n + 5 bytes, hence the test for an odd
    // size. "a/x b/y b/x b/y" has 15 bytes, so n is 5 and both paths are "x b/y".
    const std::size_t n = (r.size() - 5) / 2;
    const std::string_view p = r.substr(2, n);
    if (r.substr(2 + n, 3) == " b/" && r.substr(5 + n) == p) return {std::string(p), std::string(p)};
  }
  // Differing paths are cut at the first " b/". The result is provisional: rename, "---" and "+++"
  // lines of the header overwrite it. With no separator the path is empty and there is no old
  // path.
  const auto sep = r.find(" b/");
  if (sep == std::string_view::npos) return {};
  std::string base(strip_prefix(r.substr(0, sep), "a/"));
  std::string head = decode(r.substr(sep + 1), form);
  if (head.starts_with("b/")) head.erase(0, 2);
  return {std::move(head), std::move(base)};
}

struct Range {
  std::uint32_t start = 0;
  // A range without a comma covers one line, so "5" reads as start 5, length 1.
  std::uint32_t len = 1;
};

std::optional<Range> read_range(std::string_view s) {
  Range r;
  const auto comma = s.find(',');
  const auto start = read_unsigned<std::uint32_t>(s.substr(0, comma));
  if (!start) return std::nullopt;
  r.start = *start;
  if (comma != std::string_view::npos) {
    const auto len = read_unsigned<std::uint32_t>(s.substr(comma + 1));
    if (!len) return std::nullopt;
    r.len = *len;
  }
  // An empty range names the line before the gap, and the start is moved to the line after it:
  // "12,0" gives 13 and "0,0" gives 1. The largest start is refused because adding one would wrap
  // to 0.
  if (r.len == 0) {
    if (r.start == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++r.start;
  }
  return r;
}

// Expects a line that begins with "@@ -", which the caller has checked. "@@ -3,2 +4,0 @@ f" leaves
// "3,2 +4,0" as ranges, split at " +" into base 3 with length 2 and head 5 with length 0. If
// either range fails to read, the whole header does.
std::optional<Hunk> read_hunk_header(std::string_view line) {
  const std::string_view after = line.substr(4);
  const auto close = after.find(" @@");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view ranges = after.substr(0, close);
  const auto plus = ranges.find(" +");
  if (plus == std::string_view::npos) return std::nullopt;
  const auto base = read_range(ranges.substr(0, plus));
  const auto head = read_range(ranges.substr(plus + 2));
  if (!base || !head) return std::nullopt;
  Hunk h;
  h.header = std::string(line);
  h.old_start = base->start;
  h.old_len = base->len;
  h.new_start = head->start;
  h.new_len = head->len;
  return h;
}

}  // namespace

std::string_view status_name(DiffStatus status) {
  switch (status) {
    case DiffStatus::Added: return "added";
    case DiffStatus::Deleted: return "deleted";
    case DiffStatus::Modified: return "modified";
    case DiffStatus::Renamed: return "renamed";
  }
  return "modified";
}

// Sees only lines held in the hunks, so the list is shorter than `added` once lines were cut, and
// empty when the reader kept numbers or used a sink.
std::vector<std::uint32_t> FileDiff::added_lines() const {
  std::vector<std::uint32_t> out;
  for (const auto& h : hunks)
    for (const auto& l : h.lines)
      if (l.t == '+' && l.n) out.push_back(*l.n);
  return out;
}

std::vector<std::uint32_t> FileDiff::removed_lines() const {
  std::vector<std::uint32_t> out;
  for (const auto& h : hunks)
    for (const auto& l : h.lines)
      if (l.t == '-' && l.o) out.push_back(*l.o);
  return out;
}

Reader::Reader(Keep keep, PathForm paths, std::function<void(ReadFile&&)> on_file, std::uint64_t max_numbers,
               std::uint64_t max_text)
    : keep_(keep), paths_(paths), on_file_(std::move(on_file)), room_(max_numbers), max_text_(max_text) {}

Reader::Reader(PathForm paths, std::function<void(ReadFile&&)> on_file, LineCaps caps)
    : keep_(Keep::Lines), paths_(paths), on_file_(std::move(on_file)), room_(UINT64_MAX), caps_(caps) {}

Reader::Reader(PathForm paths, std::function<void(ReadFile&&)> on_file, LineSink sink)
    : keep_(Keep::Lines), paths_(paths), on_file_(std::move(on_file)), room_(UINT64_MAX), sink_(std::move(sink)) {}

void Reader::hand_on() {
  if (!cur_) return;
  FileDiff& f = cur_->diff;
  // The base path is set for nearly every file while its header is read, and is dropped here when
  // it tells nothing more. A copy has a different base path and stays Modified, so it keeps its
  // source.
  if (f.status != DiffStatus::Renamed && f.old_path) {
    if (*f.old_path == f.path || f.status == DiffStatus::Added || f.status == DiffStatus::Deleted) f.old_path.reset();
  }
  // The lists grew by doubling: a large patch kept whole would hold their spare room too.
  for (auto& h : f.hunks) h.lines.shrink_to_fit();
  f.hunks.shrink_to_fit();
  // What was gathered in the reader's room is copied at its size, or handed on when large.
  const auto take = [](auto& room) {
    // Copying leaves the capacity in the reader for the next file to reuse; moving a large buffer
    // out keeps one big file from holding that memory for the rest of the run. `auto` makes `out`
    // a value, so clearing `room` cannot touch it.
    auto out =
        room.size() * sizeof(room[0]) <= tuning::kDiffRoomKept ? std::decay_t<decltype(room)>(room) : std::move(room);
    room.clear();
    return out;
  };
  // A side stays without a text, rather than with an empty one, when the file had no hunk or the
  // side passed its cap.
  if (text_on_[0]) cur_->old_text.emplace(take(texts_[0]));
  if (text_on_[1]) cur_->new_text.emplace(take(texts_[1]));
  text_on_[0] = text_on_[1] = false;
  cur_->removed_lines = take(numbers_[0]);
  cur_->added_lines = take(numbers_[1]);
  // The file leaves `cur_` before the callback runs, so a repeated `finish` finds nothing and
  // hands no file on twice.
  ReadFile done = std::move(*cur_);
  cur_.reset();
  on_file_(std::move(done));
}

void Reader::finish() { hand_on(); }

void Reader::line(std::string_view line) {
  // Tested first, even inside a hunk: body lines begin with a space, sign or backslash, so file
  // content cannot match it.
  if (line.size() >= 11 && line.starts_with("diff --git ")) return start_file(line);
  if (!cur_) return;
  // Header lines are looked for only before the first hunk. Later, "--- x" is a removed line whose
  // text is "-- x".
  if (in_header_ && header_line(line)) return;
  if (line.size() >= 4 && line.starts_with("@@ -") && hunk_header(line)) return;
  if (in_header_ || !in_hunk_ || line.empty()) return;
  body_line(line);
}

void Reader::start_file(std::string_view line) {
  // Must come before `cur_` is replaced and the per-file state is reset, or the previous file
  // would be lost.
  hand_on();
  auto paths = git_line_paths(line.substr(11), paths_);
  cur_.emplace();
  in_hunk_ = false;
  kept_lines_ = 0;
  kept_bytes_ = 0;
  cur_->diff.path = std::move(paths.path);
  cur_->diff.old_path = std::move(paths.old_path);
  in_header_ = true;
}

bool Reader::header_line(std::string_view line) {
  FileDiff& f = cur_->diff;
  if (line.starts_with("new file mode")) {
    f.status = DiffStatus::Added;
    return true;
  }
  if (line.starts_with("deleted file mode")) {
    f.status = DiffStatus::Deleted;
    return true;
  }
  if (line.starts_with("rename from ")) {
    f.old_path = decode(line.substr(12), paths_);
    f.status = DiffStatus::Renamed;
    return true;
  }
  if (line.starts_with("rename to ")) {
    f.path = decode(line.substr(10), paths_);
    f.status = DiffStatus::Renamed;
    return true;
  }
  if (line.starts_with("similarity index ")) {
    std::string_view v = line.substr(17);
    while (!v.empty() && v.back() == '%') v.remove_suffix(1);
    f.similarity = read_unsigned<std::uint8_t>(v);
    return true;
  }
  if (line.starts_with("Binary files ") || line == "GIT binary patch") {
    f.binary = true;
    return true;
  }
  if (line.starts_with("--- ")) {
    // For an added file this line is /dev/null and the path from the "diff --git " line stays;
    // `hand_on` drops it.
    if (line != "--- /dev/null") f.old_path = header_path(line.substr(4), "a/", paths_);
    return true;
  }
  if (line.starts_with("+++ ")) {
    if (line == "+++ /dev/null") {
      // A deleted file has no head path, so it takes the base path, which the "---" line has
      // already set.
      if (f.old_path) f.path = *f.old_path;
    } else {
      f.path = header_path(line.substr(4), "b/", paths_);
    }
    return true;
  }
  // Other header lines, such as "index", end up here and are dropped by `line` while `in_header_`
  // holds.
  return false;
}

bool Reader::hunk_header(std::string_view line) {
  auto h = read_hunk_header(line);
  if (!h) return false;
  FileDiff& f = cur_->diff;
  old_no_ = h->old_start;
  new_no_ = h->new_start;
  in_hunk_ = true;
  // A note directly after the hunk header has no line to apply to and must not shorten text from
  // the previous hunk.
  last_ = 0;
  // Only the first hunk starts the texts. A later one must append to them, and must not reopen a
  // side that passed its cap.
  if (keep_ == Keep::Texts && f.hunks.empty() && !f.binary) {
    for (std::size_t side = 0; side < 2; ++side) {
      text_on_[side] = true;
      texts_[side].clear();
    }
  }
  // Past a cap the file's hunks are counted, not kept; a sink gets them instead.
  if (sink_.hunk) {
    sink_.hunk(f, *h);
  } else if (f.cut_lines == 0) {
    f.hunks.push_back(std::move(*h));
  }
  in_header_ = false;
  return true;
}

// `count_line` runs last because the other steps use the current numbers as those of this line.
// `line` has already dropped empty input, so the first byte exists.
void Reader::body_line(std::string_view line) {
  const char t = line[0];
  if (t == '\\' && keep_ == Keep::Texts) return no_newline_note();
  if (t != ' ' && t != '-' && t != '+') return;
  if (keep_ == Keep::Texts) keep_text(t, line.substr(1));
  if (sink_.line) {
    send_line(t, line.substr(1));
  } else if (keep_ == Keep::Lines) {
    keep_line(t, line.substr(1, caps_.line_bytes));
  } else if (t != ' ') {
    keep_number(t);
  }
  count_line(t);
}

// After "-x" only the base text loses its line feed, after "+x" only the head text, and after a
// context line both.
void Reader::no_newline_note() {
  // "\ No newline at end of file": the line before it has no line feed on its sides.
  if (last_ == 0) return;
  for (std::size_t side = 0; side < 2; ++side)
    if ((side == 0 ? last_ != '+' : last_ != '-') && text_on_[side] && !texts_[side].empty() &&
        texts_[side].back() == '\n')
      texts_[side].pop_back();
}

// Context goes to both sides. The cap counts the line feed too: with a cap of 4, "abc" just fits.
// A side that passes it is given up for the whole file while the other goes on.
void Reader::keep_text(char t, std::string_view code) {
  last_ = t;
  for (std::size_t side = 0; side < 2; ++side) {
    if (!text_on_[side] || (side == 0 ? t == '+' : t == '-')) continue;
    std::string& text = texts_[side];
    if (text.size() + code.size() + 1 > max_text_) {
      text_on_[side] = false;
      std::string().swap(text);  // the room a side past the cap took is let go
      continue;
    }
    text.append(code);
    text.push_back('\n');
  }
}

// The counts in the `FileDiff` given to the sink do not include this line yet.
void Reader::send_line(char t, std::string_view line_code) {
  FileDiff& f = cur_->diff;
  const std::string code(line_code);
  if (t == ' ') {
    sink_.line(f, DiffLine{' ', code, old_no_, new_no_});
  } else if (t == '-') {
    sink_.line(f, DiffLine{'-', code, old_no_, std::nullopt});
  } else {
    sink_.line(f, DiffLine{'+', code, std::nullopt, new_no_});
  }
}

void Reader::keep_line(char t, std::string_view code) {
  FileDiff& f = cur_->diff;
  // Subtracting the smaller value keeps the room left from wrapping below 0. With a cap of 10 and
  // 8 bytes kept, a 3-byte line is cut, and so is each line after it, even a shorter one, so the
  // kept lines are an unbroken start of the file.
  if (f.cut_lines > 0 || kept_lines_ >= caps_.lines || code.size() > caps_.bytes - std::min(caps_.bytes, kept_bytes_)) {
    ++f.cut_lines;
    return;
  }
  ++kept_lines_;
  kept_bytes_ += code.size();
  // A hunk is there to take the line: `hunk_header` adds one as long as nothing was cut, and the
  // test above has ruled out cut lines.
  Hunk& h = f.hunks.back();
  if (t == ' ') {
    h.lines.push_back({' ', std::string(code), old_no_, new_no_});
  } else if (t == '-') {
    h.lines.push_back({'-', std::string(code), old_no_, std::nullopt});
  } else {
    h.lines.push_back({'+', std::string(code), std::nullopt, new_no_});
  }
}

// `room_` is shared by both lists and is not refilled between files. `complete` turns false only
// when a number is really lost, not when the last place is filled.
void Reader::keep_number(char t) {
  if (room_ == 0) {
    cur_->complete = false;
  } else {
    --room_;
    (t == '-' ? numbers_[0] : numbers_[1]).push_back(t == '-' ? old_no_ : new_no_);
  }
}

// From base 10 and head 10, a context line moves both to 11, then a removed line is base 11 and
// moves only the base to 12, and an added line is head 11.
void Reader::count_line(char t) {
  FileDiff& f = cur_->diff;
  switch (t) {
    case ' ':
      ++old_no_;
      ++new_no_;
      break;
    case '-':
      ++old_no_;
      ++f.removed;
      break;
    default:
      ++new_no_;
      ++f.added;
      break;
  }
}

std::vector<FileDiff> parse(std::string_view text) { return parse(text, PathForm::Text); }

std::vector<FileDiff> parse(std::string_view text, PathForm paths) {
  std::vector<FileDiff> files;
  Reader reader(Keep::Lines, paths, [&](ReadFile&& f) { files.push_back(std::move(f.diff)); });
  std::size_t pos = 0;
  // Text ending in a line feed yields one more empty line, which the reader ignores. Setting `pos`
  // past the size ends the loop.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    reader.line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
  }
  reader.finish();
  return files;
}

std::string unquote(std::string_view text) {
  // Tested here as well so that an unquoted text skips the UTF-8 replacement and keeps its bytes.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  return vintrel_core::text::to_utf8_lossy(unquote_bytes(text));
}

std::string unquote_bytes(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view in = text.substr(1, text.size() - 2);
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) break;  // a lone final backslash ends the text
    const char e = in[i + 1];
    if (e >= '0' && e <= '9' && i + 2 < in.size()) {
      const std::string_view run = in.substr(i + 1, 3);
      // Moves to the last byte of the run; the loop's own step then passes it.
      i += run.size();
      if (!vintrel_core::text::is_utf8(run)) {
        bytes.push_back('\0');
        continue;
      }
      std::string_view digits = run;
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      unsigned v = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        if (d < '0' || d > '7') {
          ok = false;
          break;
        }
        // "101" gives 1, 8, 65, the byte for "A". "400" gives 256, which is no byte and becomes
        // "?".
        v = v * 8 + static_cast<unsigned>(d - '0');
      }
      if (ok && v <= 255) {
        bytes.push_back(static_cast<char>(v));
      } else {
        bytes.push_back('?');
      }
      continue;
    }
    ++i;
    switch (e) {
      case 'n': bytes.push_back('\n'); break;
      case 't': bytes.push_back('\t'); break;
      // git also writes these control characters as letter escapes
      case 'a': bytes.push_back('\a'); break;
      case 'b': bytes.push_back('\b'); break;
      case 'f': bytes.push_back('\f'); break;
      case 'r': bytes.push_back('\r'); break;
      case 'v': bytes.push_back('\v'); break;
      // An escaped quote or backslash stands for itself.
      default: bytes.push_back(e); break;
    }
  }
  return bytes;
}

}  // namespace vintrel_core::diff
