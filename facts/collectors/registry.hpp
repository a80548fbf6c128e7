// The registry: the nineteen collectors in their fixed order, which is the order in which they
// start, in which their facts and statuses are gathered, and in which they are listed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facts/context/collector.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::collectors {

/// The nineteen collectors, built once, in registry order.
const std::vector<const context::Collector*>& registry();

/// The nineteen names, in registry order.
std::vector<std::string> names();

/// The collector named `name`, or null.
const context::Collector* find(std::string_view name);

/// Which base texts of the changed files the collectors may read (`Context::base_contents`),
/// besides those of files that show a storage use on either side; the data-schema collector is
/// the one that reads them.
/// Whether `text`, the file at `path` on either side of a change, makes its base text read.
bool text_reads_base(std::string_view path, std::string_view text);
/// Whether a collector of `ctx` (its judging configuration settled) reads the base text of a
/// changed file at `path` whatever its texts.
std::function<bool(std::string_view path)> path_reads_base(const context::Context& ctx);
/// Whether a collector among those `only` names (all when none) reads both texts of a changed
/// file at `path` from the run's texts when they are kept there, and reads them itself
/// otherwise: the test files the test-change collector parses. None when no such collector
/// runs. Asked once the classifier of `ctx` is settled.
std::function<bool(std::string_view path)> path_texts_read_later(const context::Context& ctx,
                                                                 const std::optional<std::vector<std::string>>& only);

/// What the collectors of those `only` names (all when none) ready for the change of `ctx` from
/// the listing of its changed files (`Collector::prepare_change`), to run beside the build.
std::vector<std::function<void()>> prepare_change(const context::Context& ctx,
                                                  const std::vector<changes::ListedBlob>& listed,
                                                  const std::optional<std::vector<std::string>>& only);

/// Starts what the collectors of those `only` names (all when none) read ahead for the run of
/// `ctx` (`Collector::read_ahead`).
void read_ahead(const context::Context& ctx, const std::optional<std::vector<std::string>>& only);

/// Whether a collector of those `only` names (all when empty) asks for the state of the working
/// tree at `top` whatever else it finds: the module graph of a tree with a package.json or a
/// tsconfig.json at its top.
bool asks_worktree_first(const std::filesystem::path& top, const std::vector<std::string>& only);
/// Once the working configuration of `ctx` is settled, with no configuration at base: what tells
/// whether the module graph, among those `only` names, asks for that state too (its roots hold
/// a package on disk), to be asked on another thread; none when nothing can tell.
std::function<bool()> asks_worktree(const context::Context& ctx, const std::vector<std::string>& only);

/// Whether the api-contract collector detects a schema among the files tracked at head, and
/// when it does not, the first of them that fits the grpc profile (none when none does): the
/// build works it out beside the rest (see `Context::head_has_schema_file`).
std::pair<bool, std::optional<std::string>> head_schema_files(const std::vector<std::string>& head_files);
/// The same from the detections of the built-in profiles at head, when they tell it.
std::optional<std::pair<bool, std::optional<std::string>>> head_schema_detected(
    const std::vector<vintrel_core::profiles::ProfileDetection>& detections);

/// What the marker collector of `ctx` (its judging configuration settled) finds in a head text,
/// found as the text is read: the collector then needs only that.
context::HeadScan head_scan(const context::Context& ctx);

}  // namespace vintrel_facts::collectors
