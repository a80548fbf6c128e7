/*
 * Supplies the parts shared by the typed routes of the header: the decoding mode, the schemas in
 * published form and the error for arguments that cannot be read. The mode and the empty schema
 * are built on first use and then shared.
 */
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp {

namespace records = vintrel_core::records;

const records::Mode& args_mode() {
  static const records::Mode m = [] {
    records::Mode mode;
    mode.unknown_keys = records::UnknownKeys::Skip;
    return mode;
  }();
  return m;
}

Value published_schema(const records::Codec& codec) {
  Value root;
  // Records have their own publisher; for other codecs the definitions are collected while the
  // root is generated, then closed before they are attached.
  if (auto* rd = dynamic_cast<const records::RecordDesc*>(&codec)) {
    root = records::published_schema(*rd);
  } else {
    Value defs = Value::object();
    root = codec.schema(defs);
    records::close_definitions(defs);
    root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    if (!defs.empty()) root["$defs"] = std::move(defs);
  }
  if (root.is_object()) {
    // Only the root loses these two keys; nested titles and descriptions stay.
    root.erase("title");
    root.erase("description");
  }
  return root;
}

const std::shared_ptr<const Value>& no_arguments_schema() {
  static const std::shared_ptr<const Value> s =
      std::make_shared<const Value>(Value{{"type", "object"}, {"properties", Value::object()}});
  return s;
}

RpcError bad_arguments(const std::string& message) {
  return {kInvalidParams, "failed to deserialize parameters: " + message};
}

}  // namespace vintrel_agent::mcp
