/*
 * Reads a whole JSON file in one go and tells an absent file (an empty optional) from one that
 * cannot be read or parsed (an error naming its path).
 */
#include "core/review/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file.hpp"
#include "core/path.hpp"

namespace vintrel_core::review {

const records::Mode& strict_file_mode() {
  static const records::Mode m{records::UnknownKeys::Skip};
  return m;
}

ReviewError invalid_document(const fs::path& file, std::string_view message) {
  return ReviewError(error::Error::usage(path::to_posix(file) + ": invalid JSON: " + std::string(message)));
}

Result<std::optional<json::Value>> read_strict_document(const fs::path& file, MissingFile missing) {
  if (missing == MissingFile::CheckedByMetadata) {
    struct stat st {};
    // Any failure of the query counts as absent here, but a read that fails after it is an error.
    if (::stat(file.c_str(), &st) != 0) return std::optional<json::Value>();
  }
  auto text = file::read_bytes(file);
  if (!text) {
    if (text.error().code == ENOENT && missing == MissingFile::IsAbsent) return std::optional<json::Value>();
    return ReviewError(error::Error::usage("cannot read " + path::to_posix(file) + ": " + text.error().text));
  }
  json::ParseOptions opts;
  // With this, {"a":1,"a":2} ends as an invalid JSON error instead of one value silently winning.
  opts.duplicate_keys = json::DuplicateKeys::Reject;
  auto v = json::parse(*text, opts);
  if (!v) return invalid_document(file, error::Error(v.error()).text());
  return std::optional<json::Value>(std::move(v).value());
}

}  // namespace vintrel_core::review
