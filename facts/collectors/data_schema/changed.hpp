// The changed files of one data-schema collection: what each can yield by its paths alone,
// their texts on both sides (the head ones the context holds, the base ones read in one batch
// and kept for the collection that follows a detection on the same thread), and the schema
// file a changed file holds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/glob.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/data_schema/schema.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::data_schema::changed {

using changes::FileChange;
using Texts = std::map<std::string, std::optional<std::string>>;

/// The path of a changed file at base.
const std::string& base_path(const FileChange& c);

/// The matcher of the collector's configured `files` (empty without any).
vintrel_core::glob::Matcher configured_files(const context::Context& ctx);

/// What a changed file can give, judged by its paths, binary flag and classification alone.
struct Reach {
  bool data_file = false;   // a data-file glob matches its path or its base path
  bool configured = false;  // a configured glob does
  bool schema = false;      // both sides may read as a schema file
  bool uses = false;        // a side may show a storage use
  /// Whether the collection reads its texts at all.
  bool texts() const { return data_file || configured || schema || uses; }
};
Reach reach(const FileChange& c, const vintrel_core::glob::Matcher& configured, const Classify& classify);

/// The texts of both sides of one changed file; null when a side is not read or has no text.
struct SideTexts {
  const std::optional<std::string>* base = nullptr;
  const std::optional<std::string>* head = nullptr;
};

/// The texts of the changed files a collection reads.
class ChangeTexts {
 public:
  /// Reads the base and head texts of those of `files` whose texts can count (`reach`, one per
  /// file); `known` holds base texts read before (by path). Failure: the text of a failed
  /// batch read.
  static vintrel_core::error::ErrorResult<ChangeTexts> read(const context::Context& ctx,
                                                            const std::vector<const FileChange*>& files,
                                                            const std::vector<Reach>& reach,
                                                            std::shared_ptr<const Texts> known);
  /// Only the base side; the head side is then taken as the context holds it. Without `known`,
  /// the context's own base texts when they hold them all (more paths may be found there).
  static vintrel_core::error::ErrorResult<std::shared_ptr<const Texts>> read_base(const context::Context& ctx,
                                                                                  const std::vector<std::string>& paths,
                                                                                  std::shared_ptr<const Texts> known);
  /// The head texts of `paths`: the context's own when it holds them all, else one batch read.
  static vintrel_core::error::ErrorResult<std::shared_ptr<const Texts>> read_head(
      const context::Context& ctx, const std::vector<std::string>& paths);

  ChangeTexts(std::shared_ptr<const Texts> base, std::shared_ptr<const Texts> head)
      : base_(std::move(base)), head_(std::move(head)) {}

  SideTexts of(const FileChange& c) const;
  const std::shared_ptr<const Texts>& base() const { return base_; }

 private:
  std::shared_ptr<const Texts> base_;
  std::shared_ptr<const Texts> head_;
};

/// The text found for `path` in `texts`, null when it is not there or has no text.
const std::optional<std::string>* lookup(const Texts& texts, const std::string& path);

/// The schema file that the changed file `c` holds, read on both sides; none when it holds
/// none, or when neither side declares a model and `c` is no data file (such a file yields
/// nothing and moves no model).
std::optional<schema::SchemaFile> schema_file(const Classify& classify, const SideTexts& texts, const FileChange& c,
                                              bool data_file);

/// Whether `text`, the file at `path` on either side of a change, reads as a schema with at
/// least one model: the collection may then read both sides of the file.
bool reads_as_schema(std::string_view path, std::string_view text);

/// Whether the collection of `ctx` (its judging configuration settled) may read the base text
/// of a changed file at `path` whatever its texts: a data file, or one its configuration names.
std::function<bool(std::string_view path)> read_by_path(const context::Context& ctx);

/// Base texts read by a detection, kept for the collection of the same context on the same
/// thread: `keep` replaces what the thread kept, `take` gives it once to a context with the same
/// repository and revisions (and forgets it either way).
void keep(const context::Context& ctx, std::shared_ptr<const Texts> base);
std::shared_ptr<const Texts> take(const context::Context& ctx);

}  // namespace vintrel_facts::collectors::data_schema::changed
