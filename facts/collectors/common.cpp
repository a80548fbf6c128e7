/*
 * Identifies a run by its context's address, git folder, base and head.
 */
#include "facts/collectors/common.hpp"

#include "facts/context/context.hpp"

namespace vintrel_facts::collectors {

RunKey RunKey::of(const context::Context& ctx) { return RunKey{&ctx, ctx.git.folder().string(), ctx.base, ctx.head}; }

}  // namespace vintrel_facts::collectors
