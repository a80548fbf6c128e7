/*
 * Reads GraphQL schema text into models in one forward pass over a token stream. read_graphql
 * looks at the top-level tokens and hands each type definition to read_definition, which reads the
 * header and leaves the braces to read_body; a schema block only changes the map of root type
 * names. The helpers share one Stream and leave it just after what they consumed, so the caller
 * carries on from there. Root types are relabelled after the pass, because a schema block may come
 * later than the types it names.
 */
#include "facts/collectors/data_schema/graphql.hpp"

#include <map>
#include <optional>
#include <string>

#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/tokens.hpp"

namespace vintrel_facts::collectors::data_schema::graphql {

using models::Model;
using tokens::Token;
using tokens::TokenKind;

namespace {

// The lexer with one token of lookahead.
class Stream {
 public:
  explicit Stream(std::string_view src) : src_(src), lexer_(src, false) {}
  // The pointer refers to the buffered token and is good only until the next take(). Null means
  // the input has ended.
  const Token* peek() {
    if (!peeked_) peeked_ = lexer_.next();
    return peeked_ ? &*peeked_ : nullptr;
  }
  std::optional<Token> take() {
    peek();
    auto t = std::move(peeked_);
    // A moved-from optional still counts as holding a value. Without this reset the next peek()
    // would return the token just taken.
    peeked_.reset();
    return t;
  }
  bool at(std::string_view text) { return peek() && peek()->text == text; }
  bool at_word() { return peek() && peek()->kind == TokenKind::Word; }
  bool at_punct(std::string_view text) { return peek() && peek()->kind == TokenKind::Punct && peek()->text == text; }
  std::string_view src() const { return src_; }

 private:
  std::string_view src_;
  tokens::Lexer lexer_;
  std::optional<Token> peeked_;
};

bool opener(const Token& t) { return t.kind == TokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{"); }
bool closer(const Token& t) { return t.kind == TokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}"); }

// Skips the balanced group whose opener is the next token; returns the end offset of its last
// token.
std::uint64_t skip_group(Stream& s) {
  // One depth counts all three bracket kinds together, without checking that they pair up. If the
  // next token is no opener, the depth stays at or below zero and exactly one token is consumed.
  // An unclosed group runs to the end of the input.
  long depth = 0;
  std::uint64_t end = 0;
  while (auto t = s.take()) {
    end = t->offset + t->text.size();
    if (opener(*t)) ++depth;
    else if (closer(*t)) --depth;
    if (depth <= 0) break;
  }
  return end;
}

// "@", its name, and a "(" group right after it.
void skip_directive(Stream& s) {
  s.take();
  s.take();
  if (s.at_punct("(")) skip_group(s);
}

// Rebuilds the type from its tokens, so spacing in the source disappears: "[ User! ] !" gives
// "[User!]!" and adds User to names. A default value, if there is one, is appended after " = ".
std::string read_type(Stream& s, std::vector<std::string>& names) {
  std::string out;
  while (s.at_punct("[")) {
    out += '[';
    s.take();
  }
  if (s.at_word()) {
    const Token t = *s.take();
    out += t.text;
    names.emplace_back(t.text);
  }
  while (s.at_punct("]") || s.at_punct("!")) out += s.take()->text;
  if (s.at_punct("=")) {
    s.take();
    out += " = ";
    const Token* t = s.peek();
    if (!t) return out;
    // The offsets are copied now because t no longer points to a valid token once something is
    // taken from the stream.
    const std::uint64_t start = t->offset;
    std::uint64_t end = start + t->text.size();
    // A minus sign that arrives as its own token is joined with the word after it, so that the
    // slice below covers the whole negative value.
    if (t->kind == TokenKind::Punct && t->text == "-") {
      s.take();
      if (s.at_word()) {
        const Token w = *s.take();
        end = w.offset + w.text.size();
      }
    } else if (t->kind == TokenKind::Punct && (t->text == "[" || t->text == "{")) {
      end = skip_group(s);
    } else {
      s.take();
    }
    // The default is cut from the source rather than glued from tokens, which keeps its own
    // punctuation and separations; only runs of white space shrink.
    out += lex::squash_spaces(s.src().substr(start, end - start));
  }
  return out;
}

// Expects the opening brace to be taken already, and consumes the closing one. Every turn takes at
// least one token or returns, so a body without its brace simply ends with the input.
void read_body(Stream& s, Model& m) {
  while (const Token* t = s.peek()) {
    if (t->kind == TokenKind::Punct && t->text == "}") {
      s.take();
      return;
    }
    // A group that does not follow a name is skipped whole, so the words in it do not turn into
    // items. A "[" is dropped below as a single token instead.
    if (opener(*t) && t->text != "[") {
      skip_group(s);
      continue;
    }
    if (t->kind == TokenKind::Punct && t->text == "@") {
      skip_directive(s);
      continue;
    }
    if (t->kind != TokenKind::Word) {
      s.take();
      continue;
    }
    const Token name = *s.take();
    std::vector<std::string> refs;
    // Unset means there were no parentheses at all, while an empty list means "()" was written;
    // the detail text shows the difference.
    std::optional<std::vector<std::string>> args;
    if (s.at_punct("(")) {
      s.take();
      args.emplace();
      while (const Token* a = s.peek()) {
        if (a->kind == TokenKind::Punct && a->text == ")") {
          s.take();
          break;
        }
        // A brace here means the closing parenthesis is absent. It is left in the stream so that
        // the outer loop can still use "}" to end the body.
        if (a->kind == TokenKind::Punct && (a->text == "{" || a->text == "}")) break;
        if (a->kind == TokenKind::Punct && a->text == "@") {
          skip_directive(s);
          continue;
        }
        if (a->kind != TokenKind::Word) {
          s.take();
          continue;
        }
        std::string arg(s.take()->text);
        std::string type;
        if (s.at_punct(":")) {
          s.take();
          type = read_type(s, refs);
        }
        args->push_back(arg + ": " + type);
      }
    }
    std::optional<std::string> type;
    if (s.at_punct(":")) {
      s.take();
      type = read_type(s, refs);
    }
    // For "posts(first: Int = 10): [Post!]!" the detail is "(first: Int = 10): [Post!]!" and refs
    // holds Int, then Post. A bare name, such as an enum value, keeps an empty detail.
    std::string detail;
    if (args) {
      detail = "(";
      for (std::size_t i = 0; i < args->size(); ++i) {
        if (i) detail += ", ";
        detail += (*args)[i];
      }
      detail += ")";
      if (type) detail += ": " + *type;
    } else if (type) {
      detail = *type;
    }
    models::Item& item = m.push_entity(name.text, std::move(detail), name.line);
    for (const auto& r : refs) models::push_distinct(item.refs, r);
  }
}

// An implements list has no closing mark, so these words end it. In "type A implements B type C",
// the second "type" must start a new definition instead of becoming a reference of A.
bool ends_definition(std::string_view w) {
  static const std::string_view kWords[] = {"type",      "enum",      "input",       "union",    "query",
                                            "scalar",    "extend",    "schema",      "mutation", "fragment",
                                            "interface", "directive", "subscription"};
  for (auto k : kWords)
    if (k == w) return true;
  return false;
}

std::string_view kind_of(std::string_view w) {
  static const std::string_view kKinds[] = {"type", "interface", "input", "enum", "union", "scalar"};
  for (auto k : kKinds)
    if (k == w) return k;
  return {};
}

// The caller must have checked that the next token is a word, since it is taken as the name
// without a test. A token that does not fit the header is left for the caller, and a definition
// without a body is still added.
void read_definition(Stream& s, const Token& keyword, std::string_view kind, bool extension, std::vector<Model>& out) {
  Model m;
  m.name = std::string(s.take()->text);
  m.kind = kind;
  m.line = keyword.line;
  m.extension = extension;
  // separator allows exactly one word after "&", "=" or "|". In "implements A & B", A is accepted
  // through implements and B through separator. This case is tested first, so a word after a
  // separator is accepted even when it is listed in ends_definition.
  bool separator = false, implements = false;
  while (const Token* t = s.peek()) {
    if (t->kind == TokenKind::Punct && (t->text == "&" || t->text == "=" || t->text == "|")) {
      separator = true;
      s.take();
    } else if (t->kind == TokenKind::Word && t->text == "implements") {
      implements = true;
      s.take();
    } else if (t->kind == TokenKind::Punct && t->text == "@") {
      skip_directive(s);
    } else if (t->kind == TokenKind::Punct && t->text == "{") {
      s.take();
      read_body(s, m);
      break;
    } else if (t->kind == TokenKind::Word && separator) {
      const Token w = *s.take();
      // A union member becomes an item that refers to the type of the same name; for other kinds
      // the word is a reference of the model itself.
      if (kind == "union") {
        models::Item& item = m.push_entity(w.text, std::string(), w.line);
        models::push_distinct(item.refs, w.text);
      } else {
        models::push_distinct(m.refs, w.text);
      }
      separator = false;
    } else if (t->kind == TokenKind::Word && implements && !ends_definition(t->text)) {
      models::push_distinct(m.refs, s.take()->text);
    } else {
      break;
    }
  }
  out.push_back(std::move(m));
}

// Overwrites only the operations the block names, so the others keep their earlier root. A schema
// with directives but no braces changes nothing.
void read_schema_block(Stream& s, std::map<std::string, std::string>& roots) {
  while (s.at_punct("@")) skip_directive(s);
  if (!s.at_punct("{")) return;
  s.take();
  while (const Token* t = s.peek()) {
    if (t->kind == TokenKind::Punct && t->text == "}") {
      s.take();
      return;
    }
    const Token w = *s.take();
    if (w.kind == TokenKind::Word && (w.text == "query" || w.text == "mutation" || w.text == "subscription") &&
        s.at_punct(":")) {
      s.take();
      if (s.at_word()) roots[std::string(w.text)] = std::string(s.take()->text);
    }
  }
}

}  // namespace

std::vector<Model> read_graphql(std::string_view text) {
  std::vector<Model> out;
  // These names hold for each operation that no schema block assigns.
  std::map<std::string, std::string> roots = {
      {"query", "Query"}, {"mutation", "Mutation"}, {"subscription", "Subscription"}};
  Stream s(text);
  // Set by "extend" and kept until a definition, a schema block or an executable definition has
  // been read, so that it does not carry over to a later one.
  bool extension = false;
  while (auto t = s.take()) {
    if (t->kind == TokenKind::Word) {
      if (t->text == "extend") {
        extension = true;
        continue;
      }
      if (const std::string_view kind = kind_of(t->text); !kind.empty()) {
        if (s.at_word()) {
          read_definition(s, *t, kind, extension, out);
          extension = false;
        }
        continue;
      }
      if (t->text == "schema") {
        read_schema_block(s, roots);
        extension = false;
        continue;
      }
      if (t->text == "query" || t->text == "mutation" || t->text == "subscription" || t->text == "fragment") {
        // The variable list is skipped as a group of its own. Otherwise the brace in "($f: F = {a:
        // 1})" would be taken for the selection set.
        while (const Token* n = s.peek()) {
          if (n->kind == TokenKind::Punct && n->text == "(") {
            skip_group(s);
          } else if (n->kind == TokenKind::Punct && n->text == "{") {
            skip_group(s);
            break;
          } else {
            s.take();
          }
        }
        extension = false;
      }
      continue;
    }
    if (t->kind == TokenKind::Punct && t->text == "@") {
      // The "@" is already consumed, so only the name is left to take; skip_directive would take
      // one token too many here.
      s.take();
      if (s.at_punct("(")) skip_group(s);
    } else if (t->kind == TokenKind::Punct && (t->text == "{" || t->text == "(")) {
      // The group's opener is already taken: skip to its close.
      long depth = 1;
      while (depth > 0) {
        auto n = s.take();
        if (!n) break;
        if (opener(*n)) ++depth;
        else if (closer(*n)) --depth;
      }
    }
  }
  // With "schema { query: Root }", the type Root gets kind "query", and a type named Query stays a
  // plain type. Interfaces, inputs and other kinds are left alone even when their name matches.
  for (Model& m : out) {
    if (m.kind != "type") continue;
    for (const auto& [op, name] : roots) {
      if (m.name != name) continue;
      static const std::string_view kOps[] = {"query", "mutation", "subscription"};
      for (auto k : kOps)
        if (k == op) m.kind = k;
    }
  }
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::graphql
