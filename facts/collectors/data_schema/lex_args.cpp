// Call arguments split into keyword and positional ones, and lists of string literals.
#include <string>

#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::lex {

namespace text = vintrel_core::text;

// The pattern wants a plain name, one "=" and a value that does not itself start with "=", so
// "a=1" gives the keyword "a" with value "1", while "a == 1" stays positional. "(?s)" lets the
// value run over several lines. A positional piece is returned as it came, which relies on
// call_args handing over trimmed pieces.
Arg call_arg(std::string_view piece) {
  static const re::Pattern& keyword = re::compile(R"((?s)^([A-Za-z_]\w*)\s*=\s*([^=].*)$)");
  std::vector<std::string_view> g;
  if (re::search(keyword, piece, g)) return Arg{std::string(g[1]), std::string(text::trim(g[2]))};
  return Arg{std::nullopt, std::string(piece)};
}

std::vector<Arg> call_args(std::string_view text, Syntax syntax) {
  std::vector<Arg> out;
  for (std::string_view piece : split_top_level(text, ',', syntax)) out.push_back(call_arg(piece));
  return out;
}

std::vector<std::string> string_list(std::string_view input, Syntax syntax) {
  const std::string_view t = text::trim(input);
  const bool python = syntax == Syntax::Python;
  std::string_view inner;
  bool list = false;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    inner = t.substr(1, t.size() - 2);
    list = true;
  } else if (t.size() > 6 && t.starts_with("array(") && t.back() == ')') {
    // "array(" is six characters and the closing bracket one more, hence the 7; the size test
    // above keeps the subtraction from wrapping below zero.
    inner = t.substr(6, t.size() - 7);
    list = true;
  } else if (python && t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    inner = t.substr(1, t.size() - 2);
    list = true;
  }
  std::vector<std::string> out;
  if (!list) {
    // Text in none of the list forms is tried whole as one literal, and gives an empty list when
    // it is not one.
    if (auto v = read_arg(t, python)) out.push_back(std::move(*v));
    return out;
  }
  for (std::string_view piece : split_top_level(inner, ',', syntax))
    if (auto v = read_arg(piece, python)) out.push_back(std::move(*v));
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::lex
