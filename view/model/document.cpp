#include "view/model/document.hpp"

#include <deque>

namespace vintrel_view::model {

const records::EnumDesc& describe(Format) {
  static const records::EnumDesc d{"Format", {"vintrel-view/1"}};
  return d;
}

const records::Codec& ViewDocument::describe() {
  using D = ViewDocument;
  // Lists of records that other modules give their types to; kept as values for now.
  static std::deque<records::ListCodec<Value>> lists;
  auto list_of = [](const char* name) {
    return &lists.emplace_back(records::codecs::opaque_record(name));
  };
  static const auto r = records::RecordBuilder<D>("ViewDocument")
                            .optional("$schema", &D::schema)
                            .required("format", &D::format)
                            .required("run", &D::run)
                            .required("title", &D::title)
                            .optional("nature", &D::nature)
                            .required("brief", &D::brief)
                            .optional("criteria", &D::criteria)
                            .optional("changes", &D::changes)
                            .optional("subjects", &D::subjects)
                            .required("files", &D::files)
                            .optional("evidence", &D::evidence)
                            .optional("executions", &D::executions)
                            .optional("behaviors", &D::behaviors, list_of("Behavior"))
                            .optional("axes", &D::axes, list_of("Axis"))
                            .optional("traces", &D::traces, list_of("Trace"))
                            .optional("screens", &D::screens, list_of("Screen"))
                            .optional("graphs", &D::graphs, list_of("Graph"))
                            .optional("entityDiffs", &D::entity_diffs, list_of("EntityDiff"))
                            .optional("matrices", &D::matrices, list_of("Matrix"))
                            .optional("metrics", &D::metrics, list_of("Metric"))
                            .optional("blindSpots", &D::blind_spots, list_of("BlindSpot"))
                            .required("views", &D::views, list_of("View"))
                            .optional("annotations", &D::annotations, list_of("Annotation"))
                            .optional("notes", &D::notes, list_of("Note"))
                            .optional("threads", &D::threads, list_of("Thread"))
                            .required("domains", &D::domains,
                                      &records::codecs::opaque_record("Domains"))
                            .optional("doors", &D::doors, list_of("Door"))
                            .optional("boxes", &D::boxes, list_of("SubjectBox"))
                            .build();
  return r;
}

records::ReadResult<ViewDocument> ViewDocument::from_value(Value v) {
  return deserialize<ViewDocument>(v);
}

Value ViewDocument::serialize() const { return records::write(*this); }

void ViewDocument::write_json(std::string& buf) const { records::write_json(*this, buf); }

}  // namespace vintrel_view::model
