/*
 * Reads identifiers out of changed API-contract facts, looks them up in the configured consumers
 * and writes the results into each fact's data. The context overload fills a ConsumerSetup and
 * hands it to the other one, which selects the facts, merges their identifiers into one search per
 * consumer and deals the hits back by identifier. `selected`, `ids` and `results` run in parallel:
 * index i is the same fact in all three. A consumer that cannot be opened or searched gives an
 * "unavailable" result, and the others are still tried.
 */
#include "facts/consumers/annotate.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "core/forge/linked.hpp"
#include "core/records.hpp"
#include "facts/consumers/path_placeholder.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::consumers {

namespace {

namespace records = vintrel_core::records;
using vintrel_core::json::Value;
using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;

// The most usages one fact keeps per consumer, counted after the hits of its identifiers are
// merged.
constexpr std::size_t kPerFact = 20;

// A digit cannot start a word, so "/2fa" gives "fa".
bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }

// HTTP methods and version segments ("v2") are not names.
bool skipped_word(std::string_view w) {
  // Compared with case: "GET" is skipped, while "get" stays a name.
  static const std::set<std::string_view> methods = {"GET",    "POST", "PUT",     "PATCH",
                                                     "DELETE", "HEAD", "OPTIONS", "TRACE"};
  if (methods.count(w)) return true;
  // "v2" and "v10" are skipped; "v2beta" and a lone "v" stay names. The size test matters because
  // `all_of` is true for an empty range.
  if (w.size() >= 2 && w[0] == 'v') {
    return std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// A string "member" wins and is returned unfiltered. Otherwise the last word that is not skipped
// is taken: "GET /v2/users/{id}" is blanked to "GET /v2/users/ ", "GET" and "v2" drop out, and
// "users" remains.
std::optional<std::string> name_of(const FactDraft& fact) {
  if (fact.data && fact.data->is_object()) {
    const auto it = fact.data->find("member");
    if (it != fact.data->end() && it->is_string()) return it->get<std::string>();
  }
  // Path parameters ("{id}") become a blank.
  const std::string flat = blank_path_placeholders(fact.subject);
  std::optional<std::string> last;
  for (std::size_t i = 0; i < flat.size();) {
    if (!word_start(flat[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < flat.size() && word_char(flat[j])) ++j;
    const std::string w = flat.substr(i, j - i);
    if (!skipped_word(w)) last = w;
    i = j;
  }
  return last;
}

// One use of the contract in a consumer: {path, line, text}.
struct UsageRecord {
  std::string path;
  std::uint64_t line = 0;
  std::string text;
  // The codec is built on the first call and kept in a function static, which is what lets a
  // reference be returned.
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<UsageRecord>("ConsumerUsage")
                              .required("path", &UsageRecord::path)
                              .required("line", &UsageRecord::line)
                              .required("text", &UsageRecord::text)
                              .build();
    return r;
  }
};

// An open change of the consumer naming the reviewed one: {label, url (null when unknown), title}.
struct LinkedRecord {
  std::string label;
  // A plain Value, because the field is required and yet may have to be written as null.
  Value url;
  std::string title;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<LinkedRecord>("LinkedChange")
                              .required("label", &LinkedRecord::label)
                              .required("url", &LinkedRecord::url)
                              .required("title", &LinkedRecord::title)
                              .build();
    return r;
  }
};

// One consumer's result on an api-contract fact: a reason when it could not be searched, else
// the revision searched and what was found there.
struct ResultRecord {
  std::string name;
  // "unavailable", "used" or "unused".
  std::string status;
  std::optional<std::string> rev;
  std::optional<std::string> reason;
  std::vector<UsageRecord> usages;
  std::vector<LinkedRecord> mrs;
  std::optional<std::string> mrs_unavailable;
  // Set only when true; a search that was not cut leaves the field out.
  std::optional<bool> truncated;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<ResultRecord>("ConsumerResult")
                              .required("name", &ResultRecord::name)
                              .required("status", &ResultRecord::status)
                              .optional("rev", &ResultRecord::rev)
                              .optional("reason", &ResultRecord::reason)
                              .required("usages", &ResultRecord::usages)
                              .required("mrs", &ResultRecord::mrs)
                              .optional("mrsUnavailable", &ResultRecord::mrs_unavailable)
                              .optional("truncated", &ResultRecord::truncated)
                              .build();
    return r;
  }
};

// `usages` and `mrs` stay empty lists here, since both are required fields of the record.
Value unavailable_result(const std::string& name, const std::string& reason) {
  ResultRecord r;
  r.name = name;
  r.status = "unavailable";
  r.reason = reason;
  return records::take(r);
}

struct Lookup {
  std::vector<LinkedRecord> mrs;
  std::optional<std::string> unavailable;
};

LinkedRecord linked_record(const vintrel_core::forge::LinkedChange& c) {
  return {c.label, c.url ? Value(*c.url) : Value(nullptr), c.title};
}

// The open merge requests of the consumer that refer to the reviewed change, looked up once per
// consumer; why they could not be, otherwise.
Lookup merge_requests(const ConsumerSetup& setup, const vintrel_core::model::ConsumerConfig& c,
                      const ConsumerRoot& root) {
  namespace forge = vintrel_core::forge;
  Lookup l;
  // With no change number there is nothing to refer to: the result is empty and carries no reason,
  // unlike the cases below.
  if (!setup.pr) return l;
  if (!setup.forge) {
    l.unavailable = "no forge project for this repository (no git remote)";
    return l;
  }
  std::optional<std::pair<std::string, std::string>> remote;
  if (root.remote) remote = forge::parse_remote(*root.remote);
  // The configured project wins over the one read from the remote's address. The host comes from
  // the remote alone, so it can be unset even when `mr` is given.
  std::optional<std::string> project = c.mr;
  if (!project && remote) project = remote->second;
  if (!project) {
    l.unavailable = "no forge project for " + c.name + ": set consumers[].mr";
    return l;
  }
  static const forge::SystemCli system;
  const forge::ForgeCli& cli = setup.cli ? *setup.cli : system;
  const std::optional<std::string> host = remote ? std::optional<std::string>(remote->first) : std::nullopt;
  auto linked = forge::linked_changes(cli, setup.root, *setup.forge, *setup.pr, *project, host);
  if (!linked) {
    l.unavailable = linked.error();
    return l;
  }
  for (const auto& m : linked->changes) l.mrs.push_back(linked_record(m));
  // A lookup that was cut can therefore give both a list of changes and a reason.
  l.unavailable = std::move(linked->cut);
  return l;
}

}  // namespace

std::vector<std::string> fact_identifiers(const FactDraft& fact) {
  const auto name = name_of(fact);
  if (!name) return {};
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(*name);
  // Counted in code points, not bytes: a lone "é" is two bytes of UTF-8 but one character, and
  // gives no identifier.
  if (u.countChar32() < 2) return {};
  // The first character may take two UTF-16 units; splitting by its real length keeps a surrogate
  // pair whole.
  const int32_t first_len = U16_LENGTH(u.char32At(0));
  icu::UnicodeString head(u, 0, first_len);
  const icu::UnicodeString tail(u, first_len);
  // Only the initial changes case: "userId" gives "userId" and "UserId". The root locale keeps the
  // result the same on every machine; Turkish rules would turn "I" into a dotless letter.
  icu::UnicodeString lower = head;
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString upper = head;
  upper.toUpper(icu::Locale::getRoot());
  std::string a, b;
  (lower + tail).toUTF8String(a);
  (upper + tail).toUTF8String(b);
  // An initial without case, as in "_id", makes both forms equal; one is enough.
  if (a == b) return {a};
  return {a, b};
}

void annotate(std::vector<FactDraft>& facts, const ConsumerSetup& setup) {
  // Pointers into `facts`: they hold as long as the vector is not resized in this function.
  std::vector<FactDraft*> selected;
  for (auto& f : facts) {
    if (f.kind != FactKind::ApiContract) continue;
    // Done before the change filter and before the early return, so an unchanged fact, or a run
    // without consumers, keeps no old list either.
    if (f.data && f.data->is_object()) f.data->erase("consumers");
    if (f.change == Change::Added || f.change == Change::Removed || f.change == Change::Modified) {
      selected.push_back(&f);
    }
  }
  const auto consumers = setup.config.consumers.value_or(std::vector<vintrel_core::model::ConsumerConfig>{});
  if (consumers.empty() || selected.empty()) return;

  std::vector<std::vector<std::string>> ids;
  std::vector<std::string> search;
  // Two facts may name the same identifier. It must be searched once only, because `parse_grep`
  // would record each line again for a repeated one; `ids` still keeps every fact's own list.
  std::set<std::string> seen;
  for (const auto* f : selected) {
    ids.push_back(fact_identifiers(*f));
    for (const auto& id : ids.back())
      if (seen.insert(id).second) search.push_back(id);
  }
  // Each selected fact gets a slot, also one that names no identifier: it comes out as "unused"
  // for every consumer that was searched.
  std::vector<Value> results(selected.size(), Value::array());
  for (const auto& c : consumers) {
    auto root = consumer_root(setup.root, setup.cache_dir, c);
    if (!root) {
      for (auto& r : results) r.push_back(unavailable_result(c.name, root.error()));
      continue;
    }
    auto hits = search_identifiers(*root, c.paths.value_or(std::vector<std::string>{}), search);
    if (!hits) {
      for (auto& r : results) r.push_back(unavailable_result(c.name, hits.error()));
      continue;
    }
    // Asked for after the search succeeded, and once per consumer: the same list goes into the
    // result of every fact.
    const Lookup mrs = merge_requests(setup, c, *root);
    for (std::size_t i = 0; i < selected.size(); ++i) {
      std::vector<ConsumerUsage> usages;
      for (const auto& id : ids[i]) {
        const auto it = hits->usages.find(id);
        if (it != hits->usages.end()) usages.insert(usages.end(), it->second.begin(), it->second.end());
      }
      // The hits of the two forms arrive one list after the other. Sorting brings equal places
      // together, which `std::unique` needs since it compares neighbours only: a line holding both
      // "userId" and "UserId" is kept once.
      std::stable_sort(usages.begin(), usages.end(), [](const ConsumerUsage& a, const ConsumerUsage& b) {
        if (a.path != b.path) return a.path < b.path;
        return a.line < b.line;
      });
      usages.erase(std::unique(usages.begin(), usages.end(),
                               [](const ConsumerUsage& a, const ConsumerUsage& b) {
                                 return a.path == b.path && a.line == b.line;
                               }),
                   usages.end());
      // Cut after sorting and removing repeats, so repeats take up no places and the first usages
      // by path and line are the ones kept.
      if (usages.size() > kPerFact) usages.resize(kPerFact);
      ResultRecord r;
      r.name = c.name;
      r.status = usages.empty() ? "unused" : "used";
      r.rev = revision_text(root->revision);
      for (const auto& u : usages) r.usages.push_back({u.path, u.line, u.text});
      r.mrs = mrs.mrs;
      r.mrs_unavailable = mrs.unavailable;
      // The flag belongs to the whole search of this consumer, so it marks every fact, also one
      // whose own hits were all kept.
      if (hits->truncated) r.truncated = true;
      results[i].push_back(records::take(r));
    }
  }
  for (std::size_t i = 0; i < selected.size(); ++i) {
    auto& f = *selected[i];
    // Only an object can take the key, so missing data or data of another JSON type is replaced by
    // an empty object.
    if (!f.data || !f.data->is_object()) f.data = Value::object();
    (*f.data)["consumers"] = std::move(results[i]);
  }
}

void annotate(std::vector<FactDraft>& facts, const context::Context& ctx) {
  ConsumerSetup setup;
  // The consumers that judge the change are read at base, like every other such setting; they
  // are all the search reads of the configuration.
  setup.config.consumers = ctx.judged().consumers;
  setup.root = ctx.git.folder();
  setup.cache_dir = ctx.cache_dir;
  setup.pr = ctx.pr;
  // The forge is asked for only when there are consumers to look up merge requests in.
  if (setup.config.consumers && !setup.config.consumers->empty()) setup.forge = ctx.forge().remote;
  setup.cli = ctx.forge_cli();
  annotate(facts, setup);
}

}  // namespace vintrel_facts::consumers
