#include "core/run.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "core/digest.hpp"
#include "core/fsutil.hpp"
#include "core/ids.hpp"
#include "core/platform.hpp"
#include "core/records.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"

namespace vintrel_core::run {

namespace {

using error::Error;
using error::IoError;

constexpr int kClaimAttempts = 1000;

error::Result<void, Error> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(IoError{ec.value(), ec.message()});
  return {};
}

std::uint64_t next_after(std::optional<std::uint64_t> highest) {
  if (!highest) return 1;
  if (*highest == std::numeric_limits<std::uint64_t>::max()) return *highest;
  return *highest + 1;
}

void keep_highest(std::optional<std::uint64_t>& highest, std::uint64_t n) {
  if (!highest || n > *highest) highest = n;
}

// Creates `path` exclusively. True when created, false when it existed already.
error::Result<bool, Error> create_claim(const fs::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error(IoError::last());
  }
  ::close(fd);
  return true;
}

// The highest number among the entries of `dir` whose names, less `suffix`, are ids of
// `parse`. Unreadable entries and other names are ignored.
template <class Parse>
error::Result<std::optional<std::uint64_t>, IoError> highest_in(const fs::path& dir,
                                                                std::string_view suffix,
                                                                Parse parse) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return IoError{ec.value(), ec.message()};
  std::optional<std::uint64_t> highest;
  // Stepping with an error code: a listing that fails halfway is a failure, never a throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!text::is_utf8(name) || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    if (auto n = parse(std::string_view(name).substr(0, name.size() - suffix.size()))) {
      keep_highest(highest, *n);
    }
  }
  if (ec) return IoError{ec.value(), ec.message()};
  return highest;
}

}  // namespace

error::Result<void, Error> RunPaths::ensure() const {
  if (auto r = make_dirs(sections()); !r) return r;
  return make_dirs(executions());
}

fs::path RunPaths::execution(std::string_view id) const {
  return executions() / (sanitize(id) + ".json");
}

error::Result<std::string, Error> RunPaths::claim_execution() const {
  if (auto r = make_dirs(executions()); !r) return std::move(r).error();
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto highest = highest_in(executions(), ".json", ids::ExecId::parse);
    const auto n = next_after(highest ? *highest : std::nullopt);
    const std::string id = ids::ExecId{n}.text();
    auto created = create_claim(execution(id));
    if (!created) return std::move(created).error();
    if (*created) return id;
  }
  return Error::tool("cannot allocate an execution id");
}

error::Result<std::string, Error> RunPaths::claim_draft_id() const {
  if (auto r = make_dirs(ids()); !r) return std::move(r).error();
  auto lines = fsutil::read_jsonl(drafts());
  if (!lines) return std::move(lines).error();
  std::optional<std::uint64_t> in_journal;
  for (const auto& l : *lines) {
    if (!l.value.is_object()) continue;
    auto it = l.value.find("id");
    if (it == l.value.end() || !it->is_string()) continue;
    if (auto n = ids::DraftId::parse(it->get_ref<const std::string&>())) {
      keep_highest(in_journal, *n);
    }
  }
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto in_folder = highest_in(ids(), "", ids::DraftId::parse);
    if (!in_folder) return Error(in_folder.error());
    std::optional<std::uint64_t> highest = in_journal;
    if (*in_folder) keep_highest(highest, **in_folder);
    const std::string id = ids::DraftId{next_after(highest)}.text();
    auto created = create_claim(ids() / id);
    if (!created) return std::move(created).error();
    if (*created) return id;
  }
  return Error::tool("cannot allocate a draft id");
}

error::Result<void, Error> RunPaths::append_event(std::string_view kind,
                                                  const json::Value& data) const {
  return run::append_event(events(), kind, data);
}

error::Result<void, Error> append_event(const fs::path& journal, std::string_view kind,
                                        const json::Value& data) {
  json::Value event = json::Value::object();
  event["ts"] = now_iso();
  event["kind"] = std::string(kind);
  if (data.is_object()) {
    for (const auto& [key, value] : data.items()) {
      if (key == "ts" || key == "at" || key == "kind") continue;
      event[key] = value;
    }
  }
  return fsutil::append_jsonl(journal, event);
}

std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  if (ms < 0) {  // before 1970: keep the fraction positive
    secs -= std::chrono::seconds(1);
    ms += 1000;
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  return buf;
}

std::string sanitize(std::string_view in) {
  std::string out;
  for (std::size_t pos = 0; pos < in.size();) {
    const auto d = text::decode_at(in, pos);
    pos += d.len;
    const char32_t c = d.cp;
    const bool keep = d.valid && c < 0x80 &&
                      ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    if (keep) out += static_cast<char>(c);
    else if (out.empty() || out.back() != '-') out += '-';
  }
  const std::size_t b = out.find_first_not_of("-.");
  if (b == std::string::npos) return "_";
  const std::size_t e = out.find_last_not_of("-.");
  out = out.substr(b, e - b + 1);
  if (out.size() > 100) out.resize(100);  // ASCII only: bytes are characters
  return out.empty() ? "_" : out;
}

namespace {
// The last component of `path`, trailing separators aside ("a/b/" ends in "b").
fs::path last_component(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename();
}
}  // namespace

std::string repo_key(const fs::path& root) {
  const fs::path path = platform::real_path_or_same(root);
  const fs::path last = last_component(path);
  const bool plain = !last.empty() && last != "." && last != ".." && last != "/";
  const std::string name = plain ? text::to_utf8_lossy(last.native()) : std::string();
  return "local-" + sanitize(name) + "-" +
         digest::sha256_hex(text::to_utf8_lossy(path.native())).substr(0, 12);
}

std::string repo_key(const std::optional<std::string>& name, const fs::path& root) {
  if (!name) return repo_key(root);
  const fs::path path = platform::real_path_or_same(root);
  return sanitize(*name) + "-" +
         digest::sha256_hex(text::to_utf8_lossy(path.native())).substr(0, 8);
}

const records::Codec& ForgeLink::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<ForgeLink>("ForgeLink")
          .required("name", &ForgeLink::name)
          .required("label", &ForgeLink::label)
          .optional("url", &ForgeLink::url)
          .written(records::Writing::NullWhenAbsent)
          .build();
  return r;
}

const records::Codec& RunRecord::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<RunRecord>("RunRecord")
          .required("base", &RunRecord::base)
          .required("head", &RunRecord::head)
          .optional("pr", &RunRecord::pr)
          .written(records::Writing::NullWhenAbsent)
          .optional("forge", &RunRecord::forge)
          .optional("profiles", &RunRecord::profiles)
          .optional("manualChecks", &RunRecord::manual_checks)
          .required("createdAt", &RunRecord::created_at)
          .required("vintrelVersion", &RunRecord::vintrel_version)
          .build();
  return r;
}

const records::Codec& FactsFile::describe() {
  static const records::RecordDesc r = records::RecordBuilder<FactsFile>("FactsFile")
                                           .required("run", &FactsFile::run)
                                           .required("facts", &FactsFile::facts)
                                           .build();
  return r;
}

error::Result<fs::path, Error> save_facts(const RunPaths& paths, const FactsFile& file,
                                          const DocumentCheck& check) {
  const json::Value doc = records::write(file);
  if (check) {
    if (auto r = check(doc, "facts.json (about to be written)"); !r) return std::move(r).error();
  }
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  const fs::path out = paths.facts();
  if (auto r = fsutil::write_json_pretty(out, doc); !r) return std::move(r).error();
  return out;
}

error::Result<fs::path, Error> save_facts(const RunPaths& paths, const FactsFile& file) {
  return save_facts(paths, file, [](const json::Value& doc, std::string_view label) {
    return schema::assert_valid("fact", doc, label);
  });
}

}  // namespace vintrel_core::run
