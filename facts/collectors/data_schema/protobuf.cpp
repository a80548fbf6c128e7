/*
 * Turns a token stream into models: parse collects tokens in a buffer until a ";", "[", "{" or "}"
 * decides what they were. A stack of open blocks tells which model a finished statement belongs
 * to, and statement turns it into an item of that model. Blocks that are not modelled are skipped
 * whole, so the stack holds only blocks whose closing brace is still to come.
 */
#include "facts/collectors/data_schema/protobuf.hpp"

#include <optional>

namespace vintrel_facts::collectors::data_schema::protobuf {

using models::Model;
using tokens::Token;
using tokens::TokenKind;

namespace {

// Deeper declarations are skipped with their bodies.
constexpr std::size_t kMaxOpen = 15;

// `entity` is an index, not a pointer, since the models vector grows while blocks are open. A
// oneof block carries the index of its enclosing message, so its fields land there.
struct Block {
  std::size_t entity = 0;
  std::optional<std::string> oneof;  // set for a oneof block
};

bool is_punct(const Token& t, char c) { return t.kind == TokenKind::Punct && t.text.size() == 1 && t.text[0] == c; }

// The words are not filtered: scalar type names and keywords among them become refs like message
// names.
void push_refs(const std::vector<Token>& toks, std::size_t from, std::size_t to, models::Item& item) {
  for (std::size_t i = from; i < to; ++i)
    if (toks[i].kind == TokenKind::Word) models::push_distinct(item.refs, toks[i].text);
}

// Reads and drops the tokens up to the bracket that closes one already read.
void skip_nested(tokens::Lexer& lexer) {
  // Starts at 1 for the bracket the caller has already read. The three bracket kinds share one
  // count, and the end of input also stops the loop.
  std::size_t depth = 1;
  while (auto t = lexer.next()) {
    if (t->kind != TokenKind::Punct || t->text.size() != 1) continue;
    const char c = t->text[0];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return;
  }
}

void statement(const std::vector<Token>& toks, const std::optional<Block>& block, std::vector<Model>& models) {
  // Statements outside a block, such as imports, give no item.
  if (!block) return;
  Model& m = models[block->entity];
  if (m.kind == "service") {
    // `rpc Get(Req) returns (Res)` gives the item `Get` with the detail `(Req) returns (Res)`.
    if (toks.size() >= 2 && toks[0].text == "rpc") {
      auto& item = m.push_entity(toks[1].text, join_tokens(toks, 2, toks.size()), toks[1].line);
      push_refs(toks, 2, toks.size(), item);
    }
    return;
  }
  std::size_t eq = 0;
  while (eq < toks.size() && !is_punct(toks[eq], '=')) ++eq;
  // Statements without "=", such as `reserved`, are dropped here.
  if (eq == toks.size()) return;
  const std::string value = join_tokens(toks, eq + 1, toks.size());
  // `repeated string tags = 4` has its "=" at index 3: the token before it is the name, and the
  // rest gives the detail `repeated string = 4`. In a oneof named kind, ` (oneof kind)` is added,
  // so moving a field in or out of it changes the detail.
  if (m.kind == "message" && eq >= 2 && toks[0].text != "option") {
    std::string detail = join_tokens(toks, 0, eq - 1) + " = " + value;
    if (block->oneof) detail += " (oneof " + *block->oneof + ")";
    auto& item = m.push_entity(toks[eq - 1].text, std::move(detail), toks[eq - 1].line);
    push_refs(toks, 0, eq - 1, item);
  } else if (m.kind == "enum" && eq == 1) {
    m.push_entity(toks[0].text, value, toks[0].line);
  }
}

}  // namespace

std::string join_tokens(const std::vector<Token>& toks, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const Token& t = toks[i];
    // Spacing depends on neighbouring tokens, not on the source layout, so reformatting a
    // declaration does not change its detail. A map type comes out as `map<string, Foo>`.
    if (i > from) {
      const Token& p = toks[i - 1];
      const bool punct = t.kind == TokenKind::Punct;
      const bool prev_punct = p.kind == TokenKind::Punct;
      if ((!punct && !prev_punct) || (!punct && (is_punct(p, ')') || is_punct(p, ',') || is_punct(p, '>'))) ||
          (is_punct(t, '(') && p.kind == TokenKind::Word))
        out += ' ';
    }
    out += t.text;
  }
  return out;
}

std::vector<Model> parse(std::string_view text) {
  tokens::Lexer lexer(text, true);
  std::vector<Model> out;
  std::vector<Block> open;
  std::vector<Token> buffer;
  std::optional<std::string> package;
  // Returns a copy of the top block, or none at the top level.
  auto innermost = [&]() { return open.empty() ? std::optional<Block>() : std::optional<Block>(open.back()); };
  while (auto t = lexer.next()) {
    if (t->kind != TokenKind::Punct || t->text.size() != 1 ||
        std::string_view(";[{}").find(t->text[0]) == std::string_view::npos) {
      buffer.push_back(*t);
      continue;
    }
    const char c = t->text[0];
    if (c == ';') {
      // Only a two-token statement outside all blocks sets the package.
      if (open.empty() && buffer.size() == 2 && buffer[0].text == "package") package = std::string(buffer[1].text);
      else statement(buffer, innermost(), out);
      buffer.clear();
    } else if (c == '[') {
      // The buffer is kept, so `string name = 1 [deprecated = true];` reads as if the options were
      // not there.
      skip_nested(lexer);
    } else if (c == '{') {
      bool opened = false;
      if (buffer.size() == 2 && (open.empty() || !open.back().oneof)) {
        const std::string_view kw = buffer[0].text;
        const std::string_view name = buffer[1].text;
        std::optional<std::string> full;
        std::string_view kind;
        if (kw == "oneof" && !open.empty()) {
          open.push_back(Block{open.back().entity, std::string(name)});
          opened = true;
        } else if (kw == "message" || kw == "enum") {
          // The parent's name already holds its full path, so nesting builds `A.B.C`. Only a
          // message can hold nested types, and only while at most kMaxOpen blocks are open before
          // this one.
          kind = kw == "message" ? "message" : "enum";
          if (open.empty()) full = std::string(name);
          else if (out[open.back().entity].kind == "message" && open.size() <= kMaxOpen)
            full = out[open.back().entity].name + "." + std::string(name);
        } else if (kw == "service" && open.empty()) {
          kind = "service";
          full = std::string(name);
        }
        if (full) {
          Model m;
          m.name = std::move(*full);
          m.kind = kind;
          m.line = buffer[0].line;
          out.push_back(std::move(m));
          // The model must be in `out` already, as the block stores its position.
          open.push_back(Block{out.size() - 1, std::nullopt});
          opened = true;
        }
      }
      // An rpc with a body ends up here: its header is read as a statement and the body dropped.
      // skip_nested also consumes the closing brace, so nothing may be pushed on `open`.
      if (!opened) {
        statement(buffer, innermost(), out);
        skip_nested(lexer);
      }
      buffer.clear();
    } else {
      // A stray closing brace at the top level is ignored; tokens without a ";" before the brace
      // are discarded.
      if (!open.empty()) open.pop_back();
      buffer.clear();
    }
  }
  // Set at the end so that models declared before the package statement get it too.
  for (auto& m : out) m.namespace_ = package.value_or("");
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::protobuf
