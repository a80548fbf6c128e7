#include "core/classify.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"

namespace vintrel_core::classify {

namespace {

using Texts = std::vector<std::string>;

constexpr std::array<std::string_view, 13> kLockfileNames = {
    "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb", "bun.lock",
    "Cargo.lock",        "poetry.lock",         "uv.lock",   "Pipfile.lock",   "go.sum",    "Gemfile.lock",
    "composer.lock"};

constexpr std::array<std::string_view, 6> kTests = {
    "**/*.{test,spec}.{js,jsx,mjs,cjs,ts,tsx,mts,cts}",
    "**/{__tests__,test,tests,e2e,spec}/**/*.{js,jsx,mjs,cjs,ts,tsx,mts,cts,py,go}",
    "**/test_*.py",
    "**/*_test.py",
    "**/*_test.go",
    "**/conftest.py"};

constexpr std::array<std::string_view, 7> kGenerated = {"**/{generated,__generated__,gen}/**",
                                                        "**/*.{generated,gen}.*",
                                                        "**/*.pb.go",
                                                        "**/*_pb2.py",
                                                        "**/*.min.{js,css}",
                                                        "**/dist/**",
                                                        "**/*.snap"};

constexpr std::array<std::string_view, 5> kDocs = {"**/*.{md,mdx,rst,adoc,txt}", "docs/**", "doc/**", "LICENSE*",
                                                   "CHANGELOG*"};

constexpr std::array<std::string_view, 7> kConfig = {"**/*.{json,jsonc,yml,yaml,toml,ini,cfg,conf,properties}",
                                                     "**/.*",
                                                     "**/.*/**",
                                                     "**/Dockerfile*",
                                                     "**/Makefile",
                                                     "**/*.config.{js,cjs,mjs,ts,mts,cts}",
                                                     "**/tsconfig*.json"};

template <std::size_t N>
Texts with_builtins(const std::array<std::string_view, N>& builtins) {
  return Texts(builtins.begin(), builtins.end());
}

void add(Texts& into, const std::optional<Texts>& more) {
  if (more) into.insert(into.end(), more->begin(), more->end());
}

// The built-in globs of each rule, compiled once and shared by every classifier: a
// configuration's own globs of a rule are matched beside them.
struct BuiltinMatchers {
  glob::Matcher tests = glob::Matcher::lenient(with_builtins(kTests));
  glob::Matcher generated = glob::Matcher::lenient(with_builtins(kGenerated));
  glob::Matcher docs = glob::Matcher::lenient(with_builtins(kDocs));
  glob::Matcher config = glob::Matcher::lenient(with_builtins(kConfig));
};

const BuiltinMatchers& builtin_matchers() {
  static const BuiltinMatchers m;
  return m;
}

// The test globs `config` adds to the built-in ones.
Texts own_test_globs(const model::Config& config) {
  Texts tests;
  if (config.classify) add(tests, config.classify->tests);
  if (config.tests && config.tests->types)
    for (const auto& t : *config.tests->types) tests.insert(tests.end(), t.paths.begin(), t.paths.end());
  return tests;
}

}  // namespace

std::vector<std::string> test_globs(const model::Config* config) {
  Texts tests = with_builtins(kTests);
  if (!config) return tests;
  Texts own = own_test_globs(*config);
  tests.insert(tests.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return tests;
}

namespace {

bool is_glob(std::string_view entry) { return entry.find_first_of("/*?[]{}") != std::string_view::npos; }

// The generated-content marker, compiled once per process.
const re2::RE2& generated_marker() {
  static const re2::RE2 re("(?i)@generated|DO NOT EDIT|auto-generated");
  return re;
}

constexpr std::size_t kMarkerChars = 600;

// Whether the generated marker is in the first 600 characters of `text`. When those are ASCII
// (most texts), the marker's three phrases are looked for with ASCII letters of either case,
// which is all the pattern can match there; it takes no lock, unlike the pattern's search
// from many threads at once. The other texts are searched with the pattern.
bool has_generated_marker(std::string_view text) {
  const std::size_t n = std::min(text.size(), kMarkerChars);
  char lower[kMarkerChars];
  unsigned char seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    seen |= b;
    lower[i] = static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
  }
  if (seen >= 0x80) {
    const std::string_view head = text.substr(0, text::byte_offset_of_char(text, kMarkerChars));
    return re2::RE2::PartialMatch(re2::StringPiece(head.data(), head.size()), generated_marker());
  }
  const auto holds = [&](std::string_view phrase) {
    return ::memmem(lower, n, phrase.data(), phrase.size()) != nullptr;
  };
  return holds("@generated") || holds("do not edit") || holds("auto-generated");
}

}  // namespace

std::string_view to_string(Category c) {
  switch (c) {
    case Category::Code: return "code";
    case Category::Tests: return "tests";
    case Category::Docs: return "docs";
    case Category::Generated: return "generated";
    case Category::Lockfile: return "lockfile";
    case Category::Config: return "config";
    case Category::OffScope: return "off-scope";
  }
  return "code";
}

Classifier::Classifier(const model::Config& config, std::optional<config::ZoneResolver> zones)
    : known_(std::make_shared<Known>()), zones_(std::move(zones)) {
  const auto& cl = config.classify;
  lockfile_names_.insert(kLockfileNames.begin(), kLockfileNames.end());
  Texts lock_globs;
  if (cl && cl->lockfiles) {
    for (const auto& e : *cl->lockfiles) {
      if (is_glob(e)) {
        lock_globs.push_back(e);
      } else {
        lockfile_names_.insert(e);
      }
    }
  }

  // The built-in globs are matched by the shared matchers; these are the configuration's own.
  Texts tests = own_test_globs(config);

  Texts generated;
  if (cl) add(generated, cl->generated);

  Texts docs;
  if (cl) add(docs, cl->docs);
  if (config.spec) add(docs, config.spec->paths);

  Texts off_scope;
  if (cl) add(off_scope, cl->off_scope);
  if (config.collectors) {
    const auto it = config.collectors->find("diff-composition");
    if (it != config.collectors->end() && it->second.options && it->second.options->is_object()) {
      const auto opt = it->second.options->find("offScope");
      if (opt != it->second.options->end() && opt->is_array()) {
        for (const auto& item : *opt)
          if (item.is_string()) off_scope.push_back(item.get<std::string>());
      }
    }
  }
  // One after another: each set compiles in less time than a thread takes to start.
  lockfiles_ = glob::Matcher::lenient(lock_globs);
  tests_ = glob::Matcher::lenient(tests);
  generated_ = glob::Matcher::lenient(generated);
  docs_ = glob::Matcher::lenient(docs);
  off_scope_ = glob::Matcher::lenient(off_scope);
  // The built-in ones are compiled with the first classifier, not where it first classifies.
  (void)builtin_matchers();
}

model::Config Classifier::settings_of(const model::Config& config) {
  model::Config out;
  out.classify = config.classify;
  if (config.tests && config.tests->types) out.tests.emplace().types = config.tests->types;
  if (config.spec) out.spec.emplace().paths = config.spec->paths;
  if (config.collectors) {
    const auto it = config.collectors->find("diff-composition");
    if (it != config.collectors->end() && it->second.options)
      out.collectors.emplace()["diff-composition"].options = it->second.options;
  }
  return out;
}

bool Classifier::is_test_path(std::string_view path) const {
  return builtin_matchers().tests.matches(path) || tests_.matches(path);
}

bool Classifier::is_classified_test(std::string_view path) const {
  if (const auto known = kept(path)) return known->test;
  return is_test_path(path);
}

Classifier Classifier::with_zones(std::optional<config::ZoneResolver> zones) const {
  Classifier out = *this;
  out.known_ = std::make_shared<Known>();
  out.zones_ = std::move(zones);
  return out;
}

const Classifier& Classifier::builtin() {
  static const Classifier c(model::Config::make_default(), std::nullopt);
  return c;
}

struct Classifier::Known {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, ByPath, Hash, std::equal_to<>>;
  // The answers settled so far, read without a lock once `settled` is set (never written after).
  Map settled_by_path;
  std::atomic<bool> settled{false};
  std::shared_mutex mutex;
  Map by_path;
};

void Classifier::settle() const {
  std::unique_lock lock(known_->mutex);
  if (known_->settled.load(std::memory_order_relaxed)) return;
  known_->settled_by_path = std::move(known_->by_path);
  known_->by_path = Known::Map();
  known_->settled.store(true, std::memory_order_release);
}

std::optional<Classifier::ByPath> Classifier::kept(std::string_view path) const {
  if (known_->settled.load(std::memory_order_acquire)) {
    if (auto it = known_->settled_by_path.find(path); it != known_->settled_by_path.end()) return it->second;
  }
  std::shared_lock lock(known_->mutex);
  if (auto it = known_->by_path.find(path); it != known_->by_path.end()) return it->second;
  return std::nullopt;
}

Classifier::ByPath Classifier::by_path(std::string_view path) const {
  if (auto known = kept(path)) return *known;
  const ByPath out = worked_out(path);
  std::unique_lock lock(known_->mutex);
  known_->by_path.try_emplace(std::string(path), out);
  return out;
}

void Classifier::classify_all(std::span<const std::string> paths) const {
  const bool settled = known_->settled.load(std::memory_order_acquire);
  std::vector<std::pair<std::string_view, ByPath>> found;
  found.reserve(paths.size());
  {
    std::shared_lock lock(known_->mutex);
    for (const auto& p : paths)
      if (!(settled && known_->settled_by_path.contains(p)) && !known_->by_path.contains(p))
        found.emplace_back(p, ByPath{});
  }
  if (found.empty()) return;
  for (auto& [path, out] : found) out = worked_out(path);
  std::unique_lock lock(known_->mutex);
  for (const auto& [path, out] : found) known_->by_path.try_emplace(std::string(path), out);
}

Classifier::ByPath Classifier::worked_out(std::string_view path) const {
  const BuiltinMatchers& builtin = builtin_matchers();
  ByPath out;
  out.test = is_test_path(path);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::optional<model::ZoneName> zone;
  if (lockfile_names_.count(name) || lockfiles_.matches(path)) {
    out.before_marker = Category::Lockfile;
  } else {
    if (zones_) zone = zones_->resolve(path).zone;
    if (zone == model::ZoneName::Generated || builtin.generated.matches(path) || generated_.matches(path))
      out.before_marker = Category::Generated;
  }
  if (!out.before_marker) {
    if (zone == model::ZoneName::Protected || off_scope_.matches(path)) {
      out.after_marker = Category::OffScope;
    } else if (out.test) {
      out.after_marker = Category::Tests;
    } else if (builtin.docs.matches(path) || docs_.matches(path)) {
      out.after_marker = Category::Docs;
    } else if (builtin.config.matches(path)) {
      out.after_marker = Category::Config;
    }
  }
  return out;
}

Category Classifier::category(std::string_view path, const std::optional<std::string_view>& text) const {
  const ByPath known = by_path(path);
  if (known.before_marker) return *known.before_marker;
  if (text && has_generated_marker(*text)) return Category::Generated;
  return known.after_marker;
}

Category Classifier::category(std::string_view path, bool marked) const {
  const ByPath known = by_path(path);
  if (known.before_marker) return *known.before_marker;
  return marked ? Category::Generated : known.after_marker;
}

bool Classifier::marked_generated(std::string_view text) { return has_generated_marker(text); }

bool Classifier::in_sight(Category c) {
  return c != Category::Generated && c != Category::Lockfile && c != Category::OffScope;
}

Category Classifier::category_of_change(std::string_view path, std::optional<std::string_view> former,
                                        bool marked) const {
  const Category now = category(path, marked);
  if (!former || *former == path || in_sight(now)) return now;
  // A change does not take its code out of sight by moving it under a generated folder.
  const Category before = category(*former, marked);
  return in_sight(before) ? before : now;
}

}  // namespace vintrel_core::classify
