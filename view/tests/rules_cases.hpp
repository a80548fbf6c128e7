// Table-driven checks of the view rules: a document in, the findings of the rules named by the
// row out, each written "RULE S /path message" (S: E error, W warning, S strict).
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "view/rules.hpp"

namespace vintrel_view::testing {

struct RuleCase {
  const char* name;
  /// The rule codes whose findings are compared, separated by spaces.
  const char* rules;
  const char* doc;
  std::vector<std::string> want;
  /// Fact ids of the run, separated by spaces; nullptr for no facts file.
  const char* facts = nullptr;
  bool strict = false;
};

inline std::string line_of(const diagnostics::Diagnostic& d) {
  const char* s = d.severity == diagnostics::Severity::Error     ? "E"
                  : d.severity == diagnostics::Severity::Warning ? "W"
                                                                 : "S";
  return d.rule + " " + s + " " + d.path + " " + d.message;
}

inline std::vector<std::string> findings(const RuleCase& c) {
  auto doc = vintrel_core::json::parse(c.doc);
  EXPECT_TRUE(doc.ok()) << c.name << ": " << (doc.ok() ? "" : doc.error().message);
  if (!doc.ok()) return {};
  ValidateOptions opts;
  opts.strict = c.strict;
  if (c.facts) {
    opts.facts.emplace();
    std::istringstream in(c.facts);
    for (std::string id; in >> id;) opts.facts->insert(id);
  }
  std::vector<std::string> codes;
  std::istringstream in(c.rules);
  for (std::string r; in >> r;) codes.push_back(r);
  std::vector<std::string> out;
  for (const auto& d : rules::check(*doc, opts)) {
    // Every finding carries its rule's own hint.
    const auto hint = rules::hint_for(d.rule);
    EXPECT_EQ(d.hint, hint ? std::optional<std::string>(std::string(*hint)) : std::nullopt) << c.name << ": " << d.rule;
    for (const auto& code : codes)
      if (d.rule == code) out.push_back(line_of(d));
  }
  return out;
}

inline void run_cases(const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(findings(c), c.want) << "case: " << c.name;
}

}  // namespace vintrel_view::testing
