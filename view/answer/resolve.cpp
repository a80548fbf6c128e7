#include "view/answer/resolve.hpp"

#include <limits>

#include "core/text.hpp"

namespace vintrel_view::answer::resolve {

namespace text = vintrel_core::text;
namespace json = vintrel_core::json;
using diagnostics::Diagnostic;
using diagnostics::Severity;

namespace {

void push(std::vector<Diagnostic>& ds, std::string_view rule, std::string path, std::string message, std::string hint) {
  ds.push_back(Diagnostic::make(rule, Severity::Error, std::move(path), std::move(message)).with_hint(std::move(hint)));
}

std::string q(std::string_view s) { return "`" + std::string(s) + "`"; }

// The first item of `view[collection]` whose `id` is `id`.
const json::Value* find(const json::Value& view, const char* collection, std::string_view id) {
  if (!view.is_object()) return nullptr;
  auto it = view.find(collection);
  if (it == view.end() || !it->is_array()) return nullptr;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    auto idv = item.find("id");
    if (idv != item.end() && idv->is_string() && idv->get_ref<const std::string&>() == id) return &item;
  }
  return nullptr;
}

// A view text that counts: a string not blank once trimmed, trimmed.
std::optional<std::string> counted(const json::Value& item, const char* pointer) {
  const json::Value::json_pointer ptr(pointer);
  if (!item.contains(ptr)) return std::nullopt;
  const auto& v = item.at(ptr);
  if (!v.is_string()) return std::nullopt;
  const std::string_view t = text::trim(v.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> string_member(const json::Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<AnswerCriterionSource> source_of(const json::Value& criterion) {
  auto it = criterion.find("source");
  if (it == criterion.end() || !it->is_object()) return std::nullopt;
  const json::Value& s = *it;
  AnswerCriterionSource out;
  // A null `path` is no path: the source is then read by its `kind`.
  if (auto p = s.find("path"); p != s.end() && !p->is_null()) {
    out.kind = AnswerCriterionOrigin::File;
  } else {
    const auto kind = string_member(s, "kind");
    if (kind == "ticket") out.kind = AnswerCriterionOrigin::Ticket;
    else if (kind == "mr-description") out.kind = AnswerCriterionOrigin::MrDescription;
    else return std::nullopt;
  }
  if (auto l = s.find("line"); l != s.end()) {
    if (l->is_number_unsigned() && l->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      out.line = static_cast<std::uint32_t>(l->get<std::uint64_t>());
  }
  out.path = string_member(s, "path");
  out.key = string_member(s, "key");
  out.url = string_member(s, "url");
  return out;
}

std::string clip200(std::string_view s) { return text::clip(text::trim(s), 200); }

void resolve_one(std::vector<Diagnostic>& ds, const std::string& P, AnswerBlockExpected& b, const json::Value& view) {
  if (b.behavior) {
    const std::string& id = *b.behavior;
    const json::Value* c = find(view, "behaviors", id);
    if (!c) {
      push(ds, "R173", P + "/behavior", q(id) + " is not a case of this review",
           "name a case id of the view (view_get `behaviors`), or write `expected` and `got` yourself");
    } else {
      const auto criterion = counted(*c, "/expected/criterion");
      if (!b.expected) {
        if (auto out = counted(*c, "/expected/out")) {
          AnswerPromise p;
          p.text = clip200(*out);
          p.criterion = criterion;
          b.expected = std::move(p);
        } else {
          push(ds, "R173", P + "/expected", "case " + q(id) + " has no expected output in the view",
               "write `expected` with what the spec promises, or name a case that has one");
        }
      } else if (!b.expected->criterion) {
        b.expected->criterion = criterion;
      }
      if (!b.got) {
        const json::Value::json_pointer absent("/head/absent");
        if (auto out = counted(*c, "/head/out")) {
          b.got = AnswerGot{clip200(*out)};
        } else if (c->contains(absent) && c->at(absent).is_boolean() && c->at(absent).get<bool>()) {
          b.got = AnswerGot{"N'existe plus après la MR."};
        } else {
          push(ds, "R173", P + "/got", "case " + q(id) + " has no output after the MR in the view",
               "write `got` with what the code gives");
        }
      }
    }
  }
  if (b.expected) {
    auto& e = *b.expected;
    e.label.reset();
    e.source.reset();
    if (e.criterion) {
      if (const json::Value* crit = find(view, "criteria", *e.criterion)) {
        e.label = counted(*crit, "/label");
        e.source = source_of(*crit);
      } else {
        push(ds, "R162", P + "/expected/criterion", q(*e.criterion) + " is not a criterion of this review",
             "use a criterion id of the view (view_get `criteria`), or leave `criterion` out");
      }
    }
  }
  if (b.screen && b.screen->capture && !find(view, "screens", *b.screen->capture))
    push(ds, "R173", P + "/screen/capture", q(*b.screen->capture) + " is not a screen of this review",
         "name a screen id of the view (view_get `screens`), or leave `capture` out for a sketch");
}

}  // namespace

std::vector<Diagnostic> resolve(std::vector<AnswerBlock>& blocks, const json::Value& view) {
  std::vector<Diagnostic> ds;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (auto* e = std::get_if<AnswerBlockExpected>(&blocks[i].value))
      resolve_one(ds, "/blocks/" + std::to_string(i), *e, view);
  return ds;
}

}  // namespace vintrel_view::answer::resolve
