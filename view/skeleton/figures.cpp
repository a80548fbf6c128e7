// Metrics, the changed-lines coverage metric and the screens of the visual facts.
#include <cstdio>

#include "core/text.hpp"
#include "view/model/checks.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton::steps {

namespace {
std::optional<double> number(const Fact& f, std::string_view key) {
  const Value* v = f.get(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A capture path is taken only when relative, without "..", and inside the run folder.
bool safe_capture(const Context& c, std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return !c.in.capture_inside_run || c.in.capture_inside_run(path);
}
}  // namespace

void metrics(Context& c) {
  std::size_t number_of = 0;
  for (const Fact* f : c.facts.of("metric")) {
    ++number_of;
    if (!f->data) continue;
    auto head = number(*f, "head");
    if (!head) continue;
    Value m = Value::object();
    m["id"] = "m-" + std::to_string(number_of);
    auto name = f->text("name");
    m["name"] = clip_first(name ? *name : f->subject, "métrique", 80);
    if (auto base = number(*f, "base"))
      m["base"] = *base;
    else
      m["base"] = nullptr;
    m["head"] = *head;
    m["prov"] = prov_of(*f);
    if (auto unit = f->text("unit"); unit && !unit->empty()) m["unit"] = clip(*unit, 12);
    if (auto t = number(*f, "threshold")) m["threshold"] = *t;
    if (auto b = f->text("better"); b && (*b == "higher" || *b == "lower")) m["better"] = std::string(*b);
    if (f->flag("exceeded")) m["verdict"] = f->flag("blocking") ? "breaks" : "risk";
    c.s.metrics.push_back(std::move(m));
  }
  for (const Fact* f : c.facts.of("coverage")) {
    if (f->subject != "changed-lines") continue;
    auto pct = number(*f, "percent");
    if (!pct) break;
    Value m = Value::object();
    m["id"] = "m-coverage";
    m["name"] = "Couverture des lignes changées";
    if (auto base = number(*f, "basePercent"))
      m["base"] = *base;
    else
      m["base"] = nullptr;
    m["head"] = *pct;
    m["unit"] = "%";
    m["better"] = "higher";
    m["prov"] = prov_of(*f);
    c.s.metrics.push_back(std::move(m));
    break;
  }
}

void screens(Context& c) {
  namespace text = vintrel_core::text;
  for (const Fact* f : c.facts.of("visual")) {
    bool refused = false;
    std::string refused_path;
    auto side = [&](std::string_view key, bool absent) -> std::optional<Value> {
      auto p = f->text(key);
      if (p && !text::trim(*p).empty()) {
        if (!safe_capture(c, *p)) {
          refused = true;
          refused_path = std::string(*p);
        } else {
          Value s = Value::object();
          s["image"] = std::string(*p);
          return s;
        }
      }
      if (absent) {
        Value s = Value::object();
        s["absent"] = true;
        return s;
      }
      return std::nullopt;
    };
    std::optional<Value> base = side("base", f->change == "added");
    std::optional<Value> head = side("head", f->change == "removed");
    if (refused) {
      model::BlindSpot bs;
      bs.kind = "visual";
      bs.status = model::BlindSpotStatus::Unavailable;
      bs.reason = clip("Capture ignorée : « " + refused_path + " » n'est pas un chemin du dossier du run.", 200);
      c.s.blindSpots.push_back(order::blind_spot().take(&bs));
      continue;
    }
    if (!base || !head) continue;
    const bool base_absent = base->contains("absent");
    const bool head_absent = head->contains("absent");
    if (base_absent && head_absent) continue;
    std::string_view source = f->subject;
    if (auto t = f->text("title"); t && !text::trim(*t).empty())
      source = *t;
    else if (auto s = f->text("screen"))
      source = *s;
    std::string meta(f->text("source").value_or(""));
    auto ratio = number(*f, "diffRatio");
    if (!base_absent && !head_absent && ratio) {
      if (!meta.empty()) meta += " · ";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", *ratio * 100.0);
      meta += std::string(buf) + " % de pixels changés";
    }
    std::optional<double> r = (base_absent || head_absent) ? std::optional<double>(1.0) : ratio;
    Value s = Value::object();
    s["id"] = "sc-" + std::to_string(c.s.screens.size() + 1);
    s["title"] = clip_first(source, "écran", 120);
    s["base"] = std::move(*base);
    s["head"] = std::move(*head);
    s["prov"] = prov_of(*f);
    s["origin"] = "capture";
    if (!meta.empty()) s["meta"] = clip(meta, 160);
    if (r && *r >= 0.0 && *r <= 1.0) s["diffRatio"] = *r;
    c.s.screens.push_back(std::move(s));
  }
}

}  // namespace vintrel_view::skeleton::steps
