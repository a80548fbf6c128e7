#include "facts/collectors/zone.hpp"

#include <cstdint>

#include "core/parallel.hpp"

namespace vintrel_facts::collectors::zone {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

// How closely a zone's files are reviewed: the changed files of a protected or red zone most.
int strictness(model::ZoneName zone) {
  switch (zone) {
    case model::ZoneName::Protected: return 4;
    case model::ZoneName::Red: return 3;
    case model::ZoneName::Orange: return 2;
    case model::ZoneName::Green: return 1;
    case model::ZoneName::Generated: return 0;
  }
  return 2;
}

// The zone of a changed file: that of its path, or of its former path when that one is reviewed
// more closely (a change does not take its code out of a zone by moving it).
vintrel_core::config::ZoneMatch zone_of(const FileChange& f, const vintrel_core::config::ZoneResolver& zones) {
  auto match = zones.resolve(f.path);
  if (f.old_path && *f.old_path != f.path) {
    auto before = zones.resolve(*f.old_path);
    if (strictness(before.zone) > strictness(match.zone)) return before;
  }
  return match;
}

}  // namespace

std::vector<FactDraft> facts(const std::vector<FileChange>& files, const vintrel_core::config::ZoneResolver& zones,
                             const context::MakeAhead& ahead, vintrel_facts::facts_file::MadeFacts* made) {
  const bool making = ahead && made;
  std::vector<FactDraft> out(files.size());
  if (making) made->assign(files.size(), std::nullopt);
  // Made in a few pieces at once when each is made ahead too, in the files' order.
  vintrel_core::parallel::in_pieces(
      files.size(), 128, making ? 4 : 1, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const FileChange& f = files[i];
          const auto match = zone_of(f, zones);
          Value data = Value::object();
          data["zone"] = model::to_string(match.zone);
          data["reason"] = match.reason;
          data["entry"] = match.entry ? static_cast<std::int64_t>(*match.entry) : std::int64_t{-1};
          data["lines"] = static_cast<std::uint64_t>(f.added) + f.removed;
          data["added"] = f.added;
          data["deleted"] = f.removed;
          const bool dangerous = match.zone == model::ZoneName::Red || match.zone == model::ZoneName::Protected;
          out[i] = builtin_fact(model::FactKind::Zone, f.path, f.status, std::move(data),
                                dangerous ? model::SeverityHint::Dangerous : model::SeverityHint::Info, f.path, "zone");
          if (making) (*made)[i] = ahead(out[i]);
        }
      });
  return out;
}

}  // namespace vintrel_facts::collectors::zone

#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class Zone : public context::Collector {
 public:
  std::string_view name() const override { return "zone"; }
  FactKind kind() const override { return FactKind::Zone; }
  bool fact_per_file() const override { return true; }

  /// The zone of every changed file. Never fails.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    return collect_made(ctx, files, {});
  }
  error::ErrorResult<context::Collected> collect_made(const context::Context& ctx,
                                                      const std::vector<context::FileChange>& files,
                                                      const context::MakeAhead& ahead) const override {
    context::Collected out;
    if (ctx.zone_resolver) {
      out.facts = zone::facts(files, *ctx.zone_resolver, ahead, &out.made);
      return out;
    }
    // A context without a resolver has no zones: every file is in the default zone.
    auto empty = vintrel_core::config::ZoneResolver::create(vintrel_core::model::ZonesFile::empty());
    if (!empty) return error::Error::tool(empty.error().text());
    out.facts = zone::facts(files, *empty, ahead, &out.made);
    return out;
  }
};

}  // namespace

CollectorPtr make_zone() { return std::make_unique<Zone>(); }

}  // namespace vintrel_facts::collectors
