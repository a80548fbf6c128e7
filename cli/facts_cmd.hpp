// The two printed forms of a `facts` run: the text summary and the JSON document.
#pragma once

#include <string>

#include "core/json.hpp"
#include "facts/collect/driver.hpp"

namespace vintrel_cli::facts_cmd {

/// "{n} facts for {base8}..{head8} -> {path}", the per-kind counts, one line per unavailable
/// fact, the CI line and "tests are red" when they apply; every line ends with a newline.
std::string render_text(const vintrel_facts::collect::FactsOutcome& out);

/// {run, factsPath, counts, unavailable, testsRed, collectors}.
vintrel_core::json::Value render_json(const vintrel_facts::collect::FactsOutcome& out);

}  // namespace vintrel_cli::facts_cmd
