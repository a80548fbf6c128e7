// Metrics, the changed-lines coverage metric and the screens of the visual facts.
#include <cstdio>

#include "core/text.hpp"
#include "view/model/checks.hpp"
#include "view/model/figures.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton::steps {

namespace records = vintrel_core::records;

namespace {
// Integers and floats both come back as double. A fact without data, a missing key or a value of
// another type, such as the text "12", gives nothing.
std::optional<double> number(const Fact& f, std::string_view key) {
  const Value* v = f.get(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A capture path is taken only when relative, without "..", and inside the run folder.
bool safe_capture(const Context& c, std::string_view path) {
  // A leading slash of either style marks an absolute path, and an empty path names no capture.
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  std::size_t start = 0;
  // Walks the path segment by segment, splitting on both slash styles. Only a segment equal to
  // ".." is refused: "a/../b" fails at its second segment, while "a..b/c.png" passes. The last
  // segment sets start to size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  // When the context supplies no capture_inside_run, the textual tests above decide alone.
  return !c.in.capture_inside_run || c.in.capture_inside_run(path);
}
}  // namespace

void metrics(Context& c) {
  // Counted before the skips below, so an id tells the fact's place among the metric facts: if the
  // first has no head value, the second is still "m-2".
  std::size_t number_of = 0;
  for (const Fact* f : c.facts.of(FactKind::Metric)) {
    ++number_of;
    if (!f->data) continue;
    auto head = number(*f, "head");
    if (!head) continue;
    model::Metric m;
    m.id = "m-" + std::to_string(number_of);
    auto name = f->text("name");
    // The subject replaces a missing name only. A name that is present but blank falls through to
    // "métrique", because clip_first looks at the trimmed text.
    m.name = clip_first(name ? *name : f->subject, "métrique", 80);
    if (auto base = number(*f, "base")) m.base = records::Number(Value(*base));
    m.head = records::Number(Value(*head));
    m.prov = calc_prov(*f);
    if (auto unit = f->text("unit"); unit && !unit->empty()) m.unit = clip(*unit, 12);
    if (auto t = number(*f, "threshold")) m.threshold = records::Number(Value(*t));
    // Any other word leaves the direction unset rather than guessing one.
    if (auto b = f->text("better"); b && (*b == "higher" || *b == "lower"))
      m.better = *b == "higher" ? model::Better::Higher : model::Better::Lower;
    // "blocking" matters only on an exceeded metric: exceeded and blocking gives Breaks, exceeded
    // alone gives Risk, and anything else leaves the verdict as constructed.
    if (f->flag("exceeded")) m.verdict = f->flag("blocking") ? model::Verdict::Breaks : model::Verdict::Risk;
    c.s.metrics.push_back(order::metric(order::ProvAt::AfterHead).take(&m));
  }
  for (const Fact* f : c.facts.of(FactKind::Coverage)) {
    // The first "changed-lines" fact decides alone. If it has no numeric percent the loop ends
    // without a coverage metric, so at most one entry gets the fixed id "m-coverage".
    if (f->subject != "changed-lines") continue;
    auto pct = number(*f, "percent");
    if (!pct) break;
    model::Metric m;
    m.id = "m-coverage";
    m.name = "Couverture des lignes changées";
    if (auto base = number(*f, "basePercent")) m.base = records::Number(Value(*base));
    m.head = records::Number(Value(*pct));
    m.unit = "%";
    m.better = model::Better::Higher;
    m.prov = calc_prov(*f);
    c.s.metrics.push_back(order::metric(order::ProvAt::Last).take(&m));
    break;
  }
}

void screens(Context& c) {
  namespace text = vintrel_core::text;
  for (const Fact* f : c.facts.of(FactKind::Visual)) {
    bool refused = false;
    std::string refused_path;
    // Resolves one side of the screen: an accepted path gives an image, no usable path gives an
    // absent side when the change explains it, otherwise nothing. A refused path is reported
    // through the captured variables, not the result.
    auto side = [&](std::string_view key, bool absent) -> std::optional<model::ScreenSide> {
      auto p = f->text(key);
      if (p && !text::trim(*p).empty()) {
        if (!safe_capture(c, *p)) {
          refused = true;
          refused_path = std::string(*p);
        } else {
          model::ScreenSide s;
          s.image = std::string(*p);
          return s;
        }
      }
      if (absent) {
        model::ScreenSide s;
        s.absent = true;
        return s;
      }
      return std::nullopt;
    };
    // An added screen may lack its base and a removed one its head. If both paths are refused, the
    // blind spot names the head's, since that call runs last.
    std::optional<model::ScreenSide> base = side("base", f->change == "added");
    std::optional<model::ScreenSide> head = side("head", f->change == "removed");
    // One refused path drops the whole screen, even if the other side is good, and leaves a blind
    // spot in its place.
    if (refused) {
      model::BlindSpot bs;
      bs.kind = "visual";
      bs.status = model::BlindSpotStatus::Unavailable;
      bs.reason = clip("Capture ignorée : « " + refused_path + " » n'est pas un chemin du dossier du run.", 200);
      c.s.blindSpots.push_back(order::blind_spot().take(&bs));
      continue;
    }
    // A side that is missing without the change explaining it leaves nothing to compare, so the
    // fact is passed over.
    if (!base || !head) continue;
    const bool base_absent = base->absent.has_value();
    const bool head_absent = head->absent.has_value();
    if (base_absent && head_absent) continue;
    std::string_view source = f->subject;
    if (auto t = f->text("title"); t && !text::trim(*t).empty()) source = *t;
    else if (auto s = f->text("screen")) source = *s;
    std::string meta(f->text("source").value_or(""));
    auto ratio = number(*f, "diffRatio");
    // The percentage is quoted only when two images were compared: a ratio of 0.1234 adds "12.3 %
    // de pixels changés", after " · " if a source came first.
    if (!base_absent && !head_absent && ratio) {
      if (!meta.empty()) meta += " · ";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", *ratio * 100.0);
      meta += std::string(buf) + " % de pixels changés";
    }
    // A screen with one side only counts as wholly different, whatever ratio the fact gives.
    std::optional<double> r = (base_absent || head_absent) ? std::optional<double>(1.0) : ratio;
    model::Screen s;
    s.id = "sc-" + std::to_string(c.s.screens.size() + 1);
    s.title = clip_first(source, "écran", 120);
    s.base = std::move(*base);
    s.head = std::move(*head);
    s.prov = calc_prov(*f);
    s.origin = model::ScreenOrigin::Capture;
    if (!meta.empty()) s.meta = clip(meta, 160);
    // Both bounds are accepted; a ratio beyond them leaves diff_ratio unset.
    if (r && *r >= 0.0 && *r <= 1.0) s.diff_ratio = records::Number(Value(*r));
    c.s.screens.push_back(order::screen().take(&s));
  }
}

}  // namespace vintrel_view::skeleton::steps
