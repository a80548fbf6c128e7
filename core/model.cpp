/*
 * Ties the configuration, zone and fact types to the keys and spellings they have in files. A
 * describe function builds its table or codec on the first call, in a static local that C++
 * initialises once even under several threads, and hands out a reference that stays good while the
 * program runs. Records name their keys through a builder; collectors and providers have
 * hand-written codecs that also carry the keys nobody described. Besides the tables, the code
 * numbers facts: drafts go in, ids are counted per kind, and records come out in the same order.
 */
#include "core/model.hpp"

#include "core/version.hpp"

#include <array>
#include <utility>

namespace vintrel_core::model {

using records::RecordBuilder;
using records::RecordDesc;

// Starts from the default mode and changes one setting, so that a key this program does not know
// is passed over and the rest of the record is still read.
const records::Mode& reading_mode() {
  static const records::Mode m = [] {
    records::Mode mode;
    mode.unknown_keys = records::UnknownKeys::Skip;
    return mode;
  }();
  return m;
}

// ---- Enumerations ------------------------------------------------------------------------------

const records::EnumDesc& describe(FactKind) {
  // The spellings must stand in the order of the enumerators, because to_string uses the
  // enumerator's value as the index. A kind inserted in the middle of the enumeration needs its
  // spelling at the same place here, or the kinds after it take each other's names.
  static const records::EnumDesc d{
      "FactKind",
      {"diff-composition", "move",        "zone",        "module-graph", "api-contract", "infra",      "data-schema",
       "dependency",       "test-result", "test-change", "coverage",     "mutation",     "spec-trace", "rule-violation",
       "visual",           "metric",      "parity",      "marker",       "route",        "unavailable"}};
  return d;
}
// The reference points into the static table, so a caller may keep it. A value past the end of the
// list makes at() throw std::out_of_range instead of reading beyond it.
const std::string& to_string(FactKind k) { return describe(k).spellings.at(static_cast<std::size_t>(k)); }

// The parameter picks the overload and is not read, here as in the other enumerations: whichever
// value is passed, the same table comes back.
const records::EnumDesc& describe(Change) {
  static const records::EnumDesc d{"Change", {"added", "removed", "modified", "moved", "unchanged"}};
  return d;
}

const records::EnumDesc& describe(SeverityHint) {
  static const records::EnumDesc d{"SeverityHint", {"breaking", "dangerous", "safe", "info"}};
  return d;
}

const records::EnumDesc& describe(Format) {
  static const records::EnumDesc d{"Format",
                                   {"junit", "lcov", "cobertura", "sarif", "vintrel-facts", "vintrel-graph",
                                    "vintrel-contract", "dependency-cruiser", "graphql-inspector", "buf", "oasdiff",
                                    "cyclonedx", "stryker", "visual-manifest", "vintrel-metrics", "public-members"}};
  return d;
}
// Relies on the same match of order as the fact kinds: a format added to the enumeration without a
// spelling would throw here if it came last, and shift the names after it if it came earlier.
const std::string& to_string(Format f) { return describe(f).spellings.at(static_cast<std::size_t>(f)); }

const records::EnumDesc& describe(TestsSource) {
  static const records::EnumDesc d{"TestsSource", {"local", "ci"}};
  return d;
}

const records::EnumDesc& describe(TriggerCategory) {
  static const records::EnumDesc d{"TriggerCategory", {"generated", "off-scope", "lockfile"}};
  return d;
}

const records::EnumDesc& describe(ParityExtract) {
  static const records::EnumDesc d{"ParityExtract", {"json-keys", "yaml-keys", "regex"}};
  return d;
}

const records::EnumDesc& describe(Better) {
  static const records::EnumDesc d{"Better", {"lower", "higher"}};
  return d;
}

const records::EnumDesc& describe(AnswerMode) {
  static const records::EnumDesc d{"AnswerMode", {"direct", "queue"}};
  return d;
}

const records::EnumDesc& describe(ZoneName) {
  static const records::EnumDesc d{"ZoneName", {"red", "orange", "green", "protected", "generated"}};
  return d;
}
// Also indexed by value: "orange" stands at index 1, so the orange zone has to be the second
// enumerator.
const std::string& to_string(ZoneName z) { return describe(z).spellings.at(static_cast<std::size_t>(z)); }

// ---- Facts -------------------------------------------------------------------------------------

const records::Codec& Source::describe() {
  // A place needs its path alone; both line numbers may be missing, so code that shows a source
  // must cope with a path without lines.
  static const RecordDesc r = RecordBuilder<Source>("Source")
                                  .required("path", &Source::path)
                                  .optional("line", &Source::line)
                                  .optional("endLine", &Source::end_line)
                                  .build();
  return r;
}

const records::Codec& FactDraft::describe() {
  // The draft's reason origin has no key here, so it does not survive being written and read back
  // through this codec.
  static const RecordDesc r = RecordBuilder<FactDraft>("FactDraft")
                                  .required("kind", &FactDraft::kind)
                                  .required("subject", &FactDraft::subject)
                                  .optional_keeps_null("change", &FactDraft::change)
                                  .optional("before", &FactDraft::before)
                                  .optional("after", &FactDraft::after)
                                  .optional("data", &FactDraft::data)
                                  .optional_keeps_null("severityHint", &FactDraft::severity_hint)
                                  .required("source", &FactDraft::source)
                                  .required("tool", &FactDraft::tool)
                                  .build();
  return r;
}

const records::Codec& FactRecord::describe() {
  // The draft's keys with "id" added. A field added to the draft has to be added here too, and to
  // from() and draft(), which list the fields one by one.
  static const RecordDesc r = RecordBuilder<FactRecord>("FactRecord")
                                  .required("id", &FactRecord::id)
                                  .required("kind", &FactRecord::kind)
                                  .required("subject", &FactRecord::subject)
                                  .optional_keeps_null("change", &FactRecord::change)
                                  .optional("before", &FactRecord::before)
                                  .optional("after", &FactRecord::after)
                                  .optional("data", &FactRecord::data)
                                  .optional_keeps_null("severityHint", &FactRecord::severity_hint)
                                  .required("source", &FactRecord::source)
                                  .required("tool", &FactRecord::tool)
                                  .build();
  return r;
}

// Takes the draft by value, so a caller that moves it in pays for no copy of its strings and data.
// The initialisers go by position and must follow the order in which the fields are declared. The
// draft's reason origin has no place in a record and is dropped here.
FactRecord FactRecord::from(FactDraft d, std::string id) {
  return FactRecord{std::move(id),        d.kind,
                    std::move(d.subject), d.change,
                    std::move(d.before),  std::move(d.after),
                    std::move(d.data),    d.severity_hint,
                    std::move(d.source),  std::move(d.tool)};
}

// Copies the fields, as the record stays in use, and leaves out the id. The origin is set to
// Collector whatever the first draft had, since the record did not keep it: from() followed by
// draft() does not give back another origin.
FactDraft FactRecord::draft() const {
  return FactDraft{kind, subject, change, before, after, data, severity_hint, source, tool, ReasonOrigin::Collector};
}

// The kind spelled "test-result" with number 3 gives "F-test-result-3". Kinds have hyphens of
// their own, so the number is what follows the last hyphen, not the second one.
std::string fact_id(FactKind kind, std::uint32_t number) {
  return "F-" + to_string(kind) + "-" + std::to_string(number);
}

// Numbers run separately for each kind and follow the order of the drafts: kinds zone, route, zone
// give F-zone-1, F-route-1, F-zone-2. The same drafts in another order may therefore get other
// ids, so the order has to be settled before this is called.
std::vector<std::string> fact_ids(const std::vector<FactDraft>& drafts) {
  // One counter per kind, all starting at zero. The size is taken from Unavailable, which must
  // stay the last enumerator: a kind placed after it would have no counter, and at() below would
  // throw.
  std::array<std::uint32_t, static_cast<std::size_t>(FactKind::Unavailable) + 1> counters{};
  std::vector<std::string> out;
  out.reserve(drafts.size());
  // The counter is raised before it is used, so the first fact of a kind has number 1.
  for (const auto& d : drafts) out.push_back(fact_id(d.kind, ++counters.at(static_cast<std::size_t>(d.kind))));
  return out;
}

// The ids are worked out for the whole list before the first draft is moved from. Draft i then
// gets id i, and the records keep the order of the drafts; an empty list gives an empty list.
std::vector<FactRecord> assign_fact_ids(std::vector<FactDraft> drafts) {
  auto ids = fact_ids(drafts);
  std::vector<FactRecord> out;
  out.reserve(drafts.size());
  for (std::size_t i = 0; i < drafts.size(); ++i)
    out.push_back(FactRecord::from(std::move(drafts[i]), std::move(ids[i])));
  return out;
}

// ---- Test configuration ----------------------------------------------------------------------

const records::Codec& TestType::describe() {
  static const RecordDesc r =
      RecordBuilder<TestType>("TestType").required("name", &TestType::name).required("paths", &TestType::paths).build();
  return r;
}

const records::Codec& TestsConfig::describe() {
  // Nothing is required: an empty object is a valid section, and what it leaves out is for the
  // code that uses it to settle.
  static const RecordDesc r = RecordBuilder<TestsConfig>("TestsConfig")
                                  .optional("command", &TestsConfig::command)
                                  .optional("source", &TestsConfig::source)
                                  .optional("ciJobs", &TestsConfig::ci_jobs)
                                  .optional("junit", &TestsConfig::junit)
                                  .optional("coverage", &TestsConfig::coverage)
                                  .optional("types", &TestsConfig::types)
                                  .optional("network", &TestsConfig::network)
                                  .optional("sandbox", &TestsConfig::sandbox)
                                  .build();
  return r;
}

const records::Codec& TestCommand::describe() {
  static const RecordDesc r = RecordBuilder<TestCommand>("TestCommand")
                                  .required("command", &TestCommand::command)
                                  .optional("cwd", &TestCommand::cwd)
                                  .required("from", &TestCommand::from)
                                  .build();
  return r;
}

const records::Codec& TestSyntax::describe() {
  // The framework and its test markers are the least a syntax must give. The rest may be absent,
  // comment forms included, so a reader of test files cannot count on having them.
  static const RecordDesc r = RecordBuilder<TestSyntax>("TestSyntax")
                                  .required("framework", &TestSyntax::framework)
                                  .optional("files", &TestSyntax::files)
                                  .required("testMarkers", &TestSyntax::test_markers)
                                  .optional("assertions", &TestSyntax::assertions)
                                  .optional("skip", &TestSyntax::skip)
                                  .optional("lineComment", &TestSyntax::line_comment)
                                  .optional("blockComment", &TestSyntax::block_comment)
                                  .build();
  return r;
}

// ---- Providers and collectors ------------------------------------------------------------------

namespace {

// Shared by the collector and provider codecs below. It is returned as a RecordDesc, not as the
// plain Codec that the describe functions give, because the helpers need its key list and
// read_object. A key added here is at once read, written and kept out of the extra ones.
const RecordDesc& collector_fields() {
  static const RecordDesc r = RecordBuilder<CollectorConfig>("CollectorConfig")
                                  .optional("enabled", &CollectorConfig::enabled)
                                  .optional("options", &CollectorConfig::options, &records::codecs::object())
                                  .optional("files", &CollectorConfig::files)
                                  .optional("command", &CollectorConfig::command)
                                  .optional("format", &CollectorConfig::format)
                                  .optional("output", &CollectorConfig::output)
                                  .optional("timeout", &CollectorConfig::timeout)
                                  .optional("cwd", &CollectorConfig::cwd)
                                  .optional("scratch", &CollectorConfig::scratch)
                                  .optional("trusted", &CollectorConfig::trusted)
                                  .optional("screens", &CollectorConfig::screens)
                                  .optional("profileFiles", &CollectorConfig::profile_files)
                                  .optional("owns", &CollectorConfig::owns)
                                  .optional("foreignRoots", &CollectorConfig::foreign_roots)
                                  .optional("triggerOn", &CollectorConfig::trigger_on)
                                  .optional("network", &CollectorConfig::network)
                                  .optional("sandbox", &CollectorConfig::sandbox)
                                  .build();
  return r;
}

// Compares the exact spelling, case included: "timeOut" is not "timeout", so it ends up among the
// extra keys instead of setting the time limit.
bool is_known(const RecordDesc& desc, const std::string& key) {
  for (const auto& k : desc.keys())
    if (k == key) return true;
  return false;
}

// Reads the declaration's seventeen keys from `obj` (an object), every other key except `skip`
// into `extra`.
records::Outcome read_declaration(const Value& obj, CollectorConfig& out, const records::Mode& mode,
                                  std::string_view skip) {
  // The caller's mode may refuse unknown keys, but here they are expected and gathered below. The
  // setting is changed on a copy, so the caller's mode stays as it was for the rest of its
  // reading.
  records::Mode skipping = mode;
  skipping.unknown_keys = records::UnknownKeys::Skip;
  // On an error the function leaves before it touches extra, but fields read earlier may already
  // be set: a config that failed to read should not be used.
  if (auto e = collector_fields().read_object(obj, &out, skipping)) return e;
  // Begins from an empty object, so keys of an earlier read into the same config do not linger.
  // With skip "from", the object {"from": "a", "files": ["b"], "colour": 1} leaves {"colour": 1}
  // here: "from" belongs to the caller and "files" is described.
  out.extra = Value::object();
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key() != skip && !is_known(collector_fields(), it.key())) out.extra[it.key()] = it.value();
  return std::nullopt;
}

// The way back from read_declaration: described keys are written first and the extra ones added
// beside them, so a file that is read and written again keeps keys this program does not know.
// Where both hold the same key, the described field wins.
Value write_declaration(const CollectorConfig& c) {
  Value v = collector_fields().write(&c);
  for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
    if (!v.contains(it.key())) v[it.key()] = it.value();
  return v;
}

// Stands in for a plain record description, which has no place for the extra keys. The untyped
// pointers in read and write must point to a CollectorConfig, as the casts check nothing.
class CollectorCodec final : public records::Codec {
 public:
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    if (!v.is_object()) return records::invalid_type(v, expecting(), mode);
    // No key is left to the caller here. A "from" in a plain collector is thus an unknown key like
    // others and is kept in extra.
    return read_declaration(v, *static_cast<CollectorConfig*>(out), mode, {});
  }
  Value write(const void* in) const override { return write_declaration(*static_cast<const CollectorConfig*>(in)); }
  std::string expecting() const override { return "struct CollectorConfig"; }
};

// In a file a provider is one flat object, its "from" beside the collector's keys; in memory the
// two are apart, as p.from and p.config. This codec splits them on reading and joins them on
// writing.
class ProviderCodec final : public records::Codec {
 public:
  // Problems are reported in a fixed order: a "from" that is no string, then an error in the
  // declaration, then a missing "from". An object with a bad timeout and no "from" is told of the
  // timeout first.
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    if (!v.is_object()) return records::invalid_type(v, expecting(), mode);
    auto& p = *static_cast<ProfileProvider*>(out);
    // Points into the value being read, which outlives the call and is not changed; null means
    // that the key was absent.
    const Value* from = nullptr;
    if (auto it = v.find("from"); it != v.end()) {
      from = &*it;
      if (!from->is_string()) return records::invalid_type(*from, "a string", mode);
    }
    if (auto e = read_declaration(v, p.config, mode, "from")) return e;
    if (!from) return records::missing_field("from");
    // Set last, once nothing can be refused any more. By then p.config is already filled, so after
    // a failed read the provider may be half written.
    p.from = from->get<std::string>();
    return std::nullopt;
  }
  Value write(const void* in) const override {
    const auto& p = *static_cast<const ProfileProvider*>(in);
    Value v = Value::object();
    v["from"] = p.from;
    Value decl = write_declaration(p.config);
    // The config may have a "from" among its extra keys, for instance when it was read as a plain
    // collector. It is passed over so that it cannot replace the provider's own.
    for (auto it = decl.begin(); it != decl.end(); ++it)
      if (it.key() != "from") v[it.key()] = it.value();
    return v;
  }
  std::string expecting() const override { return "struct ProfileProvider"; }
};

}  // namespace

const records::Codec& CollectorConfig::describe() {
  // The codec has no state, so one object serves all callers.
  static const CollectorCodec c;
  return c;
}

const records::Codec& ProfileProvider::describe() {
  static const ProviderCodec c;
  return c;
}

// ---- Review-side sections ----------------------------------------------------------------------

const records::Codec& ReviewConfig::describe() {
  static const RecordDesc r = RecordBuilder<ReviewConfig>("ReviewConfig")
                                  .optional("skill", &ReviewConfig::skill)
                                  .optional("agent", &ReviewConfig::agent)
                                  .build();
  return r;
}

const records::Codec& ParityConfig::describe() {
  // The pattern may be absent whatever the extraction is, "regex" included: this table does not
  // tie the two fields together, so the code that extracts must check for it.
  static const RecordDesc r = RecordBuilder<ParityConfig>("ParityConfig")
                                  .required("name", &ParityConfig::name)
                                  .required("files", &ParityConfig::files)
                                  .required("extract", &ParityConfig::extract)
                                  .optional("pattern", &ParityConfig::pattern)
                                  .build();
  return r;
}

const records::Codec& MarkerConfig::describe() {
  // The pattern alone makes a marker; label, severity and files may each be left out.
  static const RecordDesc r = RecordBuilder<MarkerConfig>("MarkerConfig")
                                  .required("pattern", &MarkerConfig::pattern)
                                  .optional("label", &MarkerConfig::label)
                                  .optional("severity", &MarkerConfig::severity)
                                  .optional("files", &MarkerConfig::files)
                                  .build();
  return r;
}

const records::Codec& SpecConfig::describe() {
  static const RecordDesc r = RecordBuilder<SpecConfig>("SpecConfig")
                                  .optional("paths", &SpecConfig::paths)
                                  .optional("criterionPattern", &SpecConfig::criterion_pattern)
                                  .optional("manualPattern", &SpecConfig::manual_pattern)
                                  .build();
  return r;
}

const records::Codec& BudgetConfig::describe() {
  static const RecordDesc r = RecordBuilder<BudgetConfig>("BudgetConfig")
                                  .optional("skipJudgmentWhenAllGreen", &BudgetConfig::skip_judgment_when_all_green)
                                  .optional("maxAngles", &BudgetConfig::max_angles)
                                  .build();
  return r;
}

const records::Codec& VisualConfig::describe() {
  static const RecordDesc r =
      RecordBuilder<VisualConfig>("VisualConfig").optional("threshold", &VisualConfig::threshold).build();
  return r;
}

const records::Codec& MetricConfig::describe() {
  static const RecordDesc r = RecordBuilder<MetricConfig>("MetricConfig")
                                  .optional("threshold", &MetricConfig::threshold)
                                  .optional("better", &MetricConfig::better)
                                  .optional("blocking", &MetricConfig::blocking)
                                  .build();
  return r;
}

const records::Codec& ConsumerConfig::describe() {
  // A consumer must say its name and its repository. Paths and "mr" narrow nothing in this table
  // and may both be absent.
  static const RecordDesc r = RecordBuilder<ConsumerConfig>("ConsumerConfig")
                                  .required("name", &ConsumerConfig::name)
                                  .required("repo", &ConsumerConfig::repo)
                                  .optional("paths", &ConsumerConfig::paths)
                                  .optional("mr", &ConsumerConfig::mr)
                                  .build();
  return r;
}

const records::Codec& ServeConfig::describe() {
  static const RecordDesc r = RecordBuilder<ServeConfig>("ServeConfig")
                                  .optional("port", &ServeConfig::port)
                                  .optional("answerMode", &ServeConfig::answer_mode)
                                  .build();
  return r;
}

const records::Codec& ClassifyConfig::describe() {
  static const RecordDesc r = RecordBuilder<ClassifyConfig>("ClassifyConfig")
                                  .optional("tests", &ClassifyConfig::tests)
                                  .optional("generated", &ClassifyConfig::generated)
                                  .optional("lockfiles", &ClassifyConfig::lockfiles)
                                  .optional("docs", &ClassifyConfig::docs)
                                  .optional("offScope", &ClassifyConfig::off_scope)
                                  .build();
  return r;
}

// ---- The configuration -----------------------------------------------------------------------

const records::Codec& ProfileEntry::describe() {
  static const RecordDesc r = RecordBuilder<ProfileEntry>("ProfileEntry")
                                  .required("name", &ProfileEntry::name)
                                  .optional("root", &ProfileEntry::root)
                                  .build();
  return r;
}

// A profile is given either as a bare string or as an entry: "web" and {"name": "web", "root":
// "app"} both answer "web" here. The reference points into this object, so it must not outlive it
// or a change of its value.
const std::string& ProfileRef::name() const {
  if (const auto* n = std::get_if<std::string>(&value)) return *n;
  return std::get<ProfileEntry>(value).name;
}

const std::optional<std::string>& ProfileRef::root() const {
  // The function returns a reference, so the empty answer has to live in a static; a local one
  // would be gone before the caller looked at it.
  static const std::optional<std::string> none;
  // An entry without a root gives an empty optional too, so a caller cannot tell it from a bare
  // name, and need not.
  if (const auto* e = std::get_if<ProfileEntry>(&value)) return e->root;
  return none;
}

const records::Codec& ProfileRef::describe() {
  // No key says which form was written: a string and an object are told apart by the value itself.
  // A further alternative must differ as clearly from both, or a file could be read as the wrong
  // one.
  static const records::UntaggedUnion<ProfileRef, decltype(ProfileRef::value)> c("ProfileRef", &ProfileRef::value);
  return c;
}

// Fills the two keys that describe() requires; the other fields keep their own initial values. If
// another key becomes required there, it should get a value here as well, so that the default
// stays complete.
Config Config::make_default() {
  Config c;
  c.version = 1;
  c.vintrel = std::string(kVersion);
  return c;
}

const records::Codec& Config::describe() {
  // Two keys are required and the sections are all optional, so a file with "version" and
  // "vintrel" alone can be read. A key missing from this list is unknown even if the struct has
  // the field: under reading_mode it is skipped without an error, as a misspelt section name is.
  static const RecordDesc r = RecordBuilder<Config>("Config")
                                  .required("version", &Config::version)
                                  .required("vintrel", &Config::vintrel)
                                  .optional("disabledRules", &Config::disabled_rules)
                                  .optional("baseBranch", &Config::base_branch)
                                  .optional("profiles", &Config::profiles)
                                  .optional("forge", &Config::forge)
                                  .optional("notApplicable", &Config::not_applicable)
                                  .optional("collectors", &Config::collectors)
                                  .optional("testCommands", &Config::test_commands)
                                  .optional("testSyntax", &Config::test_syntax)
                                  .optional("profileProviders", &Config::profile_providers)
                                  .optional("classify", &Config::classify)
                                  .optional("ruleDocuments", &Config::rule_documents)
                                  .optional("sarif", &Config::sarif)
                                  .optional("sarifBlocking", &Config::sarif_blocking)
                                  .optional("tests", &Config::tests)
                                  .optional("spec", &Config::spec)
                                  .optional("angles", &Config::angles)
                                  .optional("packs", &Config::packs)
                                  .optional("budget", &Config::budget)
                                  .optional("visual", &Config::visual)
                                  .optional("metrics", &Config::metrics)
                                  .optional("consumers", &Config::consumers)
                                  .optional("manualChecks", &Config::manual_checks)
                                  .optional("serve", &Config::serve)
                                  .optional("parity", &Config::parity)
                                  .optional("markers", &Config::markers)
                                  .optional("review", &Config::review)
                                  .optional("scenarios", &Config::scenarios)
                                  .optional("commands", &Config::commands)
                                  .build();
  return r;
}

// ---- Zones -------------------------------------------------------------------------------------

const records::Codec& ZoneEntry::describe() {
  // The reason is required like the zone and its paths, so a file that gives an entry without one
  // is refused on reading.
  static const RecordDesc r = RecordBuilder<ZoneEntry>("ZoneEntry")
                                  .required("zone", &ZoneEntry::zone)
                                  .required("paths", &ZoneEntry::paths)
                                  .required("reason", &ZoneEntry::reason)
                                  .build();
  return r;
}

// Stands for a file with no entries: version 1, an empty list and orange as the default zone. The
// default is set explicitly, so it does not depend on how the field is initialised.
ZonesFile ZonesFile::empty() {
  ZonesFile z;
  z.version = 1;
  z.default_zone = ZoneName::Orange;
  return z;
}

const records::Codec& ZonesFile::describe() {
  // The list of zones must be present even when it has no entries, while the default may be left
  // out. Its key is "default", a word C++ reserves, hence the longer name of the member.
  static const RecordDesc r = RecordBuilder<ZonesFile>("ZonesFile")
                                  .required("version", &ZonesFile::version)
                                  .required("zones", &ZonesFile::zones)
                                  .optional("default", &ZonesFile::default_zone)
                                  .build();
  return r;
}

}  // namespace vintrel_core::model
