#include "view/discovery/digest.hpp"

#include <algorithm>
#include <vector>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/parallel.hpp"
#include "view/repair.hpp"

namespace vintrel_view::discovery {

namespace json = vintrel_core::json;

std::string view_digest(const ViewDocument& view) {
  vintrel_core::digest::Sha256 sha;
  view.write_json_pieces([&sha](std::string_view piece) { sha.update(piece); });
  return "sha256:" + sha.hex();
}

namespace {

// Removes placeholder elements from every array under `root`, without recursion.
void drop_placeholders(json::Value& root) {
  std::vector<json::Value*> todo{&root};
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      // In place: most arrays hold no placeholder, and none is copied for them.
      auto& items = v->get_ref<json::Value::array_t&>();
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [](const json::Value& e) { return vintrel_view::repair::is_placeholder(e); }),
                  items.end());
      for (auto& e : *v) todo.push_back(&e);
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) todo.push_back(&it.value());
    }
  }
}

// Reads the typed view out of `v`; what the reading leaves of `v` is dropped on a thread of its
// own, a large view's tree being long to take apart.
vintrel_core::error::ReasonResult<ViewDocument> read_typed(json::Value v) {
  auto doc = ViewDocument::read_from(v);
  vintrel_core::parallel::release_aside(std::move(v));
  if (!doc.ok()) return "view.json does not match the view contract: " + doc.error().message;
  return std::move(doc).value();
}

}  // namespace

vintrel_core::error::ReasonResult<ViewDocument> view_from_value(json::Value v) {
  drop_placeholders(v);
  return read_typed(std::move(v));
}

bool may_hold_placeholder(std::string_view text) {
  // A placeholder's "kind" is the text "invalid", spelled so or with \u escapes.
  return text.find("\"invalid\"") != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

vintrel_core::error::ReasonResult<ViewDocument> view_from_value(json::Value v, std::string_view text) {
  if (may_hold_placeholder(text)) drop_placeholders(v);
  return read_typed(std::move(v));
}

vintrel_core::error::ReasonResult<ViewDocument> read_view(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto text = vintrel_core::file::read_text(path);
  if (!text.ok()) return shown + ": " + text.error().text;
  auto v = json::parse(*text);
  if (!v.ok()) return shown + ": " + vintrel_core::error::Error(v.error()).text();
  return view_from_value(std::move(v).value(), *text);
}

}  // namespace vintrel_view::discovery
