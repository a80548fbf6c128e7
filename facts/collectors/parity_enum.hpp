// The members of one enumeration declared in several languages (C#, TypeScript, Kotlin, PHP,
// Java, Swift), found in plain text with patterns and a bracket counter, and turned into keys
// that compare across languages: names, with their values when every file gives values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/parity_keys.hpp"

namespace vintrel_facts::collectors::parity {

struct EnumMember {
  std::string name;
  std::optional<std::string> value;
};
using MemberList = std::optional<std::vector<EnumMember>>;

/// The normalised file-name stem of a source file that may hold an enumeration: OrderStatus.cs,
/// order-status.ts and order_status.model.ts all give "orderstatus"; nothing for other files.
std::optional<std::string> enum_stem(std::string_view path);

/// The letters and digits of `s`, lower-cased (full Unicode mapping).
std::string normalize_name(std::string_view s);

/// The members of the first enumeration of `text` whose normalised name is `wanted`; nothing
/// when there is none.
MemberList enum_members(std::string_view text, std::string_view wanted);

/// One member of an item of an enumeration body; nothing for an item that is not a member.
std::optional<EnumMember> parse_member(std::string_view item, bool case_style);

/// The keys of each list ("{name} = {value}" when values are compared), lists absent stay absent.
std::vector<std::optional<Keys>> member_keys(const std::vector<MemberList>& lists);

}  // namespace vintrel_facts::collectors::parity
