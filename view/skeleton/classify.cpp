#include "view/skeleton/classify.hpp"

#include <array>

#include "core/glob.hpp"

namespace vintrel_view::skeleton {

namespace {
using vintrel_core::glob::Matcher;

struct BuiltIns {
  Matcher tests = Matcher::lenient({
      "**/*.{test,spec}.{js,jsx,mjs,cjs,ts,tsx,mts,cts}",
      "**/{__tests__,test,tests,e2e,spec}/**/*.{js,jsx,mjs,cjs,ts,tsx,mts,cts,py,go}",
      "**/test_*.py",
      "**/*_test.py",
      "**/*_test.go",
      "**/conftest.py",
  });
  Matcher generated = Matcher::lenient({
      "**/{generated,__generated__,gen}/**",
      "**/*.{generated,gen}.*",
      "**/*.pb.go",
      "**/*_pb2.py",
      "**/*.min.{js,css}",
      "**/dist/**",
      "**/*.snap",
  });
  Matcher docs = Matcher::lenient({
      "**/*.{md,mdx,rst,adoc,txt}",
      "docs/**",
      "doc/**",
      "LICENSE*",
      "CHANGELOG*",
  });
  Matcher config = Matcher::lenient({
      "**/*.{json,jsonc,yml,yaml,toml,ini,cfg,conf,properties}",
      "**/.*",
      "**/.*/**",
      "**/Dockerfile*",
      "**/Makefile",
      "**/*.config.{js,cjs,mjs,ts,mts,cts}",
      "**/tsconfig*.json",
  });
};

const BuiltIns& built_ins() {
  static const BuiltIns b;
  return b;
}

constexpr std::array<std::string_view, 13> kLockfiles = {
    "package-lock.json", "npm-shrinkwrap.json", "yarn.lock",    "pnpm-lock.yaml", "bun.lockb",
    "bun.lock",          "Cargo.lock",          "poetry.lock",  "uv.lock",        "Pipfile.lock",
    "go.sum",            "Gemfile.lock",        "composer.lock"};
}  // namespace

std::string_view classify_category(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view l : kLockfiles)
    if (name == l) return "lockfile";
  const BuiltIns& b = built_ins();
  if (b.generated.matches(path)) return "generated";
  if (b.tests.matches(path)) return "tests";
  if (b.docs.matches(path)) return "docs";
  if (b.config.matches(path)) return "config";
  return "code";
}

bool matches_test_patterns(std::string_view path) { return built_ins().tests.matches(path); }

}  // namespace vintrel_view::skeleton
