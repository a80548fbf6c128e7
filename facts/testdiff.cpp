#include "facts/testdiff.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vintrel_facts::testparse {

namespace {

using vintrel_core::model::Change;

constexpr std::size_t kMaxLcsTokens = 1500;
constexpr double kRenameScore = 0.8;
// A body changed as well as the name is a rename when the names are this alike, or when the
// bodies are long and this alike.
constexpr double kRenameNameScore = 0.5;
constexpr double kRenameLongBodyScore = 0.9;
constexpr std::size_t kLongBodyTokens = 40;

bool is_word(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  return !vintrel_core::text::is_white_space(cp);
}

// Runs of word characters, and single characters that are neither white space nor word ones.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto d = vintrel_core::text::decode_at(s, pos);
    if (vintrel_core::text::is_white_space(d.cp)) {
      pos += d.len;
      continue;
    }
    const std::size_t start = pos;
    pos += d.len;
    if (is_word(d.cp)) {
      while (pos < s.size()) {
        auto n = vintrel_core::text::decode_at(s, pos);
        if (!is_word(n.cp)) break;
        pos += n.len;
      }
    }
    out.push_back(s.substr(start, pos - start));
  }
  return out;
}

// The length of the longest common subsequence, 64 tokens of `a` at a time: each token of `b`
// steps a bit vector of `a`'s places, V = (V + (V & M)) | (V & ~M) with M the places of that
// token in `a`; the places whose bit went to 0 are the common tokens.
std::size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  const std::size_t m = a.size(), words = (m + 63) / 64;
  std::unordered_map<std::string_view, std::size_t> id;
  std::vector<std::uint64_t> places;  // `words` words for each token of `a`, in order of first place
  for (std::size_t i = 0; i < m; ++i) {
    const auto [it, fresh] = id.try_emplace(a[i], id.size());
    if (fresh) places.resize(places.size() + words, 0);
    places[it->second * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  for (const auto& token : b) {
    const auto it = id.find(token);
    if (it == id.end()) continue;
    const std::uint64_t* mask = &places[it->second * words];
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t kept = v[w] & mask[w];
      const std::uint64_t sum = v[w] + kept;
      const std::uint64_t with_carry = sum + carry;
      carry = static_cast<std::uint64_t>(sum < v[w]) | static_cast<std::uint64_t>(with_carry < sum);
      v[w] = with_carry | (v[w] & ~mask[w]);
    }
  }
  std::size_t ones = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = v[w];
    if (w + 1 == words && m % 64 != 0) bits &= (std::uint64_t{1} << (m % 64)) - 1;
    ones += static_cast<std::size_t>(std::popcount(bits));
  }
  return m - ones;
}

std::size_t multiset_common(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (auto t : a) ++counts[t];
  std::size_t common = 0;
  for (auto t : b) {
    auto it = counts.find(t);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  return common;
}

double similarity_of(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t common = (a.size() > kMaxLcsTokens || b.size() > kMaxLcsTokens) ? multiset_common(a, b) : lcs(a, b);
  return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
}

// The test's own name: past the last " > ", then past the last "::", without a "#n" suffix.
std::string_view leaf_of(std::string_view leaf) {
  if (auto at = leaf.rfind(" > "); at != std::string_view::npos) leaf = leaf.substr(at + 3);
  if (auto at = leaf.rfind("::"); at != std::string_view::npos) leaf = leaf.substr(at + 2);
  if (auto hash = leaf.rfind('#');
      hash != std::string_view::npos && hash + 1 < leaf.size() &&
      std::all_of(leaf.begin() + hash + 1, leaf.end(), [](char c) { return c >= '0' && c <= '9'; }))
    leaf = leaf.substr(0, hash);
  return leaf;
}

// The words of a test's own name, for comparing names: "parsesDates" and "parses_dates" alike.
std::string name_words(std::string_view name) {
  return vintrel_core::text::join(vintrel_core::text::identifier_words(leaf_of(name)), " ");
}

// Whether the checks of one test are all among those of the other (each as often): a rename
// may drop or add assertions, never change one. Both sorted.
bool checks_within(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() > b.size()) return std::includes(a.begin(), a.end(), b.begin(), b.end());
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// The work of `similarity_of` on `la` and `lb` tokens: for the LCS, a step for each token of
// the one over each 64 tokens of the other.
std::uint64_t similarity_work(std::size_t la, std::size_t lb) {
  if (la > kMaxLcsTokens || lb > kMaxLcsTokens) return la + lb;
  return static_cast<std::uint64_t>(lb) * ((la + 63) / 64);
}

// What a candidate pair kept costs beyond its comparison: its room, and its place in the order.
constexpr std::uint64_t kCandidateWork = 16;

// A removed or added test waiting for a partner, with its tokens once compared.
struct Pending {
  LocatedTest test;
  std::optional<std::vector<std::string_view>> toks;
  std::string compared;
  std::vector<std::string> sorted_checks;
};

// So many pairs of tests of one own name are compared body to body, at most; past it, only
// bodies kept whole pair.
constexpr std::size_t kMostComparedMoves = 4096;
// A test of the same own name moved when the bodies are this alike: its name tells as much as
// the rest of its body, which a move often rewrites (a fixture's set-up, the class it calls).
constexpr double kMoveScore = 0.6;

// Of the removed tests `unmatched` (indices into `removed`) and the added ones `waiting`, the
// pairs that share their own name (its describes or class apart) and whose bodies are alike:
// (removed index, waiting index), the most alike first.
std::vector<std::pair<std::size_t, std::size_t>> same_name_moves(
    const std::vector<LocatedTest>& removed, const std::vector<std::size_t>& unmatched,
    const std::vector<std::optional<LocatedTest>*>& waiting) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (unmatched.empty() || waiting.empty()) return out;
  std::map<std::string_view, std::vector<std::size_t>> added_by_leaf;
  for (std::size_t k = 0; k < waiting.size(); ++k) added_by_leaf[leaf_of((*waiting[k])->name)].push_back(k);
  std::map<std::string_view, std::vector<std::size_t>> removed_by_leaf;
  for (const std::size_t i : unmatched) removed_by_leaf[leaf_of(removed[i].name)].push_back(i);
  struct Candidate {
    double score;
    std::size_t removed, added;
  };
  std::vector<Candidate> candidates;
  for (const auto& [leaf, gone] : removed_by_leaf) {
    const auto it = added_by_leaf.find(leaf);
    if (leaf.empty() || it == added_by_leaf.end()) continue;
    const auto& come = it->second;
    std::vector<std::string> compared(come.size());
    for (std::size_t k = 0; k < come.size(); ++k) compared[k] = without_own_name(**waiting[come[k]]);
    const bool near = gone.size() * come.size() <= kMostComparedMoves;
    std::vector<std::optional<std::vector<std::string_view>>> toks(come.size());
    for (const std::size_t i : gone) {
      const std::string mine = without_own_name(removed[i]);
      std::optional<std::vector<std::string_view>> my_toks;
      for (std::size_t k = 0; k < come.size(); ++k) {
        double score = 1.0;
        if (compared[k] != mine) {
          if (!near) continue;
          if (!my_toks) my_toks = tokens(mine);
          if (!toks[k]) toks[k] = tokens(compared[k]);
          const std::size_t la = my_toks->size(), lb = toks[k]->size();
          if (la + lb == 0 || 2.0 * static_cast<double>(std::min(la, lb)) / static_cast<double>(la + lb) < kMoveScore)
            continue;
          score = similarity_of(*my_toks, *toks[k]);
        }
        if (score >= kMoveScore) candidates.push_back({score, i, come[k]});
      }
    }
  }
  // The most alike first; on equal scores, the earlier removed test, then the earlier added one.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.removed != y.removed) return x.removed < y.removed;
    return x.added < y.added;
  });
  std::set<std::size_t> gone_taken, come_taken;
  for (const auto& c : candidates) {
    if (gone_taken.count(c.removed) || come_taken.count(c.added)) continue;
    gone_taken.insert(c.removed);
    come_taken.insert(c.added);
    out.emplace_back(c.removed, c.added);
  }
  return out;
}

}  // namespace

double body_similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0;
  return similarity_of(tokens(a), tokens(b));
}

std::optional<std::string> name_prefix(std::string_view name) {
  if (auto at = name.rfind(" > "); at != std::string_view::npos) return std::string(name.substr(0, at));
  if (auto at = name.rfind("::"); at != std::string_view::npos) return std::string(name.substr(0, at));
  return std::nullopt;
}

std::string without_own_name(const LocatedTest& test) {
  const std::string_view leaf = leaf_of(test.name);
  if (leaf.empty()) return test.body;
  std::string body = test.body;
  for (char q : {'"', '\'', '`'}) {
    const std::string quoted = std::string(1, q) + std::string(leaf) + std::string(1, q);
    if (auto at = body.find(quoted); at != std::string::npos) return body.replace(at, quoted.size(), "\"\"");
  }
  const std::string call = std::string(leaf) + "(";
  if (auto at = body.find(call); at != std::string::npos) return body.replace(at, call.size(), "(");
  return body;
}

// What the tests of one file give, on their own.
FileCompared compare_file(const TestFilePair& pair, const std::vector<TestSyntax>& syntaxes,
                          std::uint64_t most_rename_work) {
  FileCompared out;
  const auto& f = pair.file;
  const TestIndex base =
      index_tests(f.old_path ? *f.old_path : f.path, f.status == Change::Added ? std::nullopt : pair.base, syntaxes);
  const TestIndex head = index_tests(f.path, f.status == Change::Removed ? std::nullopt : pair.head, syntaxes);
  auto syntax = syntax_for(f.path, syntaxes);
  if (!syntax && f.old_path) syntax = syntax_for(*f.old_path, syntaxes);
  if (syntax && base.empty() && head.empty()) {
    out.without = FileWithoutTests{f, syntax->framework};
    return out;
  }
  std::vector<Pending> added, removed;
  for (const auto& h : head.tests()) {
    const LocatedTest* b = base.find(h.name);
    if (!b) {
      added.push_back({h, std::nullopt, {}, {}});
      continue;
    }
    if (f.status == Change::Moved && b->mark == h.mark) out.entries.push_back({*b, h, TestChangeKind::Moved});
    else if (b->body != h.body || b->mark != h.mark) out.entries.push_back({*b, h, TestChangeKind::Modified});
  }
  for (const auto& b : base.tests())
    if (!head.find(b.name)) removed.push_back({b, std::nullopt, {}, {}});

  // Every candidate pair scores first; the best pairs are taken first, so that a body kept
  // whole is paired before a near one (ties: the earlier removed test, then the earlier added).
  // Only tests of the same describes, or class, pair. The pairs are compared within a bound on
  // the work (`kMostRenameWork`): past it, as when a file of thousands of tests is rewritten
  // whole, only tests whose bodies are kept whole, their assertions too, pair, in their order.
  struct Candidate {
    double score;
    std::size_t removed, added;
  };
  std::map<std::optional<std::string>, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> by_prefix;
  for (std::size_t i = 0; i < removed.size(); ++i) by_prefix[name_prefix(removed[i].test.name)].first.push_back(i);
  for (std::size_t k = 0; k < added.size(); ++k) by_prefix[name_prefix(added[k].test.name)].second.push_back(k);
  const auto prepare = [](Pending& p) {
    if (p.compared.empty()) p.compared = without_own_name(p.test);
    p.sorted_checks = p.test.checks;
    std::sort(p.sorted_checks.begin(), p.sorted_checks.end());
  };
  for (auto& r : removed) prepare(r);
  for (auto& a : added) prepare(a);
  std::vector<Candidate> candidates;
  std::uint64_t work = 0;
  bool within_bound = true;
  for (const auto& [prefix, group] : by_prefix) {
    for (const std::size_t i : group.first) {
      Pending& r = removed[i];
      for (const std::size_t k : group.second) {
        Pending& a = added[k];
        work += 1 + r.sorted_checks.size() + a.sorted_checks.size();
        if (work > most_rename_work) break;
        if (!checks_within(r.sorted_checks, a.sorted_checks)) continue;
        double score = 1.0;
        if (a.compared != r.compared) {
          if (!r.toks) r.toks = tokens(r.compared);
          if (!a.toks) a.toks = tokens(a.compared);
          const std::size_t la = r.toks->size(), lb = a.toks->size();
          // The score cannot pass 2·min/(la+lb): skip the pair before any LCS when that is short.
          if (la + lb == 0 || 2.0 * static_cast<double>(std::min(la, lb)) / static_cast<double>(la + lb) < kRenameScore)
            continue;
          work += similarity_work(la, lb);
          if (work > most_rename_work) break;
          score = similarity_of(*r.toks, *a.toks);
          // Two short tests alike in their bodies but not in their names are two tests.
          const bool long_alike = std::min(la, lb) >= kLongBodyTokens && score >= kRenameLongBodyScore;
          if (score >= kRenameScore && !long_alike &&
              body_similarity(name_words(r.test.name), name_words(a.test.name)) < kRenameNameScore)
            continue;
        }
        if (score >= kRenameScore) {
          candidates.push_back({score, i, k});
          work += kCandidateWork;
        }
      }
      if (work > most_rename_work) break;
    }
    if (work > most_rename_work) {
      within_bound = false;
      break;
    }
  }
  if (!within_bound) {
    candidates.clear();
    const auto key = [](const Pending& p) {
      std::string k;
      const auto part = [&k](std::string_view s) { k.append(std::to_string(s.size())).append(":").append(s); };
      const auto prefix = name_prefix(p.test.name);
      k += prefix ? "1" : "0";
      part(prefix.value_or(""));
      part(p.compared);
      for (const auto& c : p.sorted_checks) part(c);
      return k;
    };
    std::unordered_map<std::string, std::pair<std::vector<std::size_t>, std::size_t>> kept;  // added, the next one
    for (std::size_t k = 0; k < added.size(); ++k) kept[key(added[k])].first.push_back(k);
    for (std::size_t i = 0; i < removed.size(); ++i)
      if (const auto it = kept.find(key(removed[i])); it != kept.end() && it->second.second < it->second.first.size())
        candidates.push_back({1.0, i, it->second.first[it->second.second++]});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.removed != y.removed) return x.removed < y.removed;
    return x.added < y.added;
  });
  std::vector<std::optional<std::size_t>> partner(removed.size());
  std::vector<bool> taken(added.size(), false);
  for (const auto& c : candidates) {
    if (partner[c.removed] || taken[c.added]) continue;
    partner[c.removed] = c.added;
    taken[c.added] = true;
  }
  std::vector<Pending> still_removed, still_added;
  for (std::size_t i = 0; i < removed.size(); ++i) {
    if (partner[i]) out.entries.push_back({removed[i].test, added[*partner[i]].test, TestChangeKind::Renamed});
    else still_removed.push_back(std::move(removed[i]));
  }
  for (std::size_t k = 0; k < added.size(); ++k)
    if (!taken[k]) still_added.push_back(std::move(added[k]));
  removed = std::move(still_removed);
  added = std::move(still_added);
  for (auto& r : removed) out.removed.push_back(std::move(r.test));
  for (auto& a : added) out.added.push_back(std::move(a.test));
  return out;
}

void TestComparer::take(FileCompared file) {
  if (file.without) out_.without_tests.push_back(std::move(*file.without));
  std::move(file.entries.begin(), file.entries.end(), std::back_inserter(out_.entries));
  std::move(file.removed.begin(), file.removed.end(), std::back_inserter(removed_));
  std::move(file.added.begin(), file.added.end(), std::back_inserter(added_));
}

TestDiff TestComparer::finish() && {
  TestDiff out = std::move(out_);
  // Across files: a removed test whose namesake was added in another file moved there.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::optional<LocatedTest>>> groups;
  for (auto& a : added_) {
    auto& g = groups[a.name];
    if (g.empty()) order.push_back(a.name);
    g.push_back(std::move(a));
  }
  std::vector<std::optional<LocatedTest>> moved_to(removed_.size());
  std::vector<std::size_t> unmatched;
  for (std::size_t i = 0; i < removed_.size(); ++i) {
    const LocatedTest& r = removed_[i];
    if (auto it = groups.find(r.name); it != groups.end())
      for (auto& candidate : it->second) {
        if (!candidate || candidate->path == r.path) continue;
        moved_to[i] = std::move(*candidate);
        candidate.reset();
        break;
      }
    if (!moved_to[i]) unmatched.push_back(i);
  }
  // Then a test whose own name stands in another file, or under other describes or another
  // class, with a body alike, moved there.
  std::vector<std::optional<LocatedTest>*> waiting;
  for (const auto& name : order)
    for (auto& a : groups[name])
      if (a) waiting.push_back(&a);
  for (const auto& [r, a] : same_name_moves(removed_, unmatched, waiting)) {
    moved_to[r] = std::move(*waiting[a]);
    waiting[a]->reset();
  }
  for (std::size_t i = 0; i < removed_.size(); ++i) {
    if (moved_to[i]) out.entries.push_back({std::move(removed_[i]), std::move(*moved_to[i]), TestChangeKind::Moved});
    else out.entries.push_back({std::move(removed_[i]), std::nullopt, TestChangeKind::Removed});
  }
  for (const auto& name : order)
    for (auto& a : groups[name])
      if (a) out.entries.push_back({std::nullopt, std::move(*a), TestChangeKind::Added});
  return out;
}

TestDiff diff_tests(const std::vector<TestFilePair>& pairs, const std::vector<TestSyntax>& syntaxes,
                    std::size_t threads) {
  TestComparer comparer;
  // The files are compared on a few threads a batch at a time, each thread taking the next file
  // (their sizes differ widely), then taken in their order: only the tests of one batch are held
  // at once.
  constexpr std::size_t kBatch = 64;
  std::vector<FileCompared> compared;
  for (std::size_t first = 0; first < pairs.size(); first += kBatch) {
    const std::size_t count = std::min(pairs.size() - first, kBatch);
    compared.clear();
    compared.resize(count);
    vintrel_core::parallel::each_taken(count, threads,
                                       [&](std::size_t i) { compared[i] = compare_file(pairs[first + i], syntaxes); });
    for (auto& c : compared) comparer.take(std::move(c));
  }
  return std::move(comparer).finish();
}

}  // namespace vintrel_facts::testparse
