/*
 * Makes one fact per changed file with its category, line counts and span of added lines, and
 * unavailable facts where the diff data is incomplete. facts() works on pieces of the file list at
 * once; each piece writes only to its own slot, and the slots are joined in file order, so timing
 * does not affect the result. When facts are also made ahead, that second list matches the drafts
 * one for one. The collector passes no texts and classifies with the context's findings on
 * generated files.
 */
#include "facts/collectors/diff_composition.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/parallel.hpp"
#include "core/records.hpp"

namespace vintrel_facts::collectors::diff_composition {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {
constexpr std::string_view kName = "diff-composition";
}

// Removed files have no head text and binary ones are classified without it. facts() applies the
// same condition before it looks a path up.
std::vector<std::string> paths_to_read(const std::vector<FileChange>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files)
    if (f.status != model::Change::Removed && !f.binary) paths.push_back(f.path);
  return paths;
}

std::vector<FactDraft> facts(const std::vector<FileChange>& files, const Contents& contents, const Classify& classify,
                             const context::MakeAhead& ahead, vintrel_facts::facts_file::MadeFacts* made) {
  // A large change's facts are made in a few pieces at once, then joined in the files' order.
  constexpr std::size_t kPieces = 4;
  std::array<std::vector<FactDraft>, kPieces> pieces;
  std::array<vintrel_facts::facts_file::MadeFacts, kPieces> made_pieces;
  // Both the function and the destination are needed; if either is missing, `made` is left
  // untouched.
  const bool making = ahead && made;
  // One empty text shared by all pieces, so the pointer below has a target for files that are
  // removed, binary or absent from `contents`.
  static const std::optional<std::string> none;
  vintrel_core::parallel::in_pieces(
      files.size(), 128, kPieces, [&](std::size_t piece, std::size_t begin, std::size_t end) {
        auto& out = pieces[piece];
        out.reserve(end - begin);
        // Each fact is made ahead as soon as it is made, before the next one.
        const auto push = [&](FactDraft fact) {
          out.push_back(std::move(fact));
          if (making) made_pieces[piece].push_back(ahead(out.back()));
        };
        for (std::size_t i = begin; i < end; ++i) {
          const FileChange& f = files[i];
          const std::optional<std::string>* text = &none;
          if (f.status != model::Change::Removed && !f.binary) {
            auto it = contents.find(f.path);
            if (it != contents.end()) text = &it->second;
          }
          Value data = Value::object();
          data["category"] = classify(f.path, *text);
          data["added"] = f.added;
          data["deleted"] = f.removed;
          data["binary"] = f.binary;
          if (f.added_lines.empty() || !f.lines_complete) {
            data["firstLine"] = nullptr;
            data["lastLine"] = nullptr;
          } else {
            const auto [lo, hi] = std::minmax_element(f.added_lines.begin(), f.added_lines.end());
            data["firstLine"] = *lo;
            data["lastLine"] = *hi;
          }
          // A change of mode (made executable, become a link) is git's mode line.
          if (f.old_mode && f.new_mode) {
            data["oldMode"] = *f.old_mode;
            data["newMode"] = *f.new_mode;
          }
          FactDraft fact = builtin_fact(model::FactKind::DiffComposition, f.path, f.status, std::move(data),
                                        model::SeverityHint::Info, f.path, kName);
          // A rename from a.cpp to b.cpp shows as before "a.cpp" and after "b.cpp"; an added file
          // has a null before and a removed one a null after.
          fact.before = f.status == model::Change::Added ? Value(nullptr) : Value(f.old_path ? *f.old_path : f.path);
          fact.after = f.status == model::Change::Removed ? Value(nullptr) : Value(f.path);
          push(std::move(fact));
          // The notice directly follows its file's own fact, so a file may yield two drafts.
          if (!f.lines_complete) {
            push(unavailable_fact(kName, model::FactKind::DiffComposition, changes::incomplete_lines(f), f.path,
                                  AbsenceStatus::Unavailable));
          }
        }
      });
  std::vector<FactDraft> out;
  std::size_t total = 0;
  // The total is summed from the pieces because it can exceed the number of files.
  for (const auto& p : pieces) total += p.size();
  out.reserve(total);
  for (auto& p : pieces) {
    std::move(p.begin(), p.end(), std::back_inserter(out));
    // Swapping with an empty vector frees each piece once it is joined, where clear() would keep
    // its memory.
    std::vector<FactDraft>().swap(p);
  }
  if (making) {
    // Joined in the same piece order as the drafts, so that index i means the same fact in both
    // lists.
    made->clear();
    made->reserve(total);
    for (auto& m : made_pieces) std::move(m.begin(), m.end(), std::back_inserter(*made));
  }
  // Removed and added files may be files moved: the view says so when git did not look.
  if (std::any_of(files.begin(), files.end(), [](const FileChange& f) { return f.renames_unsought; })) {
    // One notice stands for the whole change, hence the path "." instead of a file's.
    out.push_back(unavailable_fact(kName, model::FactKind::DiffComposition, changes::renames_unsought(files), ".",
                                   AbsenceStatus::Unavailable));
    // The last draft needs its made counterpart too, or the lists would differ in length.
    if (making) made->push_back(ahead(out.back()));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::diff_composition

#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class DiffComposition : public context::Collector {
 public:
  std::string_view name() const override { return "diff-composition"; }
  bool fact_per_file() const override { return true; }
  FactKind kind() const override { return FactKind::DiffComposition; }

  /// The facts of every changed file, classified without their texts once the context found
  /// which bear the generated marker; fails with git's text when the head texts cannot be read.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    // An empty function turns making ahead off, so both entry points share one path and give the
    // same drafts.
    return collect_made(ctx, files, {});
  }
  error::ErrorResult<context::Collected> collect_made(const context::Context& ctx,
                                                      const std::vector<context::FileChange>& files,
                                                      const context::MakeAhead& ahead) const override {
    const auto& marked = ctx.marked_generated();
    if (!marked) return error::Error::tool(marked.error());
    // With no texts each lookup in facts() misses and the classifier gets an empty one. It
    // therefore depends on the marks fetched above, and a failure to get them ends the collection
    // before any fact is made.
    static const Contents kNoTexts;
    context::Collected out;
    out.facts = diff_composition::facts(files, kNoTexts, classifier_of(ctx, *marked), ahead, &out.made);
    return out;
  }
};

}  // namespace

CollectorPtr make_diff_composition() { return std::make_unique<DiffComposition>(); }

}  // namespace vintrel_facts::collectors
