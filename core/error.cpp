/*
 * Gives errors of several kinds a common set of texts, and builds chains of causes on top. An
 * `Error` holds one alternative in `v_`, and its methods choose by that index to give the kind,
 * the message, a possible cause or a debug form. A `Failure` flattens an `Error` into plain
 * strings, `context` puts a new message in front, and `one_line` and `report` print the chain from
 * the outermost message inwards.
 */
#include "core/error.hpp"

#include <cstdio>
#include <cstring>

namespace vintrel_core::error {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string io_debug(const IoError& e) {
  return "Os { code: " + std::to_string(e.code) + ", message: " + quoted(e.text) + " }";
}

std::string json_text(const JsonError& e) {
  if (e.line > 0) {
    return e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  }
  return e.message;
}

// Appends `text` as one cause line: continuation lines are indented by `indent` spaces.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  // Padding follows line feeds only, since the caller has already placed the first line.
  std::string pad(indent, ' ');
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
}

}  // namespace

IoError IoError::from_errno(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError{code, text};
}

// Name "a.json" and step "open" give "a.json: open: " before the old text; the code is unchanged.
IoError IoError::said_of(std::string_view name, std::string_view step) && {
  text = std::string(name) + ": " + std::string(step) + ": " + text;
  return std::move(*this);
}

Error::Kind Error::kind() const {
  // The indexes follow the order of the variant's alternatives, here and in `text` and `debug`, so
  // a change of that order must be made in all three.
  switch (v_.index()) {
    case 0: return std::get<Text>(v_).kind;
    case 1: return Kind::Io;
    case 2: return Kind::Json;
    default: return Kind::Yaml;
  }
}

std::string Error::text() const {
  switch (v_.index()) {
    case 0: return std::get<Text>(v_).text;
    case 1: return std::get<IoError>(v_).text;
    case 2: return json_text(std::get<JsonError>(v_));
    default: return std::get<YamlError>(v_).message;
  }
}

std::optional<std::string> Error::cause() const {
  // Only a JSON error that carries an I/O error has a cause.
  if (const auto* j = std::get_if<JsonError>(&v_); j && j->io) return j->io->text;
  return std::nullopt;
}

std::string Error::debug() const {
  switch (v_.index()) {
    case 0: {
      const auto& t = std::get<Text>(v_);
      return std::string(t.kind == Kind::Usage ? "Usage(" : "Tool(") + quoted(t.text) + ")";
    }
    case 1: return "Io(" + io_debug(std::get<IoError>(v_)) + ")";
    case 2: {
      const auto& j = std::get<JsonError>(v_);
      return "Json(Error(" + quoted(j.message) + ", line: " + std::to_string(j.line) +
             ", column: " + std::to_string(j.column) + "))";
    }
    default: return "Yaml(Error(" + quoted(std::get<YamlError>(v_).message) + "))";
  }
}

Failure::Failure(const Error& e) : message_(e.text()) {
  if (auto c = e.cause()) causes_.push_back(*c);
}
Failure::Failure(const IoError& e) : Failure(Error(e)) {}
Failure::Failure(const JsonError& e) : Failure(Error(e)) {}
Failure::Failure(const YamlError& e) : Failure(Error(e)) {}

Failure Failure::context(std::string message) const& {
  Failure copy = *this;
  // The move selects the overload below; without it this one would call itself forever.
  return std::move(copy).context(std::move(message));
}

Failure Failure::context(std::string message) && {
  Failure out(std::move(message));
  out.causes_.reserve(causes_.size() + 1);
  // The old message becomes the first cause: "A" with cause "B", given context "C", becomes "C"
  // with causes "A", "B".
  out.causes_.push_back(std::move(message_));
  for (auto& c : causes_) out.causes_.push_back(std::move(c));
  return out;
}

std::string Failure::one_line() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string Failure::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  // A single cause is not numbered; several are numbered from 0.
  if (causes_.size() == 1) {
    out += "\n    ";
    append_indented(out, causes_[0], 4);
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    char num[32];
    // Five columns for the number plus ": " make the 7 by which continuation lines are indented.
    std::snprintf(num, sizeof num, "\n%5zu: ", i);
    out += num;
    append_indented(out, causes_[i], 7);
  }
  return out;
}

}  // namespace vintrel_core::error
