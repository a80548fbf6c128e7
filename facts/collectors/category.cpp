#include "facts/collectors/category.hpp"

#include "facts/collect/context.hpp"

namespace vintrel_facts::collectors {

Classify classifier_of(const collect::Context& ctx) {
  // The context outlives its collectors: the classifier is shared, never copied.
  std::shared_ptr<const vintrel_core::classify::Classifier> shared = ctx.classifier;
  const vintrel_core::classify::Classifier* c = shared ? shared.get() : &ctx.file_classifier();
  return [shared, c](std::string_view path, const std::optional<std::string>& text) {
    std::optional<std::string_view> view;
    if (text) view = std::string_view(*text);
    return std::string(vintrel_core::classify::to_string(c->category(path, view)));
  };
}

Classify classifier_of(const collect::Context& ctx, const std::set<std::string, std::less<>>& marked) {
  std::shared_ptr<const vintrel_core::classify::Classifier> shared = ctx.classifier;
  const vintrel_core::classify::Classifier* c = shared ? shared.get() : &ctx.file_classifier();
  return [shared, c, &marked](std::string_view path, const std::optional<std::string>&) {
    return std::string(vintrel_core::classify::to_string(c->category(path, marked.contains(path))));
  };
}

}  // namespace vintrel_facts::collectors
