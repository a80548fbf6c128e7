/*
 * Binds the whole view document to its JSON form and routes reading and writing through the
 * records engine. Both read functions end in `read_from`, which adds a thread setting to the
 * shared rules; the three writers differ only in where the output goes: a JSON value, a string, or
 * a sink fed in pieces.
 */
#include "view/model/document.hpp"

#include "core/tuning.hpp"

namespace vintrel_view::model {

const records::EnumDesc& describe(Format) {
  static const records::EnumDesc d{"Format", {"vintrel-view/1"}};
  return d;
}

// The call order is the order in which sections are written, so moving a line changes the text and
// any digest taken of it. Seven sections are required: format, run, title, brief, files, views and
// domains.
const records::Codec& ViewDocument::describe() {
  using D = ViewDocument;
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
                            .optional("behaviors", &D::behaviors)
                            .optional("axes", &D::axes)
                            .optional("traces", &D::traces)
                            .optional("screens", &D::screens)
                            .optional("graphs", &D::graphs)
                            .optional("entityDiffs", &D::entity_diffs)
                            .optional("matrices", &D::matrices)
                            .optional("metrics", &D::metrics)
                            .optional("blindSpots", &D::blind_spots)
                            .required("views", &D::views)
                            .optional("annotations", &D::annotations)
                            .optional("notes", &D::notes)
                            .optional("threads", &D::threads)
                            .required("domains", &D::domains)
                            .optional("doors", &D::doors)
                            .optional("boxes", &D::boxes)
                            .build();
  return r;
}

// `v` is this function's own copy, so whatever reading leaves of it is destroyed on return; use
// `read_from` to decide when that happens.
records::ReadResult<ViewDocument> ViewDocument::from_value(Value v) { return read_from(v); }

records::ReadResult<ViewDocument> ViewDocument::read_from(Value& v) {
  // Copies the shared rules once and changes only the thread count, so other readers using
  // `mode()` are unaffected.
  static const records::Mode in_threads = [] {
    records::Mode m = mode();
    m.threads = vintrel_core::tuning::kViewThreads;
    return m;
  }();
  // The move acts on the caller's value: after the call, successful or not, its content must not
  // be relied on.
  return records::read<ViewDocument>(std::move(v), in_threads);
}

Value ViewDocument::serialize() const { return records::write(*this); }

// Existing content of `buf` is kept, so pass an empty string if the text alone is to be hashed.
void ViewDocument::write_json(std::string& buf) const { records::write_json(*this, buf); }

// The thread count affects how the work is split, not the text: joining the pieces in the order
// received gives what `write_json` appends.
void ViewDocument::write_json_pieces(const std::function<void(std::string_view)>& sink) const {
  records::write_json_pieces(*this, vintrel_core::tuning::kViewThreads, sink);
}

}  // namespace vintrel_view::model
