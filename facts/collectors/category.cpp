/*
 * Wraps the run's classifier in a function that turns a path into its category name. Both
 * overloads get the classifier from one helper and differ in how the generated marker is told:
 * from the text passed with each call, or from a set of marked paths.
 */
#include "facts/collectors/category.hpp"

#include "facts/context/context.hpp"

namespace vintrel_facts::collectors {

namespace {

// The run's classifier, and what keeps it alive: the context outlives its collectors, so the
// classifier is shared, never copied.
std::pair<std::shared_ptr<const vintrel_core::classify::Classifier>, const vintrel_core::classify::Classifier*>
run_classifier(const context::Context& ctx) {
  std::shared_ptr<const vintrel_core::classify::Classifier> shared = ctx.classifier;
  // With no shared classifier the pointer borrows the context's own, usable only while the context
  // lives.
  const vintrel_core::classify::Classifier* c = shared ? shared.get() : &ctx.file_classifier();
  return {std::move(shared), c};
}

}  // namespace

Classify classifier_of(const context::Context& ctx) {
  auto run = run_classifier(ctx);
  return
      [shared = std::move(run.first), c = run.second](std::string_view path, const std::optional<std::string>& text) {
        std::optional<std::string_view> view;
        if (text) view = std::string_view(*text);
        return std::string(vintrel_core::classify::to_string(c->category(path, view)));
      };
}

Classify classifier_of(const context::Context& ctx, const std::set<std::string, std::less<>>& marked) {
  auto run = run_classifier(ctx);
  // `marked` is captured by reference: the caller's set must outlive the returned function, and
  // later changes to it show.
  return [shared = std::move(run.first), c = run.second, &marked](std::string_view path,
                                                                  const std::optional<std::string>&) {
    return std::string(vintrel_core::classify::to_string(c->category(path, marked.contains(path))));
  };
}

}  // namespace vintrel_facts::collectors
