#include "core/review/compose.hpp"

#include "core/review/whole_file.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;

const records::EnumDesc& describe(ComposeState) {
  static const records::EnumDesc d{"ComposeState", {"running", "done", "empty", "failed", "cancelled"}};
  return d;
}

const records::Codec& ComposeOptions::describe() {
  static const auto r = RecordBuilder<ComposeOptions>("ComposeOptions")
                            .defaulted("raise", &ComposeOptions::raise, true)
                            .defaulted("rewrite", &ComposeOptions::rewrite, true)
                            .optional("draft", &ComposeOptions::draft)
                            .build();
  return r;
}

namespace {

struct Said {
  std::string message;
  std::optional<std::string> detail;
  static const records::Codec& describe() {
    static const auto r =
        RecordBuilder<Said>("Said").required("message", &Said::message).optional("detail", &Said::detail).build();
    return r;
  }
};

// Object form first, then the bare string.
class FailureCodec final : public records::Codec {
 public:
  records::Outcome read(const json::Value& v, void* out, const records::Mode& m) const override {
    auto& f = *static_cast<ComposeFailure*>(out);
    if (v.is_object()) {
      Said s;
      if (!Said::describe().read(v, &s, m)) {
        f.message = std::move(s.message);
        f.detail = std::move(s.detail);
        return std::nullopt;
      }
    } else if (v.is_string()) {
      f.message = "L’IA n’a pas répondu";
      f.detail = v.get<std::string>();
      return std::nullopt;
    }
    return "data did not match any variant of untagged enum FailureLine";
  }
  json::Value write(const void* in) const override {
    const auto& f = *static_cast<const ComposeFailure*>(in);
    json::Value o{{"message", f.message}};
    o["detail"] = f.detail ? json::Value(*f.detail) : json::Value(nullptr);
    return o;
  }
  std::string expecting() const override { return "untagged enum FailureLine"; }
};

}  // namespace

const records::Codec& ComposeFailure::describe() {
  static const FailureCodec c;
  return c;
}

const records::Codec& ComposeRun::describe() {
  static const auto r = RecordBuilder<ComposeRun>("ComposeRun")
                            .required("round", &ComposeRun::round)
                            .required("options", &ComposeRun::options)
                            .required("state", &ComposeRun::state)
                            .required("startedAt", &ComposeRun::started_at)
                            .optional("endedAt", &ComposeRun::ended_at)
                            .defaulted("proposals", &ComposeRun::proposals, 0)
                            .optional("error", &ComposeRun::error)
                            .build();
  return r;
}

Result<std::optional<ComposeRun>> read_compose(const fs::path& run) {
  const fs::path file = run / "compose.json";
  auto doc = read_strict_document(file, MissingFile::IsAbsent);
  if (!doc) return std::move(doc).error();
  if (!*doc) return std::optional<ComposeRun>();
  auto rec = records::read<ComposeRun>(**doc, strict_file_mode());
  if (!rec) return invalid_document(file, rec.error().message);
  return std::optional<ComposeRun>(std::move(rec).value());
}

}  // namespace vintrel_core::review
