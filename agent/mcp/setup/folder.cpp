/*
 * Loads and stores the JSON records of a set-up session in its folder. Reads pass through
 * read_text and then read_file, which keep two outcomes apart: a file that does not exist gives an
 * empty optional, while one that cannot be read or decoded gives a reason with its path. The
 * context file first gets a pass of its own over repeated keys. Writes share write_file, and
 * proposal_number stands apart, turning a proposal id into its number.
 */
#include "agent/mcp/setup/folder.hpp"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace json = vintrel_core::json;
namespace err = vintrel_core::error;

namespace {

std::string shown(const fs::path& p) { return vintrel_core::path::to_posix(p); }

// The text of `path`, none when it does not exist.
Reason<std::optional<std::string>> read_text(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // The type is tested before `ec`, because status may set `ec` for a path that does not exist. In
  // the other order, an absent file would become a failure.
  if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return "cannot read " + shown(path) + ": " + ec.message();
  if (!fs::is_regular_file(st)) return "cannot read " + shown(path) + ": not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is copied at once, before building the message can change it. A file removed between
    // the status call and the open still counts as absent.
    const int e = errno;
    if (e == ENOENT) return std::optional<std::string>();
    return "cannot read " + shown(path) + ": " + std::error_code(e, std::generic_category()).message();
  }
  std::ostringstream buf;
  // For an empty file this insertion sets the fail bit of `buf`, not of `in`. The test of
  // `in.bad()` therefore lets it through as an empty text, which is not the same as an absent
  // file.
  buf << in.rdbuf();
  if (in.bad()) return "cannot read " + shown(path) + ": read error";
  std::string text = buf.str();
  if (!vintrel_core::text::is_utf8(text)) return "cannot read " + shown(path) + ": stream did not contain valid UTF-8";
  return std::optional<std::string>(std::move(text));
}

// The record T of the file `name` in `folder`, none when it is missing. Records reject a
// repeated key; the context keeps the later text of a repeated path, so its file reads with
// the last value winning.
template <class T>
Reason<std::optional<T>> read_file(const fs::path& folder, const char* name,
                                   json::DuplicateKeys duplicates = json::DuplicateKeys::Reject) {
  const fs::path path = folder / name;
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  // The outer result carries a failure and the inner optional carries absence, hence the double
  // dereference where the text is used.
  if (!*text) return std::optional<T>();
  if (duplicates == json::DuplicateKeys::Reject) {
    // Read from the text itself, so that a record's fault says where it stands.
    auto r = vintrel_core::records::read_text<T>(**text, files_mode());
    if (!r) return shown(path) + ": invalid JSON: " + err::Failure(r.error()).message();
    return std::optional<T>(std::move(r).value());
  }
  // This way goes through a parsed value, in which a later duplicate has already replaced the
  // earlier one before the record is read.
  json::ParseOptions opts;
  opts.duplicate_keys = duplicates;
  auto v = json::parse(**text, opts);
  if (!v) return shown(path) + ": invalid JSON: " + err::Failure(v.error()).message();
  auto r = vintrel_core::records::read<T>(std::move(*v), files_mode());
  if (!r) return shown(path) + ": invalid JSON: " + r.error().message;
  return std::optional<T>(std::move(r).value());
}

template <class T>
Reason<void> write_file(const fs::path& folder, const char* name, const T& record) {
  const fs::path path = folder / name;
  auto w = vintrel_core::file::write_json_pretty(path, vintrel_core::records::write(record));
  if (!w) return shown(path) + ": " + w.error().text();
  return {};
}

}  // namespace

Reason<std::optional<Ask>> pending_ask(const fs::path& folder) { return read_file<Ask>(folder, "ask.json"); }

Reason<std::vector<Ask>> settled_asks(const fs::path& folder) {
  std::vector<Ask> out;
  // Rounds are numbered from 1, so element i holds round i + 1. The first gap ends the list: with
  // ask-1 and ask-3 on disk, only ask-1 is returned. An unreadable round fails the whole call
  // instead of shortening the list.
  for (std::size_t n = 1; n <= kMaxRounds; ++n) {
    const std::string name = "ask-" + std::to_string(n) + ".json";
    auto a = read_file<Ask>(folder, name.c_str());
    if (!a) return std::move(a).error();
    if (!*a) break;
    out.push_back(std::move(**a));
  }
  return out;
}

Reason<std::optional<Proposal>> load_proposal(const fs::path& folder) {
  return read_file<Proposal>(folder, "proposal.json");
}

namespace {

// Refuses a key met twice in one object of the value the cursor stands before, except among
// the entries of the top-level `current` map, where the later text wins.
err::Result<void, err::JsonError> no_repeated_key(json::Cursor& c, bool top) {
  // Consumes exactly one value from the cursor, calling itself for elements and members, so the
  // caller can go on with the next one.
  auto kind = c.peek();
  if (!kind) return kind.error();
  if (*kind == json::Cursor::Kind::Array) {
    if (auto r = c.begin_array(); !r) return r;
    for (;;) {
      auto more = c.next_element();
      if (!more) return more.error();
      if (!*more) return {};
      if (auto r = no_repeated_key(c, false); !r) return r;
    }
  }
  if (*kind != json::Cursor::Kind::Object) return c.skip();
  if (auto r = c.begin_object(); !r) return r;
  // Each object has its own set: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::set<std::string> keys;
  for (;;) {
    auto key = c.next_key();
    if (!key) return key.error();
    if (!*key) return {};
    // The insertion comes before the test for `current`, so a second top-level `current` is still
    // refused.
    if (!keys.insert(**key).second) return c.error("duplicate field `" + **key + "`");
    // Skipping leaves everything below this map unchecked. A key named `current` deeper down gets
    // no such exemption, because nested calls pass false for `top`.
    if (top && **key == "current") {
      if (auto r = c.skip(); !r) return r;
    } else if (auto r = no_repeated_key(c, false); !r) {
      return r;
    }
  }
}

}  // namespace

Reason<SetupContext> load_context(const fs::path& folder) {
  const fs::path path = folder / "context.json";
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  if (*text) {
    json::Cursor c(**text);
    // This pass must come before read_file, whose last-wins parse would silently accept a repeated
    // key anywhere in the file.
    if (auto r = no_repeated_key(c, true); !r)
      return shown(path) + ": invalid JSON: " + err::Failure(r.error()).message();
  }
  auto c = read_file<SetupContext>(folder, "context.json", json::DuplicateKeys::LastWins);
  if (!c) return std::move(c).error();
  return c->value_or(SetupContext{});
}

Reason<void> write_ask(const fs::path& folder, const Ask& ask) { return write_file(folder, "ask.json", ask); }

Reason<void> write_proposal(const fs::path& folder, const Proposal& proposal) {
  return write_file(folder, "proposal.json", proposal);
}

std::optional<std::uint32_t> proposal_number(std::string_view id) {
  // substr clamps on a short id, and an id that passes has at least two characters, so substr(2)
  // below cannot throw.
  if (id.substr(0, 2) != "p-") return std::nullopt;
  // Decimal digits only: no sign.
  const std::string_view rest = id.substr(2);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // All the characters must be used and the value must fit: `p-12` gives 12 and `p-007` gives 7,
  // while `p-12a` stops early and `p-4294967296` is out of range, so both give none.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

}  // namespace vintrel_agent::mcp::setup
