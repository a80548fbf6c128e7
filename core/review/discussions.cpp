/*
 * Defines the JSON form of the cached discussions and reads the cache back into records.
 * `read_cache` takes the file through a JSON document to a `DiscussionsFile`, whose codec leads to
 * those of the discussions and their notes. Nothing is kept between calls.
 */
#include "core/review/discussions.hpp"

#include "core/review/whole_file.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;

const records::Codec& DiscussionNote::describe() {
  static const auto r = RecordBuilder<DiscussionNote>("DiscussionNote")
                            .required("author", &DiscussionNote::author)
                            .required("initials", &DiscussionNote::initials)
                            .required("body", &DiscussionNote::body)
                            .required("at", &DiscussionNote::at)
                            .required("isAuthor", &DiscussionNote::is_author)
                            .build();
  return r;
}

// A discussion without a `side` reads as one on the head; path and line may be absent.
const records::Codec& Discussion::describe() {
  static const auto r = RecordBuilder<Discussion>("Discussion")
                            .required("id", &Discussion::id)
                            .required("short", &Discussion::short_id)
                            .optional("path", &Discussion::path)
                            .optional("line", &Discussion::line)
                            .defaulted("side", &Discussion::side, "head")
                            .required("resolved", &Discussion::resolved)
                            .required("resolvable", &Discussion::resolvable)
                            .required("url", &Discussion::url)
                            .required("notes", &Discussion::notes)
                            .build();
  return r;
}

const records::Codec& DiscussionsFile::describe() {
  static const auto r = RecordBuilder<DiscussionsFile>("DiscussionsFile")
                            .required("format", &DiscussionsFile::format)
                            .required("fetchedAt", &DiscussionsFile::fetched_at)
                            .required("discussions", &DiscussionsFile::discussions)
                            .build();
  return r;
}

// The result has two layers: a failure means the cache could not be read or decoded, while a
// success may still hold nothing. Callers have to test both before using the discussions.
Result<std::optional<DiscussionsFile>> read_cache(const fs::path& run) {
  const fs::path file = run / "discussions.json";
  auto doc = read_strict_document(file, MissingFile::CheckedByMetadata);
  if (!doc) return std::move(doc).error();
  // An empty document stands for a missing file, which is a normal state and not an error.
  if (!*doc) return std::optional<DiscussionsFile>();
  auto rec = records::read<DiscussionsFile>(**doc, strict_file_mode());
  if (!rec) return invalid_document(file, rec.error().message);
  // Another format is a success with nothing in it, so the caller treats it like a missing cache.
  if (rec->format != "vintrel-discussions/1") return std::optional<DiscussionsFile>();
  return std::optional<DiscussionsFile>(std::move(rec).value());
}

}  // namespace vintrel_core::review
