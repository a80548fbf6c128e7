// The arguments of a command, each declared once, bound to the field of the command's record
// that receives it: the field's type gives the kind of argument, its value name and how it
// repeats, its initial value the default, and reading the parser's matches into the record
// follows from the same declaration. Used by the command tree only.
//
//   command("open", {positional(&OpenArgs::target, "target", "A merge request …").required(),
//                    option(&OpenArgs::repo, "repo", "Repository …"),
//                    flag(&OpenArgs::dry_run, "dry_run", "Print …")});
//
// Field types: bool (a flag), std::string and std::filesystem::path (a value the record needs),
// std::optional of either (a value that may be left out), std::vector of either (an option
// repeated and split at commas, or a positional taking every remaining word).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/args.hpp"

namespace vintrel_cli::bind {

/// An argument bound to a field of record R; only arguments of one record make its command.
template <class R>
struct Bound {
  parser::Arg arg;

  /// The argument must be given.
  Bound required() && {
    arg = std::move(arg).required_arg();
    return std::move(*this);
  }
  /// Only these values are accepted (trimmed, exact names).
  Bound accepting(std::vector<std::string> values) && {
    arg = std::move(arg).accepting(std::move(values));
    return std::move(*this);
  }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The text or path type a field holds (through an optional or a list).
template <class M>
struct element {
  using type = M;
};
template <class T>
struct element<std::optional<T>> {
  using type = T;
};
template <class T>
struct element<std::vector<T>> {
  using type = T;
};

template <class M>
constexpr parser::ValueType value_type() {
  using E = typename element<M>::type;
  static_assert(std::is_same_v<E, std::string> || std::is_same_v<E, std::filesystem::path>,
                "an argument's field holds texts or paths");
  return std::is_same_v<E, std::filesystem::path> ? parser::ValueType::Path : parser::ValueType::Text;
}

// "run_dir" as a value name: "RUN_DIR".
inline std::string value_name(std::string id) {
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

// Writes the values of an argument into the field `member` of record R.
template <class R, class M>
class MemberBinding final : public parser::Binding {
 public:
  explicit MemberBinding(M R::*member) : member_(member) {}

  std::optional<std::string> read(const parser::Level& level, const parser::Arg& arg, void* record) const override {
    M& field = static_cast<R*>(record)->*member_;
    const auto it = level.values.find(arg.id);
    const bool given = it != level.values.end() && !it->second.empty();
    if constexpr (std::is_same_v<M, bool>) {
      field = level.has(arg.id);
    } else if constexpr (is_vector<M>::value) {
      field.clear();
      if (it != level.values.end())
        for (const auto& v : it->second) field.emplace_back(v);
    } else if constexpr (is_optional<M>::value) {
      if (given) field.emplace(it->second.front());
      else field.reset();
    } else {
      if (!given) return "the following required argument was not provided: " + arg.id;
      field = M(it->second.front());
    }
    return std::nullopt;
  }

 private:
  M R::*member_;
};

}  // namespace detail

/// An option taking a value (`--run-dir <RUN_DIR>` for "run_dir"), bound to `member`. A list
/// option may be repeated, each value split at commas; a text or path field whose initial value
/// is not empty has that value as the option's default.
template <class R, class M>
Bound<R> option(M R::*member, std::string id, std::string help) {
  static_assert(!std::is_same_v<M, bool>, "a bool field is a flag");
  parser::Arg a = parser::option(id, detail::value_name(id), detail::value_type<M>(), std::move(help));
  if constexpr (detail::is_vector<M>::value) {
    a = std::move(a).split_at(',');
  } else if constexpr (!detail::is_optional<M>::value) {
    const R defaults{};
    const M& initial = defaults.*member;
    std::string text;
    if constexpr (std::is_same_v<M, std::filesystem::path>) text = initial.string();
    else text = initial;
    if (!text.empty()) a = std::move(a).with_default(std::move(text));
  }
  a.binding = std::make_shared<detail::MemberBinding<R, M>>(member);
  return {std::move(a)};
}

/// A flag (`--dry-run` for "dry_run"), bound to a bool field.
template <class R>
Bound<R> flag(bool R::*member, std::string id, std::string help) {
  parser::Arg a = parser::flag(std::move(id), std::move(help));
  a.binding = std::make_shared<detail::MemberBinding<R, bool>>(member);
  return {std::move(a)};
}

/// A positional argument shown by its value name (`<FILE>` for "file"), bound to `member`; a
/// list takes every remaining positional word.
template <class R, class M>
Bound<R> positional(M R::*member, std::string id, std::string help) {
  static_assert(!std::is_same_v<M, bool>, "a positional argument takes a value");
  parser::Arg a = parser::positional(id, detail::value_name(id), detail::value_type<M>(), std::move(help));
  if constexpr (detail::is_vector<M>::value) a = std::move(a).rest();
  a.binding = std::make_shared<detail::MemberBinding<R, M>>(member);
  return {std::move(a)};
}

namespace detail {

// R as the command line's record: directly one of its alternatives, or inside the group of
// subcommands that holds it.
template <class R, class V>
struct holds : std::false_type {};
template <class R, class... Ts>
struct holds<R, std::variant<Ts...>> : std::disjunction<std::is_same<R, Ts>...> {};

template <class R, class... Groups>
CliCommand as_command(R record, std::variant<Groups...>*) {
  if constexpr (holds<R, CliCommand>::value) {
    return CliCommand(std::in_place_type<R>, std::move(record));
  } else {
    static_assert((holds<R, Groups>::value || ...), "a record of a command of the tree");
    CliCommand out;
    auto place = [&](auto* group) {
      using G = std::remove_pointer_t<decltype(group)>;
      if constexpr (holds<R, G>::value) {
        out.template emplace<G>(std::in_place_type<R>, std::move(record));
      }
    };
    (place(static_cast<Groups*>(nullptr)), ...);
    return out;
  }
}

template <class R>
std::optional<std::string> read_record(const parser::Command& command, const parser::Level& level, void* out) {
  R record{};
  if (auto message = parser::read_bound(command, level, &record)) return message;
  *static_cast<CliCommand*>(out) = as_command(std::move(record), static_cast<CliCommand*>(nullptr));
  return std::nullopt;
}

}  // namespace detail

/// The command `name` whose arguments are `args`, in order; its level reads into R, and R into
/// the command line's `CliCommand`.
template <class R>
parser::Command command(std::string name, std::initializer_list<Bound<R>> args) {
  parser::Command c;
  c.name = std::move(name);
  for (const auto& b : args) c.args.push_back(b.arg);
  c.reader = &detail::read_record<R>;
  return c;
}

}  // namespace vintrel_cli::bind
