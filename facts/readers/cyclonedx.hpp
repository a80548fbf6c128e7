// CycloneDX JSON SBOMs: their packages (nested components included, walked without
// recursion), and the "dependency" facts comparing the base SBOMs of a batch with its head ones.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::cyclonedx {

/// One package of an SBOM.
struct BomPackage {
  std::string name;  // "{group}/{name}" when the group is not empty
  std::string ecosystem;
  std::string scope;
  std::optional<std::string> purl;
  std::set<std::string> versions;
  bool operator==(const BomPackage&) const = default;
};

/// The packages of one SBOM by key, in order of first appearance.
using PackageMap = std::vector<std::pair<std::string, BomPackage>>;

/// The key of a purl: qualifiers, subpath and version cut off.
std::string purl_key(std::string_view purl);

/// The packages of `text`. Failure: "not JSON: {}", "not a CycloneDX JSON SBOM: bomFormat is
/// not \"CycloneDX\"", "components is not a list".
vintrel_core::error::ErrorResult<PackageMap> parse_cyclonedx(std::string_view text);

/// The "dependency" facts of a batch: added, removed and changed packages, base against head.
/// `inputs` is every input of the batch, read or not: a base SBOM that could not be read is named.
std::vector<FactDraft> facts(const std::vector<Parsed<PackageMap>>& sboms, const ReaderContext& ctx,
                             const std::vector<ReaderInput>& inputs = {});

}  // namespace vintrel_facts::readers::cyclonedx
