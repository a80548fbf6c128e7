// Build-time helper: writes the JSON that a YAML file reads as, so that fixed YAML files can be
// embedded ready to read. Usage: yaml_to_json <in.yml> <out.json>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.hpp"
#include "core/yaml.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: yaml_to_json <in.yml> <out.json>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "yaml_to_json: cannot read " << argv[1] << '\n';
    return 1;
  }
  auto value = vintrel_core::yaml::to_json(text.str());
  if (!value.ok()) {
    std::cerr << "yaml_to_json: " << argv[1] << ": " << value.error().message << '\n';
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << vintrel_core::json::to_compact(value.value());
  out.close();
  if (!out) {
    std::cerr << "yaml_to_json: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
