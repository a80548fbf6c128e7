#include "facts/readers/xml.hpp"

#include <algorithm>
#include <vector>

#include <re2/re2.h>

#include "core/text.hpp"

namespace vintrel_facts::readers::xml {

namespace err = vintrel_core::error;

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

pugi::xml_node Document::root() const { return doc_ ? doc_->document_element() : pugi::xml_node(); }
pugi::xml_node Document::node() const { return doc_ ? pugi::xml_node(*doc_) : pugi::xml_node(); }

namespace {

std::uint32_t line_at(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0) return 1;
  const auto end = std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
  return static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + end, '\n') + 1);
}

// "UTF-16LE" or "UTF-16BE" when the text is UTF-16 read as UTF-8: its byte order mark (two
// U+FFFD by then), if any, then a character of one byte beside a NUL.
std::string_view utf16_of(std::string_view text) {
  constexpr std::string_view kReplaced = "\xEF\xBF\xBD";
  for (int i = 0; i < 2 && text.starts_with(kReplaced); ++i) text.remove_prefix(kReplaced.size());
  if (text.size() < 2) return {};
  if (text[0] != '\0' && text[1] == '\0') return "UTF-16LE";
  if (text[0] == '\0' && text[1] != '\0') return "UTF-16BE";
  return {};
}

err::Error invalid(std::uint32_t line, std::string_view what) {
  return err::Error::tool("invalid XML at line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

err::ErrorResult<Document> parse_xml(std::string_view text, Roots roots) {
  if (text.size() > kMaxBytes) {
    return err::Error::tool("XML report of " + std::to_string(text.size()) + " bytes, over the " +
                            std::to_string(kMaxBytes) + "-byte cap");
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Every node but the document's text nodes starts with "<", and text nodes lie between
  // them: twice the count bounds the tree before it is built.
  const auto opens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
  if (opens * 2 + 1 > kMaxNodes) {
    return invalid(1, "more than " + std::to_string(kMaxNodes) + " nodes");
  }
  if (const auto wide = utf16_of(text); !wide.empty()) {
    return invalid(1, "the report is encoded in " + std::string(wide) + "; only UTF-8 is read");
  }
  Document d;
  d.doc_ = std::make_unique<pugi::xml_document>();
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
  const auto r = d.doc_->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!r) return invalid(line_at(text, r.offset), r.description());
  // A document has one root element and no text beside it: a second document appended to the
  // first is not read as the first alone. Where several are read, each root is one.
  bool rooted = false;
  for (auto c = d.doc_->first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      if (rooted && roots == Roots::One)
        return invalid(line_at(text, c.offset_debug()), "a second root element: not one XML document");
      rooted = true;
    } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      if (!vintrel_core::text::trim(c.value()).empty())
        return invalid(line_at(text, c.offset_debug()), "text outside the root element");
    }
  }

  // One pass in document order, depths kept on a stack of the open ancestors.
  struct Frame {
    pugi::xml_node node;
    std::uint32_t depth;
  };
  std::vector<Frame> stack;
  for (auto c = d.doc_->last_child(); c; c = c.previous_sibling()) stack.push_back({c, 1});
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.depth > kMaxDepth) return err::Error::tool("XML report nested deeper than 256 elements");
    if (f.node.type() == pugi::node_doctype) {
      // The internal subset is where entities are declared: such a document is not read.
      if (std::string_view(f.node.value()).find('[') != std::string_view::npos) {
        return invalid(line_at(text, f.node.offset_debug()), "a document type with an internal subset is not read");
      }
      continue;
    }
    for (auto c = f.node.last_child(); c; c = c.previous_sibling()) {
      stack.push_back({c, f.depth + 1});
    }
  }
  return d;
}

std::optional<std::string> xml_root(std::string_view text) {
  static const re2::RE2 re(
      R"(^(?:\x{FEFF})?\s*(?:<\?[\s\S]*?\?>\s*|<!--[\s\S]*?-->\s*|<![^>]*>\s*)*<([A-Za-z_][\w:.-]*))");
  if (!re.ok()) return std::nullopt;
  std::string name;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &name)) {
    return std::nullopt;
  }
  return name;
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (is(c, name)) return c;
  }
  return {};
}

pugi::xml_attribute attr(pugi::xml_node node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == name) return a;
  }
  return {};
}

std::string text_of(pugi::xml_node node) {
  std::string out;
  std::vector<pugi::xml_node> stack;
  for (auto c = node.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    const auto n = stack.back();
    stack.pop_back();
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
    } else if (n.type() == pugi::node_element) {
      for (auto c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
  }
  return out;
}

void ElementCount::feed(std::string_view piece) {
  const auto name_char = [](char c) { return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  for (const char c : piece) {
    switch (state_) {
      case State::Text:
        if (c == '<') state_ = State::Open;
        break;
      case State::Open:
        name_.clear();
        too_long_ = false;
        if (c == '/') {
          state_ = State::Tag;
        } else if (c == '?') {
          state_ = State::Instruction;
        } else if (c == '!') {
          state_ = State::Bang;
        } else if (c == '>') {
          state_ = State::Text;
        } else {
          state_ = State::Name;
          name_ += c;
        }
        break;
      case State::Name:
        if (name_char(c)) {
          if (c == ':') {
            name_.clear();
            too_long_ = false;
          } else if (name_.size() <= local_.size()) {
            name_ += c;
          } else {
            too_long_ = true;
          }
          break;
        }
        if (!too_long_ && name_ == local_) ++count_;
        state_ = c == '>' ? State::Text : State::Tag;
        break;
      case State::Tag:
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = State::Quoted;
        } else if (c == '>') {
          state_ = State::Text;
        }
        break;
      case State::Quoted:
        if (c == quote_) state_ = State::Tag;
        break;
      case State::Bang: {
        name_ += c;
        constexpr std::string_view kComment = "--", kCData = "[CDATA[";
        if (std::string_view(kComment).starts_with(name_)) {
          if (name_.size() == kComment.size()) {
            state_ = State::Comment;
            last_ = before_last_ = 0;
          }
        } else if (std::string_view(kCData).starts_with(name_)) {
          if (name_.size() == kCData.size()) {
            state_ = State::CData;
            last_ = before_last_ = 0;
          }
        } else {
          state_ = c == '>' ? State::Text : State::Declaration;
          quote_ = 0;
        }
        break;
      }
      case State::Comment:
        if (c == '>' && last_ == '-' && before_last_ == '-') state_ = State::Text;
        break;
      case State::CData:
        if (c == '>' && last_ == ']' && before_last_ == ']') state_ = State::Text;
        break;
      case State::Instruction:
        if (c == '>' && last_ == '?') state_ = State::Text;
        break;
      case State::Declaration:
        // A document type's internal subset may hold '>' between its brackets.
        if (c == '[') {
          quote_ = '[';
        } else if (c == ']') {
          quote_ = 0;
        } else if (c == '>' && quote_ != '[') {
          state_ = State::Text;
        }
        break;
    }
    before_last_ = last_;
    last_ = c;
  }
}

}  // namespace vintrel_facts::readers::xml
