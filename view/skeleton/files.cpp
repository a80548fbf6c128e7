/*
 * Turns parsed file diffs into the view's file entries, marking lines with coverage and files with
 * zone, language and generated state drawn from the facts. The usual path is lookups, then
 * line_plan for the number of lines per file, then entries, take_records or take_texts, which all
 * build through record_of. The two take functions empty the hunks they are given, so whatever
 * reads diff lines, such as line_plan, cut_by_reading and diff_index, has to run before them.
 * FullFileText builds one entry as a stream of text pieces instead, and shares record_of and
 * line_entry so that its output matches full_file.
 */
#include "view/skeleton/files.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/text.hpp"
#include "view/model/files.hpp"
#include "view/skeleton/classify.hpp"
#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton {

namespace model = vintrel_view::model;

namespace {
constexpr std::size_t kLineCap = 3000;
constexpr std::size_t kGeneratedLineCap = 300;
// A line costs its code bytes, capped at 300, plus this fixed share for the entry around it: 10
// bytes of code cost 38, and 1000 bytes cost 328.
constexpr std::size_t kLineCostBase = 28;
constexpr std::size_t kLineTextCostCap = 300;
constexpr std::uint64_t kTotalBudget = 12000000;
// The least a file is granted once the total budget is shared out, enough for 12 lines of the
// highest cost (12 × 328 = 3936).
constexpr std::uint64_t kBudgetFloor = 4000;
// A character takes up to 4 bytes in UTF-8, so 300 shown characters may need 1200 bytes. The
// reader has to keep more than that, or cut_code could not tell a line of exactly 300 characters
// from a longer one.
static_assert(files::kShownCaps.lines >= kLineCap && files::kShownCaps.line_bytes > 4 * 300,
              "the diff read keeps what the line plan may show");

// The lines of the file's hunks that the diff kept.
std::size_t kept_lines(const FileDiff& f) {
  std::size_t n = 0;
  for (const auto& h : f.hunks) n += h.lines.size();
  return n;
}

std::uint64_t line_cost(const vintrel_core::diff::DiffLine& l) {
  return std::min(l.code.size(), kLineTextCostCap) + kLineCostBase;
}

// `Line` is a const diff line, or one the caller gives up: its code is then moved, not copied.
template <class Line>
model::DiffLine line_entry(Line& l, const LineSet* uncovered, bool fully_coverable,
                           files::LineCode code = files::LineCode::Shown) {
  model::DiffLine e;
  e.t = l.t == '+' ? model::LineType::Added : l.t == '-' ? model::LineType::Removed : model::LineType::Context;
  std::optional<std::string> cut;
  // The cut copy is taken before the code can be moved out below. With LineCode::Whole no cut is
  // tried and the full code is written.
  if (code == files::LineCode::Shown) cut = files::cut_code(l.code);
  if (cut) e.code = std::move(*cut);
  else if constexpr (std::is_const_v<Line>) e.code = l.code;
  else e.code = std::move(l.code);
  e.o = l.o;
  e.n = l.n;
  // Only added lines get a coverage mark, and only when the file is in the coverage report
  // (uncovered is not null). A line outside the uncovered set is called covered only if all
  // changed lines were coverable; otherwise it may hold nothing to cover, so it stays unmarked.
  if (l.t == '+' && l.n && uncovered) {
    if (uncovered->count(*l.n)) e.cov = model::Coverage::Uncovered;
    else if (fully_coverable) e.cov = model::Coverage::Covered;
  }
  return e;
}

// `Diff` is a const file, or one the caller gives up (its lines' code is moved out).
template <class Diff>
model::File record_of(Diff& f, const FactLookups& lk, std::optional<std::size_t> shown,
                      files::LineCode code = files::LineCode::Shown) {
  model::File e;
  e.path = f.path;
  e.status = status_of(f);
  // The old path is written for renames only. A file with an old path but another status does not
  // get it here, though former_path still returns it.
  if (f.status == vintrel_core::diff::DiffStatus::Renamed && f.old_path && !f.old_path->empty() &&
      *f.old_path != f.path)
    e.old_path = *f.old_path;
  const bool generated = files::is_generated(lk, f);
  if (generated) e.generated = true;
  if (auto z = lk.zones.find(f.path); z != lk.zones.end()) e.zone = z->second;
  e.lang = lang_of(f.path);

  const auto unc = lk.uncovered.find(f.path);
  // Null means that the file is not in the coverage report, while an empty set means it is there
  // with no uncovered line. line_entry treats the two differently.
  const LineSet* uncovered = unc == lk.uncovered.end() ? nullptr : &unc->second;
  const bool full = lk.fully_coverable.count(f.path) > 0;
  const std::size_t kept = kept_lines(f);
  // The total includes the lines the diff read dropped, so a file can be marked truncated even
  // when all its kept lines are shown.
  const std::size_t total = kept + static_cast<std::size_t>(f.cut_lines);
  const std::size_t limit = shown ? std::min(*shown, kept) : kept;
  std::vector<model::Hunk> hunks;
  std::size_t written = 0;
  for (auto& h : f.hunks) {
    // Once the limit is reached no further hunk is opened, which avoids a header without lines. If
    // nothing is cut (limit equals total) the loop goes on, so that a trailing hunk without lines
    // is kept. With two hunks of 5 lines and a limit of 5, only the first is written.
    if (written >= limit && limit < total) break;
    model::Hunk& he = hunks.emplace_back();
    he.header = clip(h.header, 200);
    he.lines.reserve(std::min(h.lines.size(), limit - written));
    for (auto& l : h.lines) {
      if (written >= limit) break;
      he.lines.push_back(line_entry(l, uncovered, full, code));
      ++written;
    }
  }
  // A generated file without hunks leaves the member unset, while other files get an empty list.
  // FullFileText::end reproduces this difference.
  if (!hunks.empty() || !generated) e.hunks = std::move(hunks);
  if (limit < total) e.truncated = model::Truncated{limit, total, f.added, f.removed};
  return e;
}

Value entry(const FileDiff& f, const FactLookups& lk, std::optional<std::size_t> shown,
            files::LineCode code = files::LineCode::Shown) {
  model::File e = record_of(f, lk, shown, code);
  return order::file().take(&e);
}
}  // namespace

model::FileStatus status_of(const FileDiff& file) {
  using vintrel_core::diff::DiffStatus;
  switch (file.status) {
    case DiffStatus::Added: return model::FileStatus::Added;
    case DiffStatus::Deleted: return model::FileStatus::Removed;
    case DiffStatus::Renamed: return model::FileStatus::Renamed;
    case DiffStatus::Modified: break;
  }
  return model::FileStatus::Modified;
}

std::string_view status_word(const FileDiff& file) {
  // The enumerator's value is the index into the spellings, so their order has to follow the order
  // of the enumerators.
  return describe(model::FileStatus{}).spellings[static_cast<std::size_t>(status_of(file))];
}

// Looks at the last path component and its last extension, without regard to ASCII case:
// "src/a.d.TS" gives "typescript". A name with no dot, a trailing dot or an extension outside the
// table gives nothing.
std::optional<std::string> lang_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "Dockerfile") return std::string("dockerfile");
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string ext = vintrel_core::text::ascii_lower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"ts", "typescript"},   {"mts", "typescript"}, {"cts", "typescript"}, {"js", "javascript"}, {"mjs", "javascript"},
      {"cjs", "javascript"},  {"tsx", "tsx"},        {"jsx", "jsx"},        {"rs", "rust"},       {"cs", "csharp"},
      {"csproj", "xml"},      {"py", "python"},      {"go", "go"},          {"kt", "kotlin"},     {"kts", "kotlin"},
      {"rb", "ruby"},         {"tf", "hcl"},         {"hcl", "hcl"},        {"md", "markdown"},   {"sh", "shell"},
      {"bash", "shell"},      {"php", "php"},        {"yml", "yaml"},       {"yaml", "yaml"},     {"sql", "sql"},
      {"vue", "vue"},         {"css", "css"},        {"scss", "scss"},      {"xml", "xml"},       {"gql", "graphql"},
      {"graphql", "graphql"}, {"java", "java"},      {"json", "json"},      {"html", "html"},     {"dart", "dart"},
      {"toml", "toml"},       {"swift", "swift"},    {"proto", "protobuf"},
  };
  for (const auto& [e, lang] : table)
    if (ext == e) return std::string(lang);
  return std::nullopt;
}

namespace files {

std::optional<std::string> cut_code(std::string_view code) {
  // Characters never outnumber bytes, so a short byte length settles the common case without
  // decoding. The next test counts characters: 200 two-byte characters take 400 bytes and are
  // still shown whole.
  if (code.size() <= kShownLineChars) return std::nullopt;
  if (vintrel_core::text::byte_offset_of_char(code, kShownLineChars) == code.size()) return std::nullopt;
  return vintrel_core::text::clip(code, kShownLineChars);
}

std::optional<std::string_view> former_path(const FileDiff& file) {
  if (!file.old_path || file.old_path->empty() || *file.old_path == file.path) return std::nullopt;
  return *file.old_path;
}

// Later facts about the same path replace its zone but add to its uncovered lines. Without `files`
// the former paths stay empty.
FactLookups lookups(const KindIndex& facts, const std::vector<FileDiff>& files) {
  FactLookups lk;
  for (const FileDiff& f : files)
    if (auto former = former_path(f)) lk.formers.insert_or_assign(f.path, std::string(*former));
  for (const Fact* f : facts.of(FactKind::DiffComposition)) {
    auto c = f->text("category");
    if (c && (*c == "generated" || *c == "lockfile")) lk.generated.emplace(f->subject);
  }
  for (const Fact* f : facts.of(FactKind::Zone)) {
    if (f->flag("harnessChange")) continue;
    auto zone = f->text("zone");
    if (!zone) continue;
    const Value* entry = f->get("entry");
    // The collector writes a negative position for the default zone: no zone entry matched.
    const bool is_entry = entry && !entry->is_null() &&
                          !(entry->is_number_integer() && entry->get<std::int64_t>() < 0) &&
                          !(entry->is_number_float() && entry->get<double>() < 0);
    // A default zone is kept only when its name matters in itself: position -1 with zone "red" is
    // stored, position -1 with some other name is dropped.
    if (is_entry || *zone == "red" || *zone == "protected" || *zone == "generated")
      lk.zones.insert_or_assign(std::string(f->subject), std::string(*zone));
  }
  for (const Fact* f : facts.of(FactKind::Coverage)) {
    if (f->subject == "changed-lines" || !f->flag("inReport")) continue;
    // The subscript creates the set even if no uncovered line follows. That empty set is what
    // tells record_of that the file was in the report.
    LineSet& lines = lk.uncovered[std::string(f->subject)];
    if (const Value* u = f->get("uncoveredLines"); u && u->is_array())
      for (const Value& l : *u)
        if (l.is_number_unsigned() && l.get<std::uint64_t>() <= UINT32_MAX)
          lines.insert(static_cast<std::uint32_t>(l.get<std::uint64_t>()));
    auto coverable = f->count("coverableChanged");
    auto changed = f->count("changedLines");
    // When the two counts are equal, each changed line could be covered, which lets line_entry
    // mark the rest of the added lines as covered.
    if (coverable && changed && *coverable == *changed) lk.fully_coverable.emplace(f->subject);
  }
  return lk;
}

// The facts are asked first; the path classification then catches files they do not list.
bool is_generated(const FactLookups& lookups, const FileDiff& file) {
  if (lookups.generated.find(file.path) != lookups.generated.end()) return true;
  auto c = classify_category(file.path, former_path(file));
  return c == "generated" || c == "lockfile";
}

// Works in two passes: estimate what each file costs under its line cap, then, if the sum is over
// the total budget, find one per-file budget and count the lines that fit. The result has one
// number per file, in input order.
std::vector<std::size_t> line_plan(const std::vector<FileDiff>& files, const FactLookups& lk) {
  std::vector<std::size_t> caps(files.size());
  std::vector<std::uint64_t> estimates(files.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    caps[i] = is_generated(lk, files[i]) ? kGeneratedLineCap : kLineCap;
    std::size_t n = 0;
    std::uint64_t est = 0;
    for (const auto& h : files[i].hunks)
      for (const auto& l : h.lines) {
        // The break leaves only the current hunk, but n stays at or above the cap, so later hunks
        // add nothing either.
        if (n++ >= caps[i]) break;
        est += line_cost(l);
      }
    estimates[i] = est;
    sum += est;
  }
  std::optional<std::uint64_t> budget;
  if (sum > kTotalBudget) {
    // Small files keep their full cost and the larger ones share the rest equally, which requires
    // ascending order. Take ten files at 300000 and ten at 984000: the sum is 12840000, over
    // 12000000. The small ones pass and use 3000000; at the eleventh, 3000000 + 10 × 984000 is too
    // much, so the budget becomes 9000000 / 10 = 900000 per file.
    std::vector<std::uint64_t> sorted = estimates;
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t passed = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const std::uint64_t r = sorted.size() - i;
      if (passed + r * sorted[i] > kTotalBudget) {
        std::uint64_t b = (passed > kTotalBudget ? 0 : kTotalBudget - passed) / r;
        // The floor wins over the total: with more than 3000 files sharing the whole budget, each
        // still gets 4000 and the sum goes past kTotalBudget.
        budget = std::max(b, kBudgetFloor);
        break;
      }
      passed += sorted[i];
    }
  }
  std::vector<std::size_t> shown(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t n = 0;
    std::uint64_t cost = 0;
    bool stop = false;
    for (const auto& h : files[i].hunks) {
      for (const auto& l : h.lines) {
        // Counting stops at the first line that does not fit, even if a shorter one follows,
        // because the number has to describe a prefix of the file's lines.
        if (n >= caps[i] || (budget && cost + line_cost(l) > *budget)) {
          stop = true;
          break;
        }
        cost += line_cost(l);
        ++n;
      }
      if (stop) break;
    }
    shown[i] = n;
  }
  return shown;
}

std::vector<CutFile> cut_by_reading(const std::vector<FileDiff>& files, const FactLookups& lk,
                                    const std::vector<std::size_t>& shown) {
  std::vector<CutFile> out;
  for (std::size_t i = 0; i < files.size() && i < shown.size(); ++i) {
    const FileDiff& f = files[i];
    if (f.cut_lines == 0) continue;
    // The plan stops where the kept lines end, short of its cap: it would have shown more.
    const std::size_t kept = kept_lines(f);
    const std::size_t cap = is_generated(lk, f) ? kGeneratedLineCap : kLineCap;
    // Files stopped by the cap or the budget are left out, since the plan, not the reading,
    // limited them. With 1200 lines kept, 500 cut and 1200 shown under a cap of 3000, the entry is
    // {path, 1200, 1700}.
    if (shown[i] >= kept && kept < cap) out.push_back(CutFile{f.path, kept, kept + f.cut_lines});
  }
  return out;
}

DiffIndex diff_index(const std::vector<FileDiff>& files, const std::vector<std::size_t>& shown) {
  DiffIndex idx;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileDiff& f = files[i];
    // Both sets are created even for a file that shows no line, and both are keyed by the current
    // path, also for the base lines of a renamed file. test_at depends on that key.
    LineSet& head = idx.head_lines[f.path];
    LineSet& base = idx.base_lines[f.path];
    idx.status.insert_or_assign(f.path, std::string(status_word(f)));
    if (f.status == vintrel_core::diff::DiffStatus::Renamed && f.old_path && *f.old_path != f.path)
      idx.renamed_from.insert_or_assign(*f.old_path, f.path);
    std::size_t n = 0;
    // A file beyond the end of `shown` is indexed without a limit.
    const std::size_t limit = i < shown.size() ? shown[i] : SIZE_MAX;
    for (const auto& h : f.hunks)
      for (const auto& l : h.lines) {
        if (n++ >= limit) break;
        // A line that carries both numbers enters both sets.
        if (l.n) head.insert(*l.n);
        if (l.o) base.insert(*l.o);
      }
  }
  return idx;
}

Value entries(const std::vector<FileDiff>& files, const FactLookups& lookups, const std::vector<std::size_t>& shown) {
  Value list = Value::array();
  // `shown` needs one element per file, as line_plan returns it; the index is not checked here or
  // in the two take functions.
  for (std::size_t i = 0; i < files.size(); ++i) list.push_back(entry(files[i], lookups, shown[i]));
  return list;
}

std::vector<model::File> take_records(std::vector<FileDiff>& files, const FactLookups& lookups,
                                      const std::vector<std::size_t>& shown) {
  std::vector<model::File> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The files are not const here, so record_of moves each shown line's code out instead of
    // copying it.
    out.push_back(record_of(files[i], lookups, shown[i]));
    // The file's diff is spent: freed now, so that the diff shrinks as the entries grow.
    std::vector<vintrel_core::diff::Hunk>().swap(files[i].hunks);
  }
  return out;
}

std::vector<std::string> take_texts(std::vector<FileDiff>& files, const FactLookups& lookups,
                                    const std::vector<std::size_t>& shown) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string text;
    {
      // The inner scope destroys the record as soon as its text is written, so at most one file is
      // held as a record at a time.
      const model::File record = record_of(files[i], lookups, shown[i]);
      std::vector<vintrel_core::diff::Hunk>().swap(files[i].hunks);
      order::file().write_compact(&record, text);
    }
    // The text grew by appending and is kept in the list, so its spare capacity is given back
    // first.
    text.shrink_to_fit();
    out.push_back(std::move(text));
  }
  return out;
}

// Only lookups_ is used after construction. No file list is passed, so it holds no former paths;
// is_generated takes the former path from the file itself.
FullFileText::FullFileText(const Value* facts, std::string status, std::function<void(std::string_view)> put)
    : put_(std::move(put)), status_(std::move(status)), facts_(read_facts(facts)) {
  KindIndex index(facts_);
  lookups_ = lookups(index);
}

// Builds the entry from the header alone: without hunks and cut lines, record_of adds no
// truncation mark. A status_ that matches no spelling leaves the status derived from the diff.
model::File FullFileText::record(const FileDiff& file) const {
  FileDiff head = file;
  head.hunks.clear();
  head.cut_lines = 0;
  model::File e = record_of(head, lookups_, std::nullopt);
  const auto& spellings = describe(model::FileStatus{}).spellings;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == status_) e.status = static_cast<model::FileStatus>(i);
  return e;
}

void FullFileText::begin(const FileDiff& file) {
  if (begun_) return;
  begun_ = true;
  model::File e = record(file);
  // Set explicitly because record leaves the list unset for a generated file, and the prefix
  // computed below needs it in the text.
  e.hunks = std::vector<model::Hunk>();
  const std::string t = vintrel_core::json::to_compact(order::file().take(&e));
  // It ends with its empty list of hunks: …"hunks":[]}.
  prefix_ = t.size() - 2;
  put_(std::string_view(t).substr(0, prefix_));
}

void FullFileText::hunk(const FileDiff& file, const vintrel_core::diff::Hunk& hunk) {
  // The first section seen describes the whole entry; later sections only add hunks and counts.
  if (!first_) first_ = file;
  begin(*first_);
  // A hunk is closed only when the next one starts or when end runs, as its number of lines is not
  // known earlier.
  if (hunk_open_) put_("]}");
  put_(first_hunk_ ? "{\"header\":" : ",{\"header\":");
  // Clipped to 200 like the header in record_of, so that both ways give the same text.
  put_(vintrel_core::json::to_compact(Value(clip(hunk.header, 200))));
  put_(",\"lines\":[");
  hunk_open_ = true;
  first_hunk_ = false;
  first_line_ = true;
}

void FullFileText::line(const FileDiff& file, const vintrel_core::diff::DiffLine& line) {
  // Coverage is looked up by the first section's path, the one the entry carries. A call to hunk
  // has to come before, since it opens the list this line is written into.
  const auto unc = lookups_.uncovered.find(first_ ? first_->path : file.path);
  const LineSet* uncovered = unc == lookups_.uncovered.end() ? nullptr : &unc->second;
  model::DiffLine e =
      line_entry(line, uncovered, lookups_.fully_coverable.count(first_ ? first_->path : file.path) > 0);
  if (!first_line_) put_(",");
  put_(vintrel_core::json::to_compact(order::file_line().take(&e)));
  first_line_ = false;
  ++shown_;
}

void FullFileText::file(const FileDiff& file) {
  // A section without hunks, such as a pure rename, is first seen here, and end needs its header
  // to write the entry.
  if (!first_) first_ = file;
  cut_ += file.cut_lines;
  added_ += file.added;
  removed_ += file.removed;
}

bool FullFileText::end() {
  // With no section seen, nothing has been put and the caller learns it from the result.
  if (!first_) return false;
  model::File e = record(*first_);
  e.hunks = std::vector<model::Hunk>();
  // True when the diff read cut at least one line. Having shown 40 and cut 10 gives a truncation
  // of 40 out of 50, with added and removed counts summed over the sections.
  if (shown_ + cut_ > shown_)
    e.truncated = model::Truncated{shown_, shown_ + cut_, static_cast<std::uint32_t>(added_),
                                   static_cast<std::uint32_t>(removed_)};
  if (!begun_ && e.generated) {
    // A generated file without a hunk has no list of hunks.
    e.hunks.reset();
    put_(vintrel_core::json::to_compact(order::file().take(&e)));
    return true;
  }
  // Does nothing if a hunk already started the entry; otherwise it writes the opening for a file
  // without hunks.
  begin(*first_);
  if (hunk_open_) put_("]}");
  // The entry is serialized again with the truncation now known. Its text up to the hunks equals
  // what begin wrote, since both come from first_, so cutting at prefix_ yields only the closing
  // "]" and what follows it.
  const std::string t = vintrel_core::json::to_compact(order::file().take(&e));
  // The rest after the list's opening: …"hunks":[ then ] and the members after it.
  put_(std::string_view(t).substr(prefix_));
  return true;
}

Value full_file(const FileDiff& file, const Value* facts, LineCode code) {
  std::vector<Fact> read = read_facts(facts);
  // The index points into `read`, so both have to live until lookups has returned.
  KindIndex index(read);
  return entry(file, lookups(index), std::nullopt, code);
}

}  // namespace files

}  // namespace vintrel_view::skeleton
