#include "facts/collectors/api_contract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/glob.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "facts/collectors/scratch.hpp"
#include "facts/readers/graphql_inspector.hpp"
#include "facts/readers/oasdiff.hpp"

namespace vintrel_facts::collectors::api_contract {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace model = vintrel_core::model;
namespace tools = vintrel_core::tools;
using vintrel_core::glob::Matcher;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "api-contract";
constexpr auto kTimeLimit = std::chrono::seconds(120);

struct SurfaceSpec {
  Surface surface;
  std::string_view name;
  std::string_view glob;
  std::string_view tool;
};

constexpr SurfaceSpec kSurfaces[] = {
    {Surface::Graphql, "graphql", "**/*.{graphql,graphqls,gql}", "graphql-inspector"},
    {Surface::Openapi, "openapi", "**/{openapi,swagger}*.{yaml,yml,json}", "oasdiff"},
};

FactDraft note(std::string reason, const std::string& path, const tools::ToolSpec* missing = nullptr) {
  return unavailable_fact(kName, model::FactKind::ApiContract, std::move(reason), path, AbsenceStatus::Unavailable,
                          missing);
}

Matcher surface_matcher(const SurfaceSpec& spec, const Value& options) {
  if (options.is_object()) {
    auto it = options.find(std::string(spec.name));
    if (it != options.end() && it->is_array()) {
      std::vector<std::string> globs;
      for (const auto& g : *it)
        if (g.is_string()) globs.push_back(g.get<std::string>());
      return Matcher::lenient(std::span<const std::string>(globs));
    }
  }
  return Matcher::lenient({spec.glob});
}

// Creates `path` (which must not exist) holding exactly `bytes`.
vintrel_core::error::ReasonResult<void> write_new(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return "cannot write " + path.string() + ": " + why;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace

std::string_view surface_name(Surface s) { return s == Surface::Graphql ? "graphql" : "openapi"; }

std::string graphql_hook() {
  // The graphql profile's own hook: one script for the collector and the profile's provider.
  return std::string(vintrel_core::resources::find("profiles/graphql/on-complete.cjs").value_or(""));
}

const ContractReaders& default_readers() {
  namespace readers = vintrel_facts::readers;
  static const ContractReaders r{
      [](Surface surface, const std::string& path, Change status, std::string_view tool) {
        return std::vector<FactDraft>{readers::contract::change_fact(
            readers::contract::schema_file_change(surface_name(surface), path, status), tool)};
      },
      [](const std::string& out, const std::string& path, const std::string& base_text, const std::string& head_text,
         std::string_view tool) -> error::ReasonResult<std::vector<FactDraft>> {
        auto changes = readers::graphql_inspector::parse_inspector(out);
        if (!changes) return changes.error().text();
        std::vector<FactDraft> facts;
        for (const auto& c : readers::graphql_inspector::convert(path, base_text, head_text, *changes))
          facts.push_back(readers::contract::change_fact(c, tool));
        return facts;
      },
      [](const std::string& out, const std::string& path,
         std::string_view tool) -> std::optional<std::vector<FactDraft>> {
        auto entries = readers::oasdiff::parse_oasdiff(out);
        if (!entries) return std::nullopt;
        std::vector<FactDraft> facts;
        for (const auto& e : *entries)
          facts.push_back(readers::contract::change_fact(readers::oasdiff::change_of_entry(e, path), tool));
        return facts;
      }};
  return r;
}

bool detect(const std::vector<std::string>& head_files) {
  const Matcher m = Matcher::lenient({kSurfaces[0].glob, kSurfaces[1].glob});
  for (const auto& p : head_files)
    if (m.matches(p)) return true;
  return false;
}

vintrel_core::error::ReasonResult<std::vector<FactDraft>> collect(const Inputs& in, const ContractReaders& readers) {
  const Matcher graphql = surface_matcher(kSurfaces[0], in.options);
  const Matcher openapi = surface_matcher(kSurfaces[1], in.options);
  const fs::path& root = in.git->folder();
  std::vector<FactDraft> out;
  for (const auto& f : *in.changes) {
    const SurfaceSpec* spec = graphql.matches(f.path)   ? &kSurfaces[0]
                              : openapi.matches(f.path) ? &kSurfaces[1]
                                                        : nullptr;
    if (!spec) continue;
    const std::string name(spec->name);

    if (f.status == Change::Added || f.status == Change::Removed) {
      auto facts = readers.schema_file(spec->surface, f.path, f.status, "vintrel/api-contract");
      for (auto& fact : facts) out.push_back(std::move(fact));
      continue;
    }

    const auto tool = tools::resolve_tool(*tools::find_tool(spec->tool), root, in.tools);
    if (!tool) {
      out.push_back(note(name + " diff of " + f.path + ": " + tool.error().message(), f.path, tool.error().missing));
      continue;
    }
    const std::string& old_path = f.old_path ? *f.old_path : f.path;

    if (spec->surface == Surface::Graphql) {
      auto folder = make_scratch("vintrel-gql-");
      if (!folder) return std::move(folder).error();
      const fs::path hook = folder->path() / "on-complete.cjs";
      if (auto w = write_new(hook, graphql_hook()); !w) return std::move(w).error();
      // Read by the names git knows (a name that is not UTF-8 is written otherwise).
      const std::string base_text = in.git->file_at(in.base, vintrel_core::text::name_bytes(old_path)).value_or("");
      const std::string head_text = in.git->file_at(in.head, vintrel_core::text::name_bytes(f.path)).value_or("");
      if (auto w = write_new(folder->path() / "old.graphql", base_text); !w) return std::move(w).error();
      if (auto w = write_new(folder->path() / "new.graphql", head_text); !w) return std::move(w).error();
      const auto r = tools::run_tool(*tool, {"diff", "old.graphql", "new.graphql", "--onComplete", hook.string()},
                                     folder->path(), kTimeLimit, in.tools);
      auto facts = readers.graphql(r.stdout, f.path, base_text, head_text, tool->label);
      if (!facts) {
        // A run that ended well but printed no result says why through the reader.
        const std::string label = "graphql-inspector diff " + f.path;
        out.push_back(note(r.success() ? label + ": " + facts.error() : r.failure_reason(label), f.path));
        continue;
      }
      for (auto& fact : *facts) out.push_back(std::move(fact));
      continue;
    }

    const auto r =
        tools::run_tool(*tool, {"breaking", in.base + ":" + old_path, in.head + ":" + f.path, "--format", "json"}, root,
                        kTimeLimit, in.tools);
    if (r.error || r.code != 0) {
      out.push_back(note(r.failure_reason("oasdiff breaking " + f.path), f.path));
      continue;
    }
    auto facts = readers.openapi(r.stdout, f.path, tool->label);
    if (!facts) {
      out.push_back(note("oasdiff did not print JSON for " + f.path, f.path));
      continue;
    }
    for (auto& fact : *facts) out.push_back(std::move(fact));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::api_contract

#include "core/config.hpp"
#include "facts/collect/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class ApiContract : public collect::Collector {
 public:
  std::string_view name() const override { return "api-contract"; }
  FactKind kind() const override { return FactKind::ApiContract; }
  std::string_view undetected_reason() const override { return api_contract::kUndetected; }
  collect::ProviderMode provider_mode() const override { return collect::ProviderMode::Alongside; }

  /// Whether a file tracked at head matches a surface's default glob.
  error::ErrorResult<bool> detect(const collect::Context& ctx) const override {
    if (const auto ahead = ctx.head_has_schema_file()) return *ahead;
    return api_contract::detect(ctx.head_files());
  }

  /// The contract facts of the changed schema files; fails when the temporary files of a
  /// GraphQL comparison cannot be written.
  error::ErrorResult<collect::Collected> collect(const collect::Context& ctx,
                                                 const std::vector<collect::FileChange>& files) const override {
    api_contract::Inputs in;
    in.git = &ctx.git;
    in.base = ctx.base;
    in.head = ctx.head;
    if (ctx.trusted) in.options = vintrel_core::config::collector_options(*ctx.trusted, name());
    in.tools = ctx.tools;
    in.changes = &files;
    auto facts = api_contract::collect(in, api_contract::default_readers());
    if (!facts) return error::Error::tool(std::move(facts).error());
    return collect::Collected{std::move(facts).value(), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_api_contract() { return std::make_unique<ApiContract>(); }

}  // namespace vintrel_facts::collectors
