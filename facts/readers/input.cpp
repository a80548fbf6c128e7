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
