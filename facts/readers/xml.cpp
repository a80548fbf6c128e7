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

namespace vintrel_facts::readers::xml {

const std::string* Handler::attr(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const auto& a : attributes)
    if (local_name(a.name) == name) return &a.value;
  return nullptr;
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || c == ':';
}
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The character a reference names ("lt", "#60", "#x3C"), as UTF-8; nothing for another.
std::optional<std::string> referenced(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const auto digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || cp > 0x10FFFF) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  vintrel_core::text::append_utf8(out, cp);
  return out;
}

// The most bytes one tag (its name and attributes) or reference may take.
constexpr std::size_t kMostTag = std::size_t{1} << 20;
constexpr std::size_t kMostReference = 16;

// The reader of `stream`: a state for each place a character may stand in, fed a piece at a time.
class Scanner {
 public:
  explicit Scanner(Handler& h) : h_(h) {}

  bool feed(std::string_view piece) {
    for (const char c : piece) {
      if (!step(c)) return false;
      if (c == '\n') ++line_;
    }
    flush();
    return true;
  }

  bool finish() {
    if (state_ == S::Ref) state_ = S::Text;  // "&name" never ended: left as written
    flush();
    if (state_ != S::Text) return fail("Unexpected end of data");
    if (!open_.empty()) return fail("Start-end tags mismatch");
    if (!rooted_) return fail("No document element found");
    return true;
  }

  err::Error error() const { return *error_; }

 private:
  enum class S {
    Text,
    Ref,
    Open,
    StartName,
    InTag,
    EmptyEnd,
    AttrName,
    AfterAttrName,
    BeforeValue,
    Value,
    ValueRef,
    EndName,
    AfterEndName,
    Bang,
    Comment,
    CData,
    Pi,
    Doctype,
    DoctypeQuoted
  };

  bool fail(std::string_view what) {
    error_ = invalid(line_, what);
    return false;
  }
  bool fail_error(err::Error e) {
    error_ = std::move(e);
    return false;
  }
  std::size_t depth() const { return open_.size(); }

  // A node other than an element begins inside the element open at the current depth.
  bool node() {
    if (depth() + 1 > kMaxDepth) return fail_error(err::Error::tool("XML report nested deeper than 256 elements"));
    return true;
  }

  void flush() {
    if (!text_.empty() && depth() > 0) h_.text(text_, depth());
    text_.clear();
  }

  // A character of text, its line end made a line feed.
  bool text_char(char c) {
    if (c == '\n' && cr_) {
      cr_ = false;
      return true;
    }
    cr_ = c == '\r';
    if (c == '\r') c = '\n';
    if (!space(c) && !content_) {
      content_ = true;
      if (depth() == 0) return fail("text outside the root element");
      if (!node()) return false;
    }
    text_ += c;
    if (text_.size() >= (std::size_t{1} << 16)) flush();
    return true;
  }

  // A character of an attribute value: white space made a space, "\r\n" one.
  bool value_char(char c) {
    if (c == '\n' && cr_) {
      cr_ = false;
      return true;
    }
    cr_ = c == '\r';
    if (space(c)) c = ' ';
    value_ += c;
    return grows();
  }

  bool grows() {
    if (name_.size() + value_.size() + tag_bytes_ > kMostTag)
      return fail("a tag of more than " + std::to_string(kMostTag) + " bytes");
    return true;
  }

  // The reference just ended (`ended`: by ";"), read into what holds it.
  bool reference(bool ended, bool in_value) {
    std::string out;
    if (auto ch = ended ? referenced(ref_) : std::nullopt) out = *ch;
    else out = "&" + ref_ + (ended ? ";" : "");
    ref_.clear();
    for (const char c : out) {
      if (in_value) {
        value_ += c;
      } else {
        if (!space(c) && !content_) {
          content_ = true;
          if (depth() == 0) return fail("text outside the root element");
          if (!node()) return false;
        }
        text_ += c;
      }
    }
    cr_ = false;
    return !in_value || grows();
  }

  bool start_element(bool empty) {
    if (depth() == 0) {
      if (rooted_) return fail("a second root element: not one XML document");
      rooted_ = true;
    }
    if (depth() + 1 > kMaxDepth) return fail_error(err::Error::tool("XML report nested deeper than 256 elements"));
    h_.start(name_, attrs_, depth() + 1);
    if (empty) {
      h_.end(depth() + 1);
    } else {
      open_.push_back(std::move(name_));
    }
    name_.clear();
    attrs_.clear();
    tag_bytes_ = 0;
    return true;
  }

  // One character, read by the step of the group its state belongs to.
  bool step(char c) {
    switch (state_) {
      case S::Text: return text_step(c);
      case S::Ref:
      case S::ValueRef: return reference_step(c);
      case S::Open: return open_step(c);
      case S::StartName:
      case S::InTag:
      case S::EmptyEnd: return start_tag_step(c);
      case S::AttrName:
      case S::AfterAttrName:
      case S::BeforeValue:
      case S::Value: return attribute_step(c);
      case S::EndName:
      case S::AfterEndName: return end_tag_step(c);
      case S::Bang: return bang_step(c);
      case S::Comment:
      case S::CData:
      case S::Pi:
      case S::Doctype:
      case S::DoctypeQuoted: return markup_step(c);
    }
    return true;
  }

  // Text between tags: a "<" opens a tag, a "&" a reference.
  bool text_step(char c) {
    if (c == '<') {
      flush();
      content_ = false;
      cr_ = false;
      if (++opens_ * 2 + 1 > kMaxNodes) {
        error_ = invalid(1, "more than " + std::to_string(kMaxNodes) + " nodes");
        return false;
      }
      state_ = S::Open;
      return true;
    }
    if (c == '&') {
      state_ = S::Ref;
      return true;
    }
    return text_char(c);
  }

  // A reference in text or in an attribute value, up to its ";" or the first character that cannot be in it.
  bool reference_step(char c) {
    const bool in_value = state_ == S::ValueRef;
    if (c == ';') {
      state_ = in_value ? S::Value : S::Text;
      return reference(true, in_value);
    }
    if ((name_char(c) || c == '#') && ref_.size() < kMostReference) {
      ref_ += c;
      return true;
    }
    state_ = in_value ? S::Value : S::Text;
    if (!reference(false, in_value)) return false;
    return step(c);
  }

  // The character after "<": what kind of markup opens.
  bool open_step(char c) {
    if (c == '/') {
      state_ = S::EndName;
    } else if (c == '?') {
      if (depth() > 0 && !node()) return false;
      state_ = S::Pi;
      last_ = 0;
    } else if (c == '!') {
      state_ = S::Bang;
      name_.clear();
    } else if (name_start(c)) {
      name_ = c;
      state_ = S::StartName;
    } else {
      return fail("Error parsing start element tag");
    }
    return true;
  }

  // A start tag's name, the space between its attributes, and its end.
  bool start_tag_step(char c) {
    if (state_ == S::StartName) {
      if (name_char(c)) {
        name_ += c;
        return grows();
      }
      state_ = S::InTag;
      return step(c);
    }
    if (state_ == S::EmptyEnd) {
      if (c != '>') return fail("Error parsing start element tag");
      state_ = S::Text;
      return start_element(true);
    }
    if (space(c)) return true;
    if (c == '>') {
      state_ = S::Text;
      return start_element(false);
    }
    if (c == '/') {
      state_ = S::EmptyEnd;
      return true;
    }
    if (name_start(c)) {
      attrs_.push_back({std::string(1, c), {}});
      state_ = S::AttrName;
      return true;
    }
    return fail("Error parsing start element tag");
  }

  // An attribute of a start tag: its name, its "=" and its quoted value.
  bool attribute_step(char c) {
    switch (state_) {
      case S::AttrName:
        if (name_char(c)) {
          attrs_.back().name += c;
          ++tag_bytes_;
          return grows();
        }
        state_ = S::AfterAttrName;
        return step(c);
      case S::AfterAttrName:
        if (space(c)) return true;
        if (c != '=') return fail("Error parsing attribute");
        state_ = S::BeforeValue;
        return true;
      case S::BeforeValue:
        if (space(c)) return true;
        if (c != '"' && c != '\'') return fail("Error parsing attribute");
        quote_ = c;
        value_.clear();
        cr_ = false;
        state_ = S::Value;
        return true;
      default: break;
    }
    if (c == quote_) {
      tag_bytes_ += value_.size();
      attrs_.back().value = std::move(value_);
      value_.clear();
      state_ = S::InTag;
      return true;
    }
    if (c == '&') {
      state_ = S::ValueRef;
      return true;
    }
    if (c == '<') return fail("Error parsing attribute");
    return value_char(c);
  }

  // An end tag: its name, then space up to its ">", which closes the element open last.
  bool end_tag_step(char c) {
    if (state_ == S::EndName) {
      if (name_char(c)) {
        name_ += c;
        return grows();
      }
      state_ = S::AfterEndName;
      return step(c);
    }
    if (space(c)) return true;
    if (c != '>') return fail("Error parsing end element tag");
    if (open_.empty() || open_.back() != name_) return fail("Start-end tags mismatch");
    open_.pop_back();
    name_.clear();
    h_.end(depth() + 1);
    state_ = S::Text;
    return true;
  }

  // The characters after "<!", until they tell a comment, a CDATA section or a document type.
  bool bang_step(char c) {
    name_ += c;
    constexpr std::string_view kComment = "--", kCData = "[CDATA[", kDoctype = "DOCTYPE";
    if (name_ == kComment) {
      if (depth() > 0 && !node()) return false;
      state_ = S::Comment;
      last_ = before_last_ = 0;
      name_.clear();
    } else if (name_ == kCData) {
      if (depth() == 0) return fail("text outside the root element");
      if (!node()) return false;
      state_ = S::CData;
      brackets_ = 0;
      cr_ = false;
      name_.clear();
    } else if (name_ == kDoctype) {
      if (rooted_) return fail("Error parsing document type declaration");
      state_ = S::Doctype;
      name_.clear();
    } else if (!kComment.starts_with(name_) && !kCData.starts_with(name_) && !kDoctype.starts_with(name_)) {
      return fail("Unrecognized tag");
    }
    return true;
  }

  // The inside of a comment, a CDATA section, a processing instruction or a document type, up to its end.
  bool markup_step(char c) {
    switch (state_) {
      case S::Comment:
        if (c == '>' && last_ == '-' && before_last_ == '-') state_ = S::Text;
        before_last_ = last_;
        last_ = c;
        return true;
      case S::CData:
        // Closing brackets are held until what follows tells whether they end the section.
        if (c == ']') {
          ++brackets_;
          return true;
        }
        if (c == '>' && brackets_ >= 2) {
          for (std::size_t i = 2; i < brackets_; ++i) cdata_char(']');
          brackets_ = 0;
          state_ = S::Text;
          content_ = false;
          return true;
        }
        for (; brackets_ > 0; --brackets_) cdata_char(']');
        cdata_char(c);
        return true;
      case S::Pi:
        if (c == '>' && last_ == '?') state_ = S::Text;
        last_ = c;
        return true;
      case S::Doctype:
        if (c == '[') return fail("a document type with an internal subset is not read");
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = S::DoctypeQuoted;
        } else if (c == '>') {
          state_ = S::Text;
        }
        return true;
      case S::DoctypeQuoted:
        if (c == quote_) state_ = S::Doctype;
        return true;
      default: return true;
    }
  }

  // A character of a CDATA section: as written, but for its line ends.
  void cdata_char(char c) {
    if (c == '\n' && cr_) {
      cr_ = false;
      return;
    }
    cr_ = c == '\r';
    text_ += c == '\r' ? '\n' : c;
    if (text_.size() >= (std::size_t{1} << 16)) flush();
  }

  Handler& h_;
  S state_ = S::Text;
  std::uint32_t line_ = 1;
  std::uint64_t opens_ = 0;
  bool rooted_ = false;
  std::vector<std::string> open_;  // the names of the open elements, the root first
  std::string name_, value_, ref_, text_;
  std::vector<Handler::Attribute> attrs_;
  std::size_t tag_bytes_ = 0, brackets_ = 0;
  char quote_ = 0, last_ = 0, before_last_ = 0;
  bool cr_ = false;       // the character before was a carriage return
  bool content_ = false;  // the text since the last tag holds more than white space
  std::optional<err::Error> error_;
};

}  // namespace

err::ErrorResult<void> stream(const std::function<std::string_view()>& next, Handler& handler) {
  Scanner scanner(handler);
  std::uint64_t bytes = 0;
  // The start of the text, held until it tells its byte order mark and its encoding.
  constexpr std::size_t kStart = 8;
  std::string start;
  bool started = false;
  const auto begin = [&]() -> err::ErrorResult<void> {
    started = true;
    std::string_view s = start;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (const auto wide = utf16_of(s); !wide.empty())
      return invalid(1, "the report is encoded in " + std::string(wide) + "; only UTF-8 is read");
    if (!scanner.feed(s)) return scanner.error();
    return {};
  };
  for (std::string_view piece = next(); !piece.empty(); piece = next()) {
    bytes += piece.size();
    if (bytes > kMaxBytes) {
      for (piece = next(); !piece.empty(); piece = next()) bytes += piece.size();
      return err::Error::tool("XML report of " + std::to_string(bytes) + " bytes, over the " +
                              std::to_string(kMaxBytes) + "-byte cap");
    }
    if (!started) {
      const std::size_t take = std::min(piece.size(), kStart - start.size());
      start.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (start.size() < kStart) continue;
      VINTREL_CHECK(begin());
    }
    if (!scanner.feed(piece)) return scanner.error();
  }
  if (!started) VINTREL_CHECK(begin());
  if (!scanner.finish()) return scanner.error();
  return {};
}

}  // namespace vintrel_facts::readers::xml
