#include "facts/readers/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include <re2/re2.h>

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/readers/xml.hpp"

namespace vintrel_facts::readers {

namespace error = vintrel_core::error;

namespace {

// Whether the XML declaration at the top of `bytes` names ISO-8859-1 (Latin-1).
bool declares_latin1(std::string_view bytes) {
  static const re2::RE2 re(R"re(^\s*<\?xml[^>]*?\sencoding\s*=\s*["']([A-Za-z0-9._-]+)["'])re");
  std::string name;
  if (!re2::RE2::PartialMatch(re2::StringPiece(bytes.data(), std::min<std::size_t>(bytes.size(), 512)), re, &name))
    return false;
  name = vintrel_core::text::ascii_lower(name);
  return name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" || name == "latin-1" ||
         name == "l1";
}

// A report's bytes as UTF-8: without a leading byte order mark, from Latin-1 when its XML
// declaration says so, else with invalid sequences replaced by U+FFFD.
std::string decoded(std::string bytes) {
  if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (vintrel_core::text::is_utf8(bytes)) return bytes;
  if (declares_latin1(bytes)) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const unsigned char c : bytes) vintrel_core::text::append_utf8(out, c);
    return out;
  }
  return vintrel_core::text::to_utf8_lossy(bytes);
}

}  // namespace

namespace {

// The descriptor of the report `path` under `root` and its size, opened as a report is read:
// inside the tree, no link followed, a regular file within the cap.
error::ErrorResult<std::uint64_t> open_report(vintrel_core::file::Fd& f, std::string_view root, std::string_view path) {
  const std::string shown(path);
  auto resolved = vintrel_core::path::inside_tree(std::string(root), std::string(path));
  if (!resolved) return error::Error::tool(shown + ": missing, or resolves outside the tree");
  f.reset(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return error::Error(error::IoError::last());
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return error::Error(error::IoError::last());
  if (!S_ISREG(st.st_mode)) return error::Error::tool(shown + ": not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxReportBytes) {
    return error::Error::tool(shown + ": " + std::to_string(size) + " bytes, over the " +
                              std::to_string(kMaxReportBytes) + "-byte cap");
  }
  return size;
}

}  // namespace

error::ErrorResult<ReaderInput::Measure> ReaderInput::measure(std::string_view root, std::string_view path,
                                                              std::string_view element) {
  vintrel_core::file::Fd f(-1);
  VINTREL_TRY(const std::uint64_t size, open_report(f, root, path));
  Measure out;
  out.bytes = size;
  xml::ElementCount count(element);
  std::string piece(std::size_t{1} << 16, '\0');
  for (std::uint64_t left = size; left > 0;) {
    const ssize_t n =
        ::read(f.get(), piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error::Error(error::IoError::last());
    if (n == 0) break;
    count.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  out.elements = count.count();
  return out;
}

error::ErrorResult<ReaderInput> ReaderInput::read(std::string_view root, std::string_view path) {
  const std::string shown(path);
  vintrel_core::file::Fd f(-1);
  VINTREL_TRY(const std::uint64_t size, open_report(f, root, path));
  auto bytes = vintrel_core::file::read_up_to(f.get(), static_cast<std::size_t>(size));
  if (!bytes) return error::Error(std::move(bytes).error());
  ReaderInput in;
  in.path = shown;
  in.text = decoded(std::move(bytes).value());
  return in;
}

error::ErrorResult<ReaderInput> ReaderInput::open(std::string_view root, std::string_view path) {
  vintrel_core::file::Fd f(-1);
  VINTREL_TRY(const std::uint64_t size, open_report(f, root, path));
  ReaderInput in;
  in.path = std::string(path);
  in.from = std::string(root);
  in.bytes = size;
  return in;
}

error::ErrorResult<std::string> ReaderInput::whole() const {
  if (!from) return text;
  VINTREL_TRY(auto in, read(*from, path));
  return std::move(in.text);
}

namespace {

// How many bytes at the end of `s` begin a character that bytes after them may end: at most
// three, from its first byte.
std::size_t open_tail(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > k ? k : 0;
  }
  return 0;
}

}  // namespace

// The file of a report being read: its descriptor, the bytes left to read, and how they are
// decoded (as `decoded` does the whole text: as they are when all of it is UTF-8, from Latin-1
// when its XML declaration says so and it is not, else with ill-formed sequences replaced).
struct Pieces::File {
  enum class Mode { Lossy, Latin1 };
  vintrel_core::file::Fd fd{-1};
  std::uint64_t size = 0, left = 0;
  Mode mode = Mode::Lossy;
  std::string raw, out;
  std::size_t carry = 0;  // bytes at the start of `raw` left from the piece before

  // Reads the next bytes after those carried; false at the end of the file. Failure: the
  // system's error.
  error::ErrorResult<bool> fill() {
    raw.erase(0, raw.size() - carry);
    if (left == 0) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, vintrel_core::tuning::kReportPiece));
    const std::size_t at = raw.size();
    raw.resize(at + want);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd.get(), raw.data() + at + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return error::Error(error::IoError::last());
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    raw.resize(at + got);
    left = got < want ? 0 : left - got;
    return got > 0;
  }

  error::ErrorResult<void> rewind() {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return error::Error(error::IoError::last());
    left = size;
    raw.clear();
    carry = 0;
    return {};
  }
};

Pieces::Pieces(const ReaderInput& input) : input_(input) {}
Pieces::~Pieces() = default;

std::string_view Pieces::next() {
  if (failure_) return {};
  if (!input_.from) {
    if (started_) return {};
    started_ = true;
    return input_.text;
  }
  const auto fail = [this](error::Error e) {
    failure_ = std::move(e);
    return std::string_view();
  };
  if (!started_) {
    started_ = true;
    file_ = std::make_unique<File>();
    auto size = open_report(file_->fd, *input_.from, input_.path);
    if (!size) return fail(std::move(size).error());
    file_->size = file_->left = size.value();
    auto first = file_->fill();
    if (!first) return fail(std::move(first).error());
    // A byte order mark goes; a text that says it is Latin-1 is so unless it is all UTF-8,
    // which only a pass over the whole file tells.
    if (std::string_view(file_->raw).starts_with("\xEF\xBB\xBF")) file_->raw.erase(0, 3);
    if (declares_latin1(file_->raw)) {
      bool utf8 = true;
      for (;;) {
        const std::string_view got = file_->raw;
        const std::size_t tail = file_->left > 0 ? open_tail(got) : 0;
        if (!vintrel_core::text::is_utf8(got.substr(0, got.size() - tail))) {
          utf8 = false;
          break;
        }
        file_->carry = tail;
        auto more = file_->fill();
        if (!more) return fail(std::move(more).error());
        if (!more.value()) {
          utf8 = file_->carry == 0;
          break;
        }
      }
      if (!utf8) file_->mode = File::Mode::Latin1;
      if (auto back = file_->rewind(); !back) return fail(std::move(back).error());
      if (auto again = file_->fill(); !again) return fail(std::move(again).error());
      if (std::string_view(file_->raw).starts_with("\xEF\xBB\xBF")) file_->raw.erase(0, 3);
    }
  } else {
    auto more = file_->fill();
    if (!more) return fail(std::move(more).error());
  }
  File& f = *file_;
  for (;;) {
    const std::string_view got = f.raw;
    if (got.empty()) return {};
    f.out.clear();
    if (f.mode == File::Mode::Latin1) {
      for (const unsigned char c : got) vintrel_core::text::append_utf8(f.out, c);
      f.carry = 0;
    } else {
      const std::size_t tail = f.left > 0 ? open_tail(got) : 0;
      const std::string_view whole = got.substr(0, got.size() - tail);
      if (vintrel_core::text::is_utf8(whole)) f.out.assign(whole);
      else f.out = vintrel_core::text::to_utf8_lossy(whole);
      f.carry = tail;
    }
    if (!f.out.empty()) return f.out;
    auto more = f.fill();  // only bytes carried: the rest of their character comes next
    if (!more) return fail(std::move(more).error());
  }
}

vintrel_core::json::Source Pieces::source() {
  return [this] { return next(); };
}

bool each_line(Pieces& pieces, const std::function<bool(std::string_view line)>& each) {
  constexpr std::size_t most = vintrel_core::tuning::kReportLineBytes;
  std::string partial;  // the start of a line the piece before ended in
  std::uint64_t number = 1;
  // A line too long to be one of a report's: the reading ends there, the line not held.
  const auto too_long = [&] {
    pieces.failure_ = error::Error::tool("a line of more than " + std::to_string(most) + " bytes at line " +
                                         std::to_string(number) + ": not read");
    return true;
  };
  for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    std::size_t start = 0;
    for (std::size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', start)) {
      std::string_view line = piece.substr(start, nl - start);
      if (partial.size() + line.size() > most) return too_long();
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      if (!each(line)) return false;
      partial.clear();
      start = nl + 1;
      ++number;
    }
    if (partial.size() + (piece.size() - start) > most) return too_long();
    partial.append(piece.substr(start));
  }
  if (!partial.empty()) return each(partial);
  return true;
}

std::string ReaderInput::source_path() const { return !path.empty() && path.front() == '<' ? std::string(".") : path; }

std::string ReaderContext::category(std::string_view path) const {
  return classify ? classify(path) : std::string("code");
}

ReaderContext bare_reader_ctx(std::string folder, FactKind kind) {
  ReaderContext ctx;
  ctx.folder = std::move(folder);
  ctx.kind = kind;
  ctx.collector = vintrel_core::model::to_string(kind);
  return ctx;
}

Value decimal(double d) {
  if (!std::isfinite(d)) return Value();
  if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0) {
    if (d < 0) return Value(static_cast<std::int64_t>(d));
    return Value(static_cast<std::uint64_t>(d));
  }
  return Value(d);
}

double percent(double part, double whole) { return std::floor(part / whole * 1000.0 + 0.5) / 10.0; }

FactDraft unavailable(const ReaderContext& ctx, std::string reason, std::string source_path,
                      const vintrel_core::tools::ToolSpec* missing) {
  return fact_build::unavailable_fact(ctx.collector, ctx.kind, std::move(reason), std::move(source_path),
                                      fact_build::AbsenceStatus::Unavailable, missing);
}

}  // namespace vintrel_facts::readers
