// Public members of source files, a contract that needs no tool: the properties of TypeScript
// interfaces, classes and object type aliases, and the public properties, fields and record
// parameters of C#/Java types, extracted line by line at base and at head; every member added,
// removed or retyped becomes one api-contract fact marked heuristic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/contract.hpp"

namespace vintrel_facts::readers::public_members {

/// One public member of a file.
struct Member {
  std::string owner;  // the enclosing types, outermost first, joined with "."
  std::string name;
  std::string member_type;  // whitespace-normalised
  std::uint32_t line = 0;   // 1-based; a record parameter's is where its list opens
  bool operator==(const Member&) const = default;
};

/// The members of `text` in file order; `path` only chooses the dialect (TypeScript for
/// .ts/.tsx/.mts/.cts, the C family otherwise). Never fails.
std::vector<Member> extract_members(std::string_view path, std::string_view text);

/// The changes between the members of one file at base and at head: additions and type changes
/// in head order, then removals in base order.
std::vector<contract::ContractChange> member_changes(const std::vector<Member>& base, const std::vector<Member>& head,
                                                     const std::string& path);

/// The facts of every member list read (each for one file and side), files sorted by path, a
/// renamed file's base side compared under its head path; tool "vintrel/public-members".
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<Member>>>& reports, const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::public_members
