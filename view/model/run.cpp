/*
 * Describes the run behind a view, with its forge, harness and nature, as records that pair each
 * key with a member. The codecs are static locals, built on first call and then shared by
 * reference.
 */
#include "view/model/run.hpp"

namespace vintrel_view::model {

const records::Codec& Forge::describe() {
  static const auto r =
      records::RecordBuilder<Forge>("Forge").required("label", &Forge::label).optional("url", &Forge::url).build();
  return r;
}

// No key is required, so an empty object is a valid harness, and done may appear without total.
// Code that computes progress has to handle either one missing.
const records::Codec& Harness::describe() {
  static const auto r = records::RecordBuilder<Harness>("Harness")
                            .optional("done", &Harness::done)
                            .optional("total", &Harness::total)
                            .optional("duration", &Harness::duration)
                            .build();
  return r;
}

// Repo, base and head are the minimum that identifies a run; the remaining keys may be left out.
const records::Codec& Run::describe() {
  static const auto r = records::RecordBuilder<Run>("Run")
                            .required("repo", &Run::repo)
                            .required("base", &Run::base)
                            .required("head", &Run::head)
                            .optional("branch", &Run::branch)
                            .optional("target", &Run::target)
                            .optional("forge", &Run::forge)
                            .optional("author", &Run::author)
                            .optional("transcript", &Run::transcript)
                            .optional("harness", &Run::harness)
                            .build();
  return r;
}

// Both keys are optional, so a nature may carry profiles, tags, both or neither.
const records::Codec& Nature::describe() {
  static const auto r = records::RecordBuilder<Nature>("Nature")
                            .optional("profiles", &Nature::profiles)
                            .optional("tags", &Nature::tags)
                            .build();
  return r;
}

}  // namespace vintrel_view::model
