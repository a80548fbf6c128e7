// Doors of API contracts: one entry door per changed operation or one summary door per API, and
// one response door per API.
#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;

namespace {

struct ApiTexts {
  std::string_view summary_label, summary_kind, response_name, response_label, response_kind;
};

ApiTexts texts_of(std::string_view api) {
  if (api == "grpc") {
    return {"Appels gRPC", "rpc · gRPC", "grpc", "Réponse gRPC", "réponse au client · gRPC"};
  }
  if (api == "public-members") {
    return {"Appels de l'API publique", "API publique", "public-members", "Valeur rendue à l'appelant",
            "valeur de retour"};
  }
  if (api == "graphql") {
    return {"Requêtes GraphQL", "endpoint · schéma GraphQL", "graphql", "Réponse GraphQL",
            "réponse au client · GraphQL"};
  }
  if (api == "openapi") {
    return {"Requêtes de l'API HTTP", "endpoint · OpenAPI", "http", "Réponse de l'API HTTP", "réponse au client"};
  }
  return {"Requêtes de l'API", "endpoint", api, "Réponse de l'API HTTP", "réponse au client"};
}

struct Operation {
  std::string key, label, kind;
  std::vector<const Fact*> facts;
};

struct Match {
  std::string key_text, label, kind;
  bool clip_kind = true;
};

/// The operation a fact names by the rule of its API, or nothing.
std::optional<Match> operation_of(std::string_view api, const Fact& f) {
  std::string s(text::trim(f.subject));
  if (api == "grpc") {
    auto dot = s.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size()) return std::nullopt;
    return Match{s, "Appel gRPC " + s, "rpc · gRPC " + s.substr(0, dot)};
  }
  if (api == "public-members") {
    std::string where = f.path ? std::string(*f.path) : std::string("API publique");
    return Match{s, "Appel de " + s, "API publique · " + where};
  }
  if (api == "graphql") {
    auto dot = s.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string type = s.substr(0, dot);
    std::string rest = s.substr(dot + 1);
    std::string field = rest.substr(0, rest.find('.'));
    if (field.empty()) return std::nullopt;
    std::string word;
    if (type == "Query") {
      word = "Requête";
    } else if (type == "Mutation") {
      word = "Mutation";
    } else if (type == "Subscription") {
      word = "Abonnement";
    } else {
      return std::nullopt;
    }
    return Match{type + "-" + field, word + " GraphQL " + field, "endpoint · GraphQL " + type + "." + field};
  }
  if (api == "openapi") {
    auto space = s.find(' ');
    if (space == std::string::npos || space == 0) return std::nullopt;
    std::string method = s.substr(0, space);
    for (char& c : method) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static const std::vector<std::string_view> kMethods = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) return std::nullopt;
    std::string path(text::trim(std::string_view(s).substr(space + 1)));
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string key = method + " " + path;
    return Match{key, "Requête " + key, "endpoint · OpenAPI"};
  }
  if (s.empty() || s.find('/') != std::string::npos) return std::nullopt;
  return Match{s, "Requête " + s, "endpoint · " + std::string(api), false};
}

std::optional<std::string> source_path(const std::vector<const Fact*>& facts) {
  for (const Fact* f : facts) {
    if (f->path && *f->path != ".") return std::string(*f->path);
  }
  return std::nullopt;
}

std::vector<std::string> ids_of(const std::vector<const Fact*>& facts) {
  std::vector<std::string> out;
  for (const Fact* f : facts) out.emplace_back(f->id);
  return out;
}

Door entry_door(std::string key, std::string label, std::string kind, std::string hint,
                const std::vector<const Fact*>& facts) {
  Door d;
  d.key = std::move(key);
  d.label = std::move(label);
  d.kind = std::move(kind);
  d.hint = std::move(hint);
  d.by = clip(facts.front()->tool, 80);
  d.refs = ids_of(facts);
  d.path = source_path(facts);
  d.side = "in";
  d.weight = facts_weight(facts).value_or(0);
  return d;
}

std::string last_word(std::string_view label) {
  auto space = label.rfind(' ');
  return std::string(space == std::string_view::npos ? label : label.substr(space + 1));
}

std::vector<std::string> rest_names(const std::vector<const Fact*>& rest) {
  std::vector<std::string> names;
  for (const Fact* f : rest) names.push_back(short_name(f->subject));
  return dedup_keep_first(names);
}

}  // namespace

Door response_door(std::string_view name, std::string_view label, std::string_view kind, const Fact& fact,
                   std::uint32_t weight) {
  Door d;
  d.key = std::string(name) + "-response";
  d.label = std::string(label);
  d.kind = std::string(kind);
  d.by = clip(fact.tool, 80);
  d.refs = {std::string(fact.id)};
  if (fact.path && *fact.path != ".") d.path = std::string(*fact.path);
  d.side = "out";
  d.weight = weight;
  return d;
}

std::optional<std::uint32_t> facts_weight(const std::vector<const Fact*>& facts) {
  std::optional<std::uint32_t> best;
  for (const Fact* f : facts) {
    std::uint32_t score = f->change == "removed" ? 60 : f->change == "added" ? 30 : 40;
    if (read::is_true(f->data, "breaking")) score += 30;
    if (read::is_true(f->data, "heuristic")) score -= 15;
    if (!best || score > *best) best = score;
  }
  return best;
}

void api_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& contracts) {
  std::map<std::string, std::vector<const Fact*>> apis;
  for (const Fact* f : contracts) {
    apis[std::string(read::text(f->data, "api").value_or("api"))].push_back(f);
  }
  for (const auto& [api, facts] : apis) {
    ApiTexts t = texts_of(api);
    std::vector<Operation> ops;
    std::vector<const Fact*> rest;
    for (const Fact* f : facts) {
      auto type = read::text(f->data, "type");
      if (type && type->substr(0, 12) == "SCHEMA_FILE_") {
        rest.push_back(f);
        continue;
      }
      auto m = operation_of(api, *f);
      if (!m) {
        rest.push_back(f);
        continue;
      }
      std::string key = slug(m->key_text);
      auto it = std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return o.key == key; });
      if (it != ops.end()) {
        it->facts.push_back(f);
      } else {
        ops.push_back(Operation{key, clip(m->label, 120), m->clip_kind ? clip(m->kind, 80) : m->kind, {f}});
      }
    }

    if (!ops.empty() && ops.size() <= 4) {
      for (const Operation& o : ops) {
        auto change = o.facts.front()->change;
        std::string hint = change == "added"     ? "ajoutée par la MR"
                           : change == "removed" ? "retirée par la MR"
                                                 : "modifiée par la MR";
        bool breaking = std::any_of(o.facts.begin(), o.facts.end(),
                                    [](const Fact* f) { return read::is_true(f->data, "breaking"); });
        if (breaking) hint += " · changement cassant";
        push_or_merge(candidates, entry_door(api + "-" + o.key, o.label, o.kind, hint, o.facts));
      }
    } else if (ops.size() >= 5 || !rest.empty()) {
      std::string hint;
      if (!ops.empty()) {
        std::vector<std::string> names;
        for (const Operation& o : ops) names.push_back(last_word(o.label));
        hint = std::to_string(ops.size()) + " opérations changées : " + join3(names);
      } else {
        hint = "éléments changés : " + join3(rest_names(rest));
      }
      push_or_merge(candidates,
                    entry_door(api + "-api", std::string(t.summary_label), std::string(t.summary_kind), hint, facts));
    }

    Door out = response_door(t.response_name, t.response_label, t.response_kind, *facts.front(),
                             facts_weight(facts).value_or(0));
    out.refs = ids_of(facts);
    out.path = source_path(facts);
    if (api == "graphql" && !rest.empty()) {
      out.hint = clip("types changés : " + join3(rest_names(rest)), 160);
    }
    push_or_merge(candidates, std::move(out));
  }
}

}  // namespace vintrel_view::skeleton::doors
