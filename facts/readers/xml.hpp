// The one place where report text becomes an XML tree: size, node and depth limits, nothing
// fetched or expanded from a document type, one error form, and lookups by local name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/error.hpp"

namespace vintrel_facts::readers::xml {

/// Largest XML text parsed: 128 MiB.
inline constexpr std::size_t kMaxBytes = 134217728;
/// Deepest node accepted (the document node is at depth 0, the root element at 1).
inline constexpr std::size_t kMaxDepth = 256;
/// Most nodes a document may have.
inline constexpr std::size_t kMaxNodes = 20000000;

/// How many root elements a text may hold: one, or several documents one after the other (each
/// root after the one before it ends, an XML declaration before it or not).
enum class Roots { One, Several };

/// A parsed, read-only document.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  /// The root element (empty when the document has none); the first of several.
  pugi::xml_node root() const;
  /// The document node.
  pugi::xml_node node() const;

 private:
  friend vintrel_core::error::ErrorResult<Document> parse_xml(std::string_view text, Roots roots);
  std::unique_ptr<pugi::xml_document> doc_;
};

/// The tree of `text`. Failure: "XML report of {} bytes, over the {}-byte cap",
/// "invalid XML at line {}: {}" (also for a document type with an internal subset, whose
/// entity declarations are never read, and for a second root element unless `roots` is
/// `Several`), "XML report nested deeper than 256 elements".
vintrel_core::error::ErrorResult<Document> parse_xml(std::string_view text, Roots roots = Roots::One);

/// The name of the first element of `text` as written (prefix included), found without parsing
/// the document; nothing when there is none.
std::optional<std::string> xml_root(std::string_view text);

/// `name` without its namespace prefix.
std::string_view local_name(std::string_view name);

/// The first child element of `node` whose local name is `name`; an empty node when none.
pugi::xml_node child(pugi::xml_node node, std::string_view name);

/// Counts the start tags of the elements of a given local name in a text handed over in pieces,
/// without building its tree: past comments, CDATA sections, processing instructions,
/// declarations and the values of attributes. A text that is not well-formed is counted as far
/// as it reads; what `parse_xml` makes of it is told when it is parsed.
class ElementCount {
 public:
  explicit ElementCount(std::string_view local) : local_(local) {}
  void feed(std::string_view piece);
  std::uint64_t count() const { return count_; }

 private:
  enum class State { Text, Open, Name, Tag, Quoted, Bang, Comment, CData, Instruction, Declaration };
  std::string local_;
  State state_ = State::Text;
  std::string name_;  // the local name read so far, or what follows "<!" until it tells
  bool too_long_ = false;
  char quote_ = 0;
  char last_ = 0, before_last_ = 0;  // the characters before, for the ends of comments and sections
  std::uint64_t count_ = 0;
};

/// What a document read in one pass without its tree tells its reader (`stream`), in document
/// order. Depths are as in the tree: the root element at 1.
class Handler {
 public:
  struct Attribute {
    std::string name;   // as written
    std::string value;  // its references read, its white space made spaces, as the tree holds it
  };
  virtual ~Handler() = default;
  /// An element begins: its name as written, its attributes in order.
  virtual void start(std::string_view name, const std::vector<Attribute>& attributes, std::size_t depth) = 0;
  /// The element begun last at `depth` ends.
  virtual void end(std::size_t depth) = 0;
  /// A part of the character data (text or CDATA) inside the element open at `depth`, with its
  /// references read and its line ends made line feeds.
  virtual void text(std::string_view part, std::size_t depth) = 0;
  /// The value of the attribute whose local name is `name`, the first one; nothing when none.
  static const std::string* attr(const std::vector<Attribute>& attributes, std::string_view name);
};

/// Reads the document whose text `next` gives in pieces (an empty piece at its end) in one pass,
/// holding no more of it than a tag at a time, and tells `handler` what it holds. The limits and
/// failures are those of `parse_xml`: "XML report of {} bytes, over the {}-byte cap", "invalid
/// XML at line {}: {}" (the reader's own description, a document type with an internal subset,
/// a second root element, text outside the root, more nodes than the tree may hold), "XML report
/// nested deeper than 256 elements". The handler may have been told part of a document that
/// then fails.
vintrel_core::error::ErrorResult<void> stream(const std::function<std::string_view()>& next, Handler& handler);

/// The attribute of `node` whose local name is `name`; an empty attribute when none.
pugi::xml_attribute attr(pugi::xml_node node, std::string_view name);

/// Whether `node` is an element with the local name `name`.
bool is(pugi::xml_node node, std::string_view name);

/// The text of every text and character-data node below `node`, in document order.
std::string text_of(pugi::xml_node node);

}  // namespace vintrel_facts::readers::xml
