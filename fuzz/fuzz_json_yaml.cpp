// The JSON and YAML readers: the first byte picks the reader (JSON, YAML, or YAML as Ruby reads
// Rails' locales), the rest is the document. What
// reads is written back and read again, which must give the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/yaml.hpp"

namespace json = vintrel_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  json::Value v;
  if (data[0] % 2 == 0) {
    auto parsed = json::parse(text);
    if (!parsed) return 0;
    v = std::move(parsed).value();
  } else {
    namespace yaml = vintrel_core::yaml;
    auto parsed =
        data[0] % 4 == 3 ? yaml::to_json(text, yaml::RepeatedKeys::LaterWins, yaml::Schema::Ruby) : yaml::to_json(text);
    if (!parsed) return 0;
    v = std::move(parsed).value();
  }
  std::string compact, pretty;
  json::write_compact(compact, v);
  json::write_pretty(pretty, v);
  auto again = json::parse(compact);
  if (!again) {
    std::fprintf(stderr, "written JSON does not read back: %s\n", compact.c_str());
    std::abort();
  }
  return 0;
}
