/*
 * Turns each file the diff marks as moved into one fact that carries both paths, the line counts
 * and a severity hint. The collector at the end adds no logic of its own. It hands the change list
 * and a classifier made from the context to the free function facts, which needs no context itself
 * and skips files of any other status.
 */
#include "facts/collectors/moved.hpp"

namespace vintrel_facts::collectors::moved {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

// A move without a score is not taken for a rewrite; a score of 49 is one, 50 is not.
bool rewritten(const FileChange& file) { return file.similarity && *file.similarity < 50; }

std::vector<FactDraft> facts(const std::vector<FileChange>& files, const Classify& classify) {
  static const std::optional<std::string> no_text;
  std::vector<FactDraft> out;
  for (const auto& f : files) {
    if (f.status != model::Change::Moved) continue;
    const bool rewrite = rewritten(f);
    // A move with no former path is still reported, with null here and in the fact's before value.
    const Value from = f.old_path ? Value(*f.old_path) : Value(nullptr);
    Value data = Value::object();
    data["from"] = from;
    data["to"] = f.path;
    data["similarity"] = f.similarity ? Value(static_cast<unsigned>(*f.similarity)) : Value(nullptr);
    data["rewritten"] = rewrite;
    data["added"] = f.added;
    data["deleted"] = f.removed;
    data["category"] = classify(f.path, no_text);
    FactDraft fact = builtin_fact(model::FactKind::Move, f.path, model::Change::Moved, std::move(data),
                                  rewrite ? model::SeverityHint::Dangerous : model::SeverityHint::Info, f.path, "move");
    fact.before = from;
    fact.after = Value(f.path);
    out.push_back(std::move(fact));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::moved

#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class Move : public context::Collector {
 public:
  std::string_view name() const override { return "move"; }
  FactKind kind() const override { return FactKind::Move; }

  /// The facts of the moved files. Never fails.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    return context::Collected{moved::facts(files, classifier_of(ctx)), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_move() { return std::make_unique<Move>(); }

}  // namespace vintrel_facts::collectors
