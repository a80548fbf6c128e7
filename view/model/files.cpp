/*
 * Ties the enums and structs of a view's files and subjects to the names they carry as data. Each
 * enum overload returns a word list, and each struct's describe() returns a codec that pairs keys
 * with member pointers. Every descriptor is a function-local static, built on the first call and
 * returned by reference afterwards, so callers may keep the reference while the program runs.
 */
#include "view/model/files.hpp"

namespace vintrel_view::model {

// The parameter only selects the overload; its value is never read. The descriptor gets words and
// no enumerator values, so position is the only link: "screen" is fourth because Screen is.
// Reorder both lists together.
const records::EnumDesc& describe(SubjectKind) {
  static const records::EnumDesc d{"SubjectKind",
                                   {"function", "module", "endpoint", "screen", "table", "resource", "queue", "job",
                                    "config", "package", "external", "actor"}};
  return d;
}
const records::EnumDesc& describe(FileStatus) {
  static const records::EnumDesc d{"FileStatus", {"added", "removed", "modified", "renamed", "outside"}};
  return d;
}
// These words are the diff markers themselves: LineType::Added has value 1 and pairs with the
// second word, "+". Context is a single space, not an empty string.
const records::EnumDesc& describe(LineType) {
  static const records::EnumDesc d{"LineType", {" ", "+", "-"}};
  return d;
}
const records::EnumDesc& describe(Coverage) {
  static const records::EnumDesc d{"Coverage", {"covered", "uncovered"}};
  return d;
}

const records::Codec& Subject::describe() {
  static const auto r = records::RecordBuilder<Subject>("Subject")
                            .required("id", &Subject::id)
                            .required("label", &Subject::label)
                            .required("kind", &Subject::kind)
                            .optional("path", &Subject::path)
                            .optional("layer", &Subject::layer)
                            .optional("change", &Subject::change)
                            .optional("computed", &Subject::computed)
                            .build();
  return r;
}

// All four counts are plain integers that default to 0, so requiring them keeps an absent count
// from looking like a real zero.
const records::Codec& Truncated::describe() {
  static const auto r = records::RecordBuilder<Truncated>("Truncated")
                            .required("shown", &Truncated::shown)
                            .required("total", &Truncated::total)
                            .required("added", &Truncated::added)
                            .required("deleted", &Truncated::deleted)
                            .build();
  return r;
}

const records::Codec& DiffLine::describe() {
  static const auto r = records::RecordBuilder<DiffLine>("DiffLine")
                            .required("t", &DiffLine::t)
                            .optional("o", &DiffLine::o)
                            .optional("n", &DiffLine::n)
                            .required("code", &DiffLine::code)
                            .optional("cov", &DiffLine::cov)
                            .build();
  return r;
}

const records::Codec& Hunk::describe() {
  static const auto r =
      records::RecordBuilder<Hunk>("Hunk").required("header", &Hunk::header).required("lines", &Hunk::lines).build();
  return r;
}

// Only path and status are plain members; the rest are std::optional, so a file without hunks
// stays distinct from one with an empty list. The key "oldPath" maps to old_path.
const records::Codec& File::describe() {
  static const auto r = records::RecordBuilder<File>("File")
                            .required("path", &File::path)
                            .optional("oldPath", &File::old_path)
                            .required("status", &File::status)
                            .optional("generated", &File::generated)
                            .optional("hunks", &File::hunks)
                            .optional("why", &File::why)
                            .optional("zone", &File::zone)
                            .optional("lang", &File::lang)
                            .optional("truncated", &File::truncated)
                            .build();
  return r;
}

}  // namespace vintrel_view::model
