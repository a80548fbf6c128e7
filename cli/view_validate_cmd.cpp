// `vintrel view validate FILE [--strict] [--facts F] [--json]`: checks a view file against the
// embedded schema and the referential rules and prints its diagnostics, or the report as JSON.
#include "cli/view_validate_cmd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "view/skeleton/inputs.hpp"
#include "view/validate.hpp"

namespace vintrel_cli::view_cmd {

namespace {

namespace json = vintrel_core::json;
using vintrel_view::diagnostics::Diagnostic;
using vintrel_view::diagnostics::Severity;

// The bytes of the file at `path`; "cannot read {shown}" with the system's reason otherwise (a
// folder included).
Result<std::string> read_text(const std::filesystem::path& path, const std::string& shown) {
  auto failed = [&](int code) {
    return Failure(vintrel_core::error::IoError::from_errno(code)).context("cannot read " + shown);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  auto bytes = vintrel_core::file::read_all(fd);
  ::close(fd);
  if (!bytes.ok()) return failed(bytes.error().code);
  return std::move(bytes).value();
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = vintrel_core::text::char_count(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string_view label(Severity s, bool strict) {
  switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warn";
    case Severity::Strict: return strict ? "error" : "strict";
  }
  return "error";
}

}  // namespace

std::string diagnostic_line(std::string_view label, const Diagnostic& d) {
  const auto line = [](const std::string& t) {
    return vintrel_core::text::visible(t, vintrel_core::text::Visible::Form::Line);
  };
  return padded(label, 6) + " " + padded(d.rule, 5) + " " + line(d.path) + "  " + line(d.message) + "\n";
}

Result<Ending> validate(const view::Validate& args, std::ostream& out_stream) {
  // The findings do not depend on --strict: it only relabels strict findings and counts them
  // against validity, so validation itself runs in the tolerant mode.
  vintrel_view::ValidateOptions opts;
  if (args.facts) {
    const std::string shown = vintrel_core::text::to_utf8_lossy(args.facts->string());
    auto text = read_text(*args.facts, shown);
    if (!text.ok()) return text.error();
    auto facts = json::parse(*text);
    if (!facts.ok()) return Failure(facts.error()).context(shown + " is not JSON");
    opts.facts = vintrel_view::fact_ids(*facts);
  }
  const std::string file = vintrel_core::text::to_utf8_lossy(args.file.string());
  auto text = read_text(args.file, file);
  if (!text.ok()) return text.error();
  auto checked = vintrel_view::validate::validate_str(*text, opts);
  const auto& items = checked.diagnostics;
  const std::size_t errors = vintrel_view::diagnostics::count(items, Severity::Error);
  const std::size_t warnings = vintrel_view::diagnostics::count(items, Severity::Warning);
  const std::size_t stricts = vintrel_view::diagnostics::count(items, Severity::Strict);
  const bool valid = errors == 0 && !(args.strict && stricts > 0);
  if (args.json) {
    json::Value report = json::Value::object();
    report["file"] = file;
    report["valid"] = valid;
    report["items"] = json::Value::array();
    for (const auto& d : items) report["items"].push_back(d.to_json());
    out_stream << json::to_pretty(report) << '\n';
  } else {
    std::string out;
    for (const Diagnostic& d : items) {
      out += diagnostic_line(label(d.severity, args.strict), d);
      if (d.hint) out += std::string(13, ' ') + "↳ " + *d.hint + "\n";
    }
    out += file + ": " + std::to_string(errors) + " error(s), " + std::to_string(warnings) + " warning(s), " +
           std::to_string(stricts) + " strict\n";
    out_stream << out;
  }
  out_stream << std::flush;
  // The document and its text are left to the end of the process rather than taken apart here.
  vintrel_core::platform::leave_to_exit(std::move(checked));
  vintrel_core::platform::leave_to_exit(std::move(text));
  return valid ? Ending::Success : Ending::StatusOne;
}

}  // namespace vintrel_cli::view_cmd
