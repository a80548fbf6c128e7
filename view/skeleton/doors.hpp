// The computed doors map of a change (subjects, doors and boxes), the contract, resource and
// route entries of the entity diffs, and the path questions they share with the code areas.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/skeleton/entities.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// The file name cut at its first ".", without its leading run of ASCII digits, "-" and "_"
/// (a name made only of those is returned whole).
std::string stem_key(std::string_view path);

/// The file name cut at its first ".", without a leading "test_" and one trailing test marker,
/// so that a source file and its tests give the same text.
std::string test_stem(std::string_view path);

/// Whether a changed file is a test file (test paths of the facts, the classifier's test
/// patterns, or a test marker in its name).
bool is_test_file(const Inputs& in, std::string_view path);

/// The category word of a changed file: its diff-composition fact's `category`, else the
/// classifier's.
std::string file_category(const Inputs& in, std::string_view path);

/// `files` split into the test files and the others, each in input order.
std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> split_tests(
    const Inputs& in, const std::vector<const FileDiff*>& files);

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::doors {

/// The computed subjects, doors and boxes, each possibly empty, written unchanged.
struct DoorsMap {
  std::vector<Value> subjects;
  std::vector<Value> doors;
  std::vector<Value> boxes;
};

/// The doors map of the change. Never fails.
DoorsMap doors_map(const Inputs& in);

/// One entry per api-contract fact, in fact order, appended to `entries`.
void api_items(const FactList& facts, std::vector<entities::Entry>& entries);

/// One entry per infra fact, in fact order, appended to `entries`.
void resource_items(const FactList& facts, std::vector<entities::Entry>& entries);

/// One entry per route fact, in fact order; `roots` the distinct `root` texts of their data.
std::vector<entities::Entry> route_items(const FactList& facts,
                                         const std::set<std::string>& roots);

}  // namespace vintrel_view::skeleton::doors
