// The comments by which code turns off what checks it, made inert on the lines a change adds:
// a suppression the change writes is its own verdict on itself. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_facts::suppressions {

/// `text` with the comments by which the code itself turns a check off made inert on the lines
/// `lines` lists (1-based head lines; every line when null): ast-grep's "ast-grep-ignore" and
/// semgrep's "nosem" ("nosemgrep"), in any case, lose their first letter to "_", so that every
/// other byte keeps its place. The checks of a change run on its files so written: a suppression
/// the change adds is its own verdict on itself, one it found in place is the project's.
/// `Whose::Linters` makes inert the comments the linters of the profiles honour and do not
/// report the silenced results of: ruff's "noqa" after a "#" ("# noqa: E501", "# ruff: noqa"),
/// golangci-lint's "//nolint" and those of the linters it runs that honour their own (gosec's
/// "#nosec" in a comment, revive's "//revive:disable..."), psalm's "@psalm-suppress", checkov's
/// "checkov:skip" (and "bridgecrew:skip") in a comment and eslint's inline settings
/// ("/* eslint no-eval: off */");
/// `touched`, when given, receives the lines it changed, in order.
enum class Whose { Checks, Linters };
std::string without_suppressions(std::string_view text, const std::vector<std::uint32_t>* lines,
                                 Whose whose = Whose::Checks, std::vector<std::uint32_t>* touched = nullptr);

}  // namespace vintrel_facts::suppressions
