/*
 * Makes a draft's fact early, then strips the draft to its kind when the result is valid with a
 * nonzero id_end and drop agrees.
 */
#include "facts/context/collector.hpp"

namespace vintrel_facts::context {

std::optional<facts_file::MadeFact> MakeAhead::operator()(FactDraft& draft) const {
  if (!*this || draft.kind == FactKind::ApiContract) return std::nullopt;
  auto made = (*make)(draft);
  if (made && made->valid && made->id_end != 0 && drop && *drop && (*drop)(draft)) {
    FactDraft kind_only;
    kind_only.kind = draft.kind;
    draft = std::move(kind_only);
  }
  return made;
}

}  // namespace vintrel_facts::context
