/*
 * Exercises the codecs that turn JSON values into C++ records and back, driven by the declaration
 * each sample type returns from its describe function. Most tests run through outcome, which
 * parses a text, reads it both from a kept value and from one given up, writes the record with two
 * writers and returns the compact text or the error message for a literal comparison. The
 * remaining tests cover rule sets for reading, moving writes, published schemas, alternative key
 * orders and long lists handled on several threads. The declarations are function-local statics,
 * so each is built once, on the first call.
 */
#include "core/records.hpp"
#include "core/records/order.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace rec = vintrel_core::records;
using rec::Value;

namespace sample {

enum class Side { Base, Head };
// The names are matched to the enumerators by position, so both lists must stay in the same order:
// swapping the two names would write Base as head. The unnamed parameter only selects the overload
// by its type.
const rec::EnumDesc& describe(Side) {
  static const rec::EnumDesc d{"Side", {"base", "head"}};
  return d;
}

enum class Scope { Team, Me };
// Unlike Side, this enum also reads an empty object as the content of a variant, and a bare index
// as the variant itself. So {"me":{}} and 1 both give Me, while 2 lies past the last name and is
// refused.
const rec::EnumDesc& describe(Scope) {
  static const rec::EnumDesc d{"Scope", {"team", "me"}, rec::EnumDesc::UnitForm::NullOrEmptyObject, true};
  return d;
}

struct Place {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::int64_t> delta;
  std::optional<Side> side;
  bool operator==(const Place&) const = default;
  static const rec::Codec& describe() {
    // The order of these calls sets both the order of the written keys and the positions of the
    // array form: ["a",null,-4,"base"] fills path, line, delta and side in turn.
    static const auto r = rec::RecordBuilder<Place>("Place")
                              .required("path", &Place::path)
                              .optional("line", &Place::line)
                              .optional("delta", &Place::delta)
                              .optional("side", &Place::side)
                              .build();
    return r;
  }
};

// kind has a single possible value and is required, so an object without it, or with another word
// in it, cannot be read as a Ticket. That keeps a Ticket distinguishable inside an untagged union.
struct Ticket {
  enum class Kind { Ticket };
  Kind kind = Kind::Ticket;
  std::string key;
  bool operator==(const Ticket&) const = default;
  static const rec::Codec& describe() {
    static const auto r =
        rec::RecordBuilder<Ticket>("Ticket").required("kind", &Ticket::kind).required("key", &Ticket::key).build();
    return r;
  }
};
const rec::EnumDesc& describe(Ticket::Kind) {
  static const rec::EnumDesc d{"TicketKind", {"ticket"}};
  return d;
}

struct Source {
  std::variant<Place, Ticket, std::string> value;
  bool operator==(const Source&) const = default;
  // Nothing in the JSON names the chosen alternative. A Place and a Ticket are told apart because
  // each refuses keys it does not declare and insists on its required ones; loosening either
  // record could make a text fit the wrong alternative.
  static const rec::Codec& describe() {
    static const rec::UntaggedUnion<Source, decltype(Source::value)> c("Source", &Source::value);
    return c;
  }
};

// A record with every presence and writing rule, and lists.
struct Sheet {
  std::string title;
  // An optional list and a defaulted one differ when the key is missing: tags then stays unset and
  // is not written, while places becomes an empty list and is written as [].
  std::optional<std::vector<std::string>> tags;
  std::vector<Place> places;
  bool strict = false;
  // The outer optional tells whether the key was given, the inner one whether its value was other
  // than null. A given null is thus an engaged outer optional around an empty inner one, and it is
  // written back as null.
  std::optional<std::optional<std::string>> before;
  std::optional<Source> source;
  std::optional<std::string> note;
  std::uint64_t count = 0;
  std::optional<double> ratio;
  // Keeps the written form of the number, so 1 stays 1, whereas ratio is a double and turns 1 into
  // 1.0.
  std::optional<rec::Number> num;
  Value raw;
  bool operator==(const Sheet&) const = default;
  static const rec::Codec& describe() {
    // written applies to the member declared just before it, here note, which therefore appears as
    // null when unset while the other plain optionals disappear. Defaulted members are written
    // even when they hold their default. count names its codec explicitly, so its errors say
    // usize.
    static const auto r = rec::RecordBuilder<Sheet>("Sheet")
                              .required("title", &Sheet::title)
                              .optional("tags", &Sheet::tags)
                              .defaulted("places", &Sheet::places, Value::array())
                              .defaulted("strict", &Sheet::strict, false)
                              .optional_keeps_null("before", &Sheet::before)
                              .optional("source", &Sheet::source)
                              .optional("note", &Sheet::note)
                              .written(rec::Writing::NullWhenAbsent)
                              .defaulted("count", &Sheet::count, 0, &rec::codecs::usize())
                              .optional("ratio", &Sheet::ratio)
                              .optional("num", &Sheet::num)
                              .defaulted("raw", &Sheet::raw, nullptr)
                              .build();
    return r;
  }
};

struct Scoped {
  Scope scope = Scope::Team;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Scoped>("Scoped").required("scope", &Scoped::scope).build();
    return r;
  }
};

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Text>("Text").required("text", &Text::text).build();
    return r;
  }
};
struct Points {
  std::vector<std::string> items;
  bool operator==(const Points&) const = default;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Points>("Points").required("items", &Points::items).build();
    return r;
  }
};
struct Block {
  std::variant<Text, Points> value;
  // The tag names follow the order of the variant's alternatives: text stands for Text and points
  // for Points. The tag is written ahead of the record's own keys. In array form it is the first
  // element and the record's fields follow, so ["points",["a","b"]] gives Points two items.
  static const rec::Codec& describe() {
    static const rec::TaggedUnion<Block, decltype(Block::value)> c("Block", "kind", {"text", "points"}, &Block::value);
    return c;
  }
};

// Members that two records share, held as one member but read and written at the record's level.
struct Span {
  // Span has no describe of its own, so it is not a record in JSON terms; its fields reach the
  // text only through the record that holds it.
  std::optional<std::uint32_t> line;
  std::optional<Side> side;
  bool operator==(const Span&) const = default;
};

struct Marked {
  std::string name;
  Span span;
  std::optional<std::string> note;
  bool operator==(const Marked&) const = default;
  static const rec::Codec& describe() {
    // The template argument names the member that holds the field, and the second argument the
    // field inside it. line and side take their places between name and note, in the written keys
    // as well as in the array form, where ["a",4,null,"n"] puts 4 in span.line and leaves
    // span.side unset.
    static const auto r = rec::RecordBuilder<Marked>("Marked")
                              .required("name", &Marked::name)
                              .optional_in<&Marked::span>("line", &Span::line)
                              .optional_in<&Marked::span>("side", &Span::side)
                              .optional("note", &Marked::note)
                              .build();
    return r;
  }
};

// A flag written only when set, and a member whose type has no codec of its own.
struct Flagged {
  bool on = false;
  std::optional<std::vector<char>> letters;
  // The codec is handed out by reference and must outlive the declarations that use it, hence the
  // static object of an unnamed class.
  static const rec::Codec& letters_codec() {
    static const struct final : rec::Codec {
      // An Outcome carries the error, so an empty one means success. The text is read into a local
      // first, which leaves out untouched when the value is not a string.
      rec::Outcome read(const Value& v, void* out, const rec::Mode& mode) const override {
        std::string text;
        if (auto e = rec::codecs::text().read(v, &text, mode)) return e;
        // out must point at a std::vector<char>, the type inside the member's optional. The void
        // pointer gives the compiler nothing to check, so pairing this codec with a member of
        // another type would be undefined behaviour.
        static_cast<std::vector<char>*>(out)->assign(text.begin(), text.end());
        return std::nullopt;
      }
      Value write(const void* in) const override {
        const auto& l = *static_cast<const std::vector<char>*>(in);
        return std::string(l.begin(), l.end());
      }
      std::string expecting() const override { return "a string"; }
    } c;
    return c;
  }
  static const rec::Codec& describe() {
    // WhenNotEmpty on a flag leaves out false, so {"on":false} reads well and is written as {}.
    // optional_as takes the codec for letters directly, where the plain optional call would need
    // one known for the member's type.
    static const auto r = rec::RecordBuilder<Flagged>("Flagged")
                              .required("on", &Flagged::on, &rec::codecs::flag())
                              .written(rec::Writing::WhenNotEmpty)
                              .optional_as("letters", &Flagged::letters, letters_codec())
                              .build();
    return r;
  }
};

}  // namespace sample

namespace {

/// "ok " and the compact writing of what `text` reads as, or the reading error.
template <class T>
std::string outcome(const std::string& text, const rec::Mode& mode = {}) {
  // v is an lvalue here, so this read has to leave it intact, while the temporary further down may
  // have its texts moved out. Both paths must agree, and running them side by side gives each case
  // table coverage of the two.
  auto v = Value::parse(text);
  auto r = rec::read<T>(v, mode);
  // Reading a value given up (moved from) gives the same record or the same error.
  auto moved = rec::read<T>(Value::parse(text), mode);
  EXPECT_EQ(moved.ok(), r.ok()) << text;
  // The two results are examined separately because they might disagree: only a failed read has an
  // error to compare, and only a successful one has a record to write.
  if (!r.ok()) {
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().message, r.error().message) << text;
    }
    return r.error().message;
  }
  std::string buf;
  rec::write_json(*r, buf);
  // The compact writer and the value writer agree byte for byte.
  EXPECT_EQ(buf, vintrel_core::json::to_compact(rec::write(*r))) << text;
  if (moved.ok()) {
    std::string again;
    rec::write_json(*moved, again);
    EXPECT_EQ(again, buf) << text;
  }
  return "ok " + buf;
}

struct Case {
  const char* input;
  const char* expected;
};

// f is a plain function pointer, so the lambdas passed in must not capture anything. That is why
// they fix the record type but use the default mode; tests of other modes call outcome directly.
void run_cases(const char* family, std::string (*f)(const std::string&), const std::vector<Case>& cases) {
  // A mismatch does not stop the loop, and the family and input are printed with it, so one run
  // shows every failing row.
  for (const auto& c : cases) EXPECT_EQ(f(c.input), c.expected) << family << ": " << c.input;
}

}  // namespace

// Missing fields are looked for after the entries have been read, so {"line":-1} reports the bad
// line and not the absent path. Null counts as absent for an optional field but is a type error
// for a required one. In array form trailing optionals may be left off, yet [] fails because path
// has no value, and its message counts all four positions.
TEST(Records, ObjectAndArrayForms) {
  run_cases("Place", [](const std::string& s) { return outcome<sample::Place>(s); },
            {
                {R"({"path":"a.cpp"})", R"(ok {"path":"a.cpp"})"},
                {R"({"side":"head","path":"a","line":3})", R"(ok {"path":"a","line":3,"side":"head"})"},
                {R"({"path":"a","line":null,"side":null})", R"(ok {"path":"a"})"},
                {R"({})", "missing field `path`"},
                {R"({"line":-1})", "invalid value: integer `-1`, expected u32"},
                {R"({"path":"a","extra":1})", "unknown field `extra`, expected one of `path`, `line`, `delta`, `side`"},
                {R"({"Path":"a"})", "unknown field `Path`, expected one of `path`, `line`, `delta`, `side`"},
                {R"({"path":null})", "invalid type: null, expected a string"},
                {R"("a.cpp")", "invalid type: string \"a.cpp\", expected struct Place"},
                {R"(5)", "invalid type: integer `5`, expected struct Place"},
                {R"(["a"])", R"(ok {"path":"a"})"},
                {R"(["a",null,-4,"base"])", R"(ok {"path":"a","delta":-4,"side":"base"})"},
                {R"([])", "invalid length 0, expected struct Place with 4 elements"},
                {R"(["a",1,2,"base",5])", "invalid length 5, expected fewer elements in array"},
                // element faults come before the length check
                {R"([1,1,2,"base",5])", "invalid type: integer `1`, expected a string"},
            });
}

// The holding member's name is no key: span is refused as unknown, and the message lists line and
// side as if they were the record's own. Range errors in them read just as they would in a Place.
TEST(Records, FieldsOfAMemberRecordStandAtTheRecordsLevel) {
  run_cases(
      "Marked", [](const std::string& s) { return outcome<sample::Marked>(s); },
      {
          {R"({"name":"a"})", R"(ok {"name":"a"})"},
          {R"({"note":"n","side":"base","line":4,"name":"a"})", R"(ok {"name":"a","line":4,"side":"base","note":"n"})"},
          {R"(["a",4,null,"n"])", R"(ok {"name":"a","line":4,"note":"n"})"},
          {R"({"name":"a","span":{"line":4}})", "unknown field `span`, expected one of `name`, `line`, `side`, `note`"},
          {R"({"name":"a","line":-1})", "invalid value: integer `-1`, expected u32"},
      });
  auto read = rec::read<sample::Marked>(Value::parse(R"({"name":"a","line":4,"side":"head"})"), {});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->span, (sample::Span{4, sample::Side::Head})) << "the fields land in the member record";
  EXPECT_EQ(read->note, std::nullopt);
}

// A number is not converted to a flag, so 1 is refused. The message for letters comes from the
// text codec that its own codec delegates to.
TEST(Records, FlagsAndFieldsThroughTheirOwnCodec) {
  run_cases("Flagged", [](const std::string& s) { return outcome<sample::Flagged>(s); },
            {
                {R"({"on":false})", R"(ok {})"},
                {R"({"on":true})", R"(ok {"on":true})"},
                {R"({"on":true,"letters":"ab"})", R"(ok {"on":true,"letters":"ab"})"},
                {R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
                {R"({"on":false,"letters":3})", "invalid type: integer `3`, expected a string"},
            });
}

// The rows sit on the limits: 4294967295 is the largest 32-bit unsigned value and the next one is
// refused, as is 9223372036854775808, one past the signed 64-bit maximum. An integer out of range
// is an invalid value; anything that is not an integer is an invalid type. A float is refused even
// when whole, so 3.0 does not pass for 3.
TEST(Records, Numbers) {
  run_cases(
      "Place", [](const std::string& s) { return outcome<sample::Place>(s); },
      {
          {R"({"path":"a","line":4294967295})", R"(ok {"path":"a","line":4294967295})"},
          {R"({"path":"a","line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"path":"a","line":0})", R"(ok {"path":"a","line":0})"},
          {R"({"path":"a","line":3.0})", "invalid type: floating point `3.0`, expected u32"},
          {R"({"path":"a","line":1.5})", "invalid type: floating point `1.5`, expected u32"},
          {R"({"path":"a","line":"7"})", "invalid type: string \"7\", expected u32"},
          {R"({"path":"a","line":true})", "invalid type: boolean `true`, expected u32"},
          {R"({"path":"a","delta":-9223372036854775808})", R"(ok {"path":"a","delta":-9223372036854775808})"},
          {R"({"path":"a","delta":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"path":"a","delta":[]})", "invalid type: sequence, expected i64"},
          {R"({"path":"a","delta":{}})", "invalid type: map, expected i64"},
      });
  // A u32 read from a value built in code (a signed integer) follows the same rules.
  Value v = {{"path", "a"}, {"line", 7}};
  ASSERT_TRUE(rec::read<sample::Place>(v).ok());
  EXPECT_EQ(*rec::read<sample::Place>(v)->line, 7u);
  v["line"] = -2;
  EXPECT_EQ(rec::read<sample::Place>(v).error().message, "invalid value: integer `-2`, expected u32");

  // A JSON number keeps its form, and records holding two forms of one value differ (their
  // compact texts do).
  auto num = [](const char* text) { return rec::read<sample::Sheet>(Value::parse(text)).value(); };
  // The first line of each kind is the control: equal texts must compare equal, otherwise the
  // inequalities below would prove nothing.
  EXPECT_EQ(num(R"({"title":"t","num":30})"), num(R"({"title":"t","num":30})"));
  EXPECT_NE(num(R"({"title":"t","num":30})"), num(R"({"title":"t","num":30.0})"));
  // As doubles, 0.0 and -0.0 compare equal, so comparing the numeric values alone would miss this
  // difference in the written text.
  EXPECT_NE(num(R"({"title":"t","num":0.0})"), num(R"({"title":"t","num":-0.0})"));
  EXPECT_EQ(num(R"({"title":"t","num":-0.0})"), num(R"({"title":"t","num":-0.0})"));
  // An integer built in code as signed is the same integer as the one read.
  EXPECT_EQ(rec::Number{Value(std::int64_t{30})}, num(R"({"title":"t","num":30})").num);
}

// Besides a plain string, a variant may come as an object with exactly one key whose value is its
// content. Both forms are written back as the string. Names are matched with their case, so HEAD
// is unknown, and Side takes neither an index nor an empty object as content.
TEST(Records, Enumerations) {
  run_cases(
      "Place", [](const std::string& s) { return outcome<sample::Place>(s); },
      {
          {R"({"path":"a","side":{"base":null}})", R"(ok {"path":"a","side":"base"})"},
          {R"({"path":"a","side":"HEAD"})", "unknown variant `HEAD`, expected `base` or `head`"},
          {R"({"path":"a","side":{"left":null}})", "unknown variant `left`, expected `base` or `head`"},
          {R"({"path":"a","side":{"base":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"path":"a","side":{"base":{}}})", "invalid type: map, expected unit"},
          {R"({"path":"a","side":{}})", "invalid value: map, expected map with a single key"},
          {R"({"path":"a","side":{"base":null,"head":null}})", "invalid value: map, expected map with a single key"},
          {R"({"path":"a","side":5})", "invalid type: integer `5`, expected string or map"},
          {R"({"path":"a","side":0})", "invalid type: integer `0`, expected string or map"},
      });
  // The same inputs that Side refuses are accepted here because of the two extra settings in
  // Scope's description. The index error states the valid range, 0 up to but not including the
  // number of variants.
  run_cases("Scoped", [](const std::string& s) { return outcome<sample::Scoped>(s); },
            {
                {R"({"scope":{"me":{}}})", R"(ok {"scope":"me"})"},
                {R"({"scope":{"me":null}})", R"(ok {"scope":"me"})"},
                {R"({"scope":1})", R"(ok {"scope":"me"})"},
                {R"({"scope":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
                {R"({"scope":"Me"})", "unknown variant `Me`, expected `team` or `me`"},
            });
}

// Null means absent only for optional members: tags reads null as unset, but strict and places,
// which are defaulted, refuse it, since their default stands in for a missing key and not for a
// null. The kind of a number follows its spelling: 1e3 is a float and is reported as 1000.0, while
// 18446744073709551616, which is 2 to the 64th, is still an integer, only out of range.
TEST(Records, PresenceDefaultsAndWriting) {
  run_cases(
      "Sheet", [](const std::string& s) { return outcome<sample::Sheet>(s); },
      {
          {R"({"title":"t"})", R"(ok {"title":"t","places":[],"strict":false,"note":null,"count":0,"raw":null})"},
          {R"({"title":"t","tags":[],"before":null,"note":"n","raw":{"b":1,"a":2}})",
           R"(ok {"title":"t","tags":[],"places":[],"strict":false,"before":null,"note":"n","count":0,"raw":{"b":1,"a":2}})"},
          {R"({"title":"t","before":"x","tags":null})",
           R"(ok {"title":"t","places":[],"strict":false,"before":"x","note":null,"count":0,"raw":null})"},
          {R"({"title":"t","strict":null})", "invalid type: null, expected a boolean"},
          {R"({"title":"t","places":null})", "invalid type: null, expected a sequence"},
          {R"({"title":"t","tags":["a",null]})", "invalid type: null, expected a string"},
          {R"({"title":"t","tags":"a"})", "invalid type: string \"a\", expected a sequence"},
          {R"({"title":"t","count":-1})", "invalid value: integer `-1`, expected usize"},
          {R"({"title":"t","count":2.5})", "invalid type: floating point `2.5`, expected usize"},
          // a whole number beyond 64 bits is an integer out of range, not a float
          {R"({"title":"t","count":18446744073709551616})",
           "invalid value: integer `18446744073709551616`, expected usize"},
          {R"({"title":"t","count":1e3})", "invalid type: floating point `1000.0`, expected usize"},
          {R"({"title":"t","ratio":1})",
           R"(ok {"title":"t","places":[],"strict":false,"note":null,"count":0,"ratio":1.0,"raw":null})"},
          {R"({"title":"t","num":1})",
           R"(ok {"title":"t","places":[],"strict":false,"note":null,"count":0,"num":1,"raw":null})"},
          {R"({"title":"t","num":-1.5})",
           R"(ok {"title":"t","places":[],"strict":false,"note":null,"count":0,"num":-1.5,"raw":null})"},
          {R"({"title":"t","num":"1"})", "invalid type: string \"1\", expected a JSON number"},
          {R"({"title":"t","ratio":"x"})", "invalid type: string \"x\", expected f64"},
          {R"({"title":"t","places":[{"path":"a"},{"line":1}]})", "missing field `path`"},
          // the first fault in entry order wins over a missing member
          {R"({"strict":3})", "invalid type: integer `3`, expected a boolean"},
          {R"({"strict":true})", "missing field `title`"},
          // array form: defaulted and optional trailing positions may be left off
          {R"(["t"])", R"(ok {"title":"t","places":[],"strict":false,"note":null,"count":0,"raw":null})"},
      });
  // A value kept as null and one left absent stay apart through a read and a write.
  auto a = rec::read<sample::Sheet>(Value::parse(R"({"title":"t","before":null})"));
  auto b = rec::read<sample::Sheet>(Value::parse(R"({"title":"t"})"));
  ASSERT_TRUE(a.ok() && b.ok());
  // The outer optional is engaged and the inner one empty for a given null. In b the outer one is
  // empty, which is how the writer knows to leave the key out.
  EXPECT_TRUE(a->before.has_value());
  EXPECT_FALSE(a->before->has_value());
  EXPECT_FALSE(b->before.has_value());
}

// The errors of the single alternatives are not passed on; one general message replaces them. So a
// ticket without its key gets the same text as a bare 3. An object with the keys of both records
// fits neither, because each refuses the other's keys.
TEST(Records, UntaggedUnion) {
  using sample::Source;
  run_cases("Source", [](const std::string& s) { return outcome<Source>(s); },
            {
                {R"({"path":"a","line":2})", R"(ok {"path":"a","line":2})"},
                {R"({"kind":"ticket","key":"T-1"})", R"(ok {"kind":"ticket","key":"T-1"})"},
                {R"({"kind":{"ticket":null},"key":"T-1"})", R"(ok {"kind":"ticket","key":"T-1"})"},
                {R"("plain")", R"(ok "plain")"},
                {R"(["a",3])", R"(ok {"path":"a","line":3})"},
                {R"({"kind":"ticket"})", "data did not match any variant of untagged enum Source"},
                {R"({"path":"a","kind":"ticket","key":"k"})", "data did not match any variant of untagged enum Source"},
                {R"(3)", "data did not match any variant of untagged enum Source"},
            });
  auto r = rec::read<Source>(Value::parse(R"({"kind":"ticket","key":"T-1"})"));
  ASSERT_TRUE(r.ok());
  // The written text alone would not show which alternative was filled; index 1 is Ticket, the
  // second type of the variant.
  EXPECT_EQ(r->value.index(), 1u);
}

// The tag may stand anywhere among the keys, but it is written first. It belongs to the union and
// not to the record inside, so the message about an unknown field for the text variant lists only
// text.
TEST(Records, TaggedUnion) {
  using sample::Block;
  run_cases("Block", [](const std::string& s) { return outcome<Block>(s); },
            {
                {R"({"text":"hi","kind":"text"})", R"(ok {"kind":"text","text":"hi"})"},
                {R"({"kind":"points","items":["a"]})", R"(ok {"kind":"points","items":["a"]})"},
                {R"(["points",["a","b"]])", R"(ok {"kind":"points","items":["a","b"]})"},
                {R"({"items":[]})", "missing field `kind`"},
                {R"({"kind":"Text","text":"x"})", "unknown variant `Text`, expected `text` or `points`"},
                {R"({"kind":"text","items":[]})", "unknown field `items`, expected `text`"},
                {R"(null)", "invalid type: null, expected internally tagged enum Block"},
            });
}

// Each setting of a Mode changes one rule or one wording. With unknown keys skipped, a misspelled
// Path goes by unnoticed and the fault becomes the missing path. The noun setting only affects a
// count of one, which the default mode still words as 1 elements.
TEST(Records, ModesOfOtherFamilies) {
  rec::Mode lenient;
  lenient.unknown_keys = rec::UnknownKeys::Skip;
  lenient.null_text = rec::NullText::UnitValue;
  lenient.extra_elements = rec::ExtraElements::ElementsInSequence;
  lenient.length_noun = rec::LengthNoun::SingularForOne;
  EXPECT_EQ(outcome<sample::Place>(R"({"path":"a","other":{"deep":1}})", lenient), R"(ok {"path":"a"})");
  EXPECT_EQ(outcome<sample::Place>(R"({"Path":"a"})", lenient), "missing field `path`");
  EXPECT_EQ(outcome<sample::Place>(R"({"path":null})", lenient), "invalid type: unit value, expected a string");
  EXPECT_EQ(outcome<sample::Place>(R"(["a",1,2,"base",5])", lenient),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(outcome<sample::Text>(R"([])", lenient), "invalid length 0, expected struct Text with 1 element");
  EXPECT_EQ(outcome<sample::Text>(R"(["a","b"])", lenient), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(outcome<sample::Text>(R"([])"), "invalid length 0, expected struct Text with 1 elements");

  rec::Mode positional;
  // Here the array form must fill every position: ["a",1] is too short even though the two fields
  // left off are optional. Nulls satisfy the rule, and the optionals then read as unset.
  positional.trailing_optionals = rec::TrailingOptionals::MustBeGiven;
  EXPECT_EQ(outcome<sample::Place>(R"(["a",1])", positional),
            "invalid length 2, expected struct Place with 4 elements");
  EXPECT_EQ(outcome<sample::Place>(R"(["a",null,null,null])", positional), R"(ok {"path":"a"})");
}

namespace families {
const rec::Mode& strict() {
  static const rec::Mode m{};
  return m;
}
const rec::Mode& lenient() {
  // Only the first two settings are given, so the array wording and the rule for trailing
  // optionals stay at their defaults. This mode is therefore narrower than the lenient one built
  // in the test above.
  static const rec::Mode m{rec::UnknownKeys::Skip, rec::NullText::UnitValue};
  return m;
}
}  // namespace families

// A family reads by its own rules, from a value as given and from one given up.
TEST(Records, AFamilyReadsUnderItsOwnRules) {
  using Strict = rec::Family<families::strict>;
  using Lenient = rec::Family<families::lenient>;
  auto text = [](const rec::ReadResult<sample::Place>& r) { return r.ok() ? "ok " + r->path : r.error().message; };
  const std::string refused = "unknown field `other`, expected one of `path`, `line`, `delta`, `side`";
  const Value extra = Value::parse(R"({"path":"a","other":1})");
  EXPECT_EQ(text(Strict::read<sample::Place>(extra)), refused);
  // Value(extra) copies first and gives up the copy. extra itself stays whole for the reads that
  // follow.
  EXPECT_EQ(text(Strict::read<sample::Place>(Value(extra))), refused);
  EXPECT_EQ(text(Lenient::read<sample::Place>(extra)), "ok a");
  EXPECT_EQ(text(Lenient::read<sample::Place>(Value(extra))), "ok a");
  const Value null_path = Value::parse(R"({"path":null})");
  EXPECT_EQ(text(Strict::read<sample::Place>(null_path)), "invalid type: null, expected a string");
  EXPECT_EQ(text(Lenient::read<sample::Place>(Value(null_path))), "invalid type: unit value, expected a string");
}

TEST(Records, FoundValueDescriptions) {
  // The mode is passed because the wording depends on it: null is called unit value in some
  // families.
  const rec::Mode m;
  EXPECT_EQ(rec::describe_found(Value::parse(R"("a\"b\\c\td\re\nf")"), m), R"(string "a\"b\\c\td\re\nf")");
  // The length is given explicitly because a string built from the bare literal would end at the
  // zero byte. The description shows that byte as an escape.
  EXPECT_EQ(rec::describe_found(Value(std::string("x\0y", 3)), m), R"(string "x\0y")");
  EXPECT_EQ(rec::describe_found(Value::parse("-3"), m), "integer `-3`");
  EXPECT_EQ(rec::describe_found(Value::parse("false"), m), "boolean `false`");
  EXPECT_EQ(rec::describe_found(Value::parse("12.0"), m), "floating point `12.0`");
  // Very large and very small floats are shown with an exponent, so 0.000001 comes out as 1e-6,
  // while 12.0 keeps its decimal point to tell it from an integer.
  EXPECT_EQ(rec::describe_found(Value::parse("1e21"), m), "floating point `1e21`");
  EXPECT_EQ(rec::describe_found(Value::parse("0.000001"), m), "floating point `1e-6`");
  // One name stands alone and three or more get the words one of; two names are joined by or, as
  // in the messages for Side.
  EXPECT_EQ(rec::name_list({"a"}), "`a`");
  EXPECT_EQ(rec::name_list({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(Records, NoPartialRecordAndRoundTrip) {
  // The fault sits in the second place, after the title and the first place have been read without
  // trouble. The whole read still fails, and the message is the inner one, without a path to the
  // element.
  auto bad = rec::read<sample::Sheet>(Value::parse(R"({"title":"t","places":[{"path":"a"},{"path":1}]})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");

  // The keys are in declared order and unset members are left off, so the text must come back byte
  // for byte. count holds 18446744073709551615, the largest unsigned 64-bit value, which passing
  // through a signed integer or a double would change.
  const auto text =
      R"({"title":"t","tags":["x"],"places":[{"path":"p","line":1,"side":"base"}],"strict":true,"before":"b","source":{"kind":"ticket","key":"K"},"note":"n","count":18446744073709551615,"num":2.5,"raw":[1,{"z":null}]})";
  auto first = rec::read<sample::Sheet>(Value::parse(text));
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::string buf;
  rec::write_json(*first, buf);
  EXPECT_EQ(buf, text);
  auto second = rec::read<sample::Sheet>(rec::write(*first));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);

  // A value given up is consumed: its texts are moved into the record, not copied.
  Value given = Value::parse(R"({"title":"t","tags":[],"places":[{"path":""}]})");
  // The texts must be long. A short std::string commonly keeps its characters inside the object,
  // so its data address would change even in a proper move, and the pointer comparison below would
  // fail.
  given["title"] = std::string(200, 't');
  given["places"][0]["path"] = std::string(200, 'p');
  // The addresses are taken before the value is given up. Finding them again in the record shows
  // that the buffers themselves were handed over, at the top level and inside a list element
  // alike.
  const char* title = given["title"].get_ref<std::string&>().data();
  const char* path = given["places"][0]["path"].get_ref<std::string&>().data();
  auto consumed = rec::read<sample::Sheet>(std::move(given));
  ASSERT_TRUE(consumed.ok());
  EXPECT_EQ(consumed->title.data(), title);
  EXPECT_EQ(consumed->places.at(0).path.data(), path);
}

// A record given up is written as `write` writes it, its texts and values moved, not copied.
TEST(Records, TakeWritesAsWriteAndMoves) {
  const auto text =
      R"({"title":"t","tags":["x"],"places":[{"path":"p","line":1,"side":"base"}],"strict":true,"before":null,"source":{"kind":"ticket","key":"K"},"note":"n","count":3,"num":2.5,"raw":[1,{"z":null}]})";
  auto sheet = rec::read<sample::Sheet>(Value::parse(text));
  ASSERT_TRUE(sheet.ok()) << sheet.error().message;
  sheet->title = std::string(200, 't');
  sheet->note = std::string(200, 'n');
  sheet->raw = Value::parse(R"({"big":[1,2,3]})");
  // The reference copy has to be made before take, which leaves the record emptied. The two values
  // are then compared whole, so moving may not change what is written.
  const Value written = rec::write(*sheet);
  const char* title = sheet->title.data();
  const Value taken = rec::take(*sheet);
  EXPECT_EQ(taken, written);
  EXPECT_EQ(taken["title"].get_ref<const std::string&>().data(), title);
  // The optional is still engaged and only the string inside it is empty. A record that has been
  // through take is thus not the same as a fresh one.
  EXPECT_TRUE(sheet->note->empty());  // moved out
  EXPECT_TRUE(sheet->raw.is_null());
}

// The elements of a list given up are moved too: a list of texts, a list of records.
TEST(Records, TakeMovesTheElementsOfLists) {
  sample::Sheet sheet;
  sheet.tags = std::vector<std::string>{std::string(200, 'x')};
  // The aggregate is filled in member order: path, line, delta, side. The long path again forces a
  // separate buffer whose address can be followed.
  sheet.places = {sample::Place{std::string(200, 'p'), 1, std::nullopt, std::nullopt}};
  const Value written = rec::write(sheet);
  // These point into the buffers of the elements and not of the vectors. Moving a vector as a
  // whole would not be enough, because a JSON array has to be built from its elements one by one.
  const char* tag = sheet.tags->front().data();
  const char* path = sheet.places.front().path.data();
  const Value taken = rec::take(sheet);
  EXPECT_EQ(taken, written);
  EXPECT_EQ(taken["tags"][0].get_ref<const std::string&>().data(), tag) << "the text in a list was copied";
  EXPECT_EQ(taken["places"][0]["path"].get_ref<const std::string&>().data(), path)
      << "the text of a record in a list was copied";
}

namespace sample {

enum class Version { Base, Head };
const rec::EnumDesc& describe(Version) {
  // The unit form and the index setting are spelled out to reach the arguments after them: one
  // description for each variant, in the order of the names, and one for the enum. They show up in
  // the published schema.
  static const rec::EnumDesc d{"Version",
                               {"base", "head"},
                               rec::EnumDesc::UnitForm::Null,
                               false,
                               {"Before the change.", "After it."},
                               "Which version of the code."};
  return d;
}

struct FileArgs {
  Version side = Version::Base;
  std::string path;
  std::optional<std::uint32_t> start;
  std::optional<Version> other;
  std::vector<std::string> include;
  bool all = false;
  std::optional<std::string> label;
  std::optional<std::uint64_t> limit;
  static const rec::Codec& describe() {
    // description and no_published_default each act on the member declared just before them. The
    // latter keeps the null default of label out of the schema, though label stays optional when
    // read. start and limit use different integer codecs to show two kinds of bounds.
    static const auto r = rec::RecordBuilder<FileArgs>("FileArgs")
                              .required("side", &FileArgs::side)
                              .description("Which side.")
                              .required("path", &FileArgs::path)
                              .description("Path in the repository.")
                              .optional("start", &FileArgs::start)
                              .description("First line.")
                              .optional("other", &FileArgs::other)
                              .defaulted("include", &FileArgs::include, Value::array())
                              .defaulted("all", &FileArgs::all, false)
                              .optional("label", &FileArgs::label)
                              .no_published_default()
                              .optional("limit", &FileArgs::limit, &rec::codecs::usize())
                              .build();
    return r;
  }
};

}  // namespace sample

TEST(Records, PublishedSchema) {
  // Nullability takes two shapes: a plain type becomes a list such as ["string","null"], while a
  // reference has to be wrapped in anyOf. start carries the 32-bit maximum, limit only a minimum.
  // Members with a default are not listed as required. The enum is described once under $defs, as
  // a oneOf since its variants have descriptions.
  const Value expected = Value::parse(R"({
    "type": "object",
    "properties": {
      "side": {"$ref": "#/$defs/Version", "description": "Which side."},
      "path": {"type": "string", "description": "Path in the repository."},
      "start": {"type": ["integer", "null"], "minimum": 0, "maximum": 4294967295,
                "description": "First line.", "default": null},
      "other": {"anyOf": [{"$ref": "#/$defs/Version"}, {"type": "null"}], "default": null},
      "include": {"type": "array", "items": {"type": "string"}, "default": []},
      "all": {"type": "boolean", "default": false},
      "label": {"type": ["string", "null"]},
      "limit": {"type": ["integer", "null"], "minimum": 0, "default": null}
    },
    "required": ["side", "path"],
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "$defs": {
      "Version": {
        "oneOf": [{"type": "string", "const": "base", "description": "Before the change."},
                  {"type": "string", "const": "head", "description": "After it."}],
        "description": "Which version of the code."
      }
    }
  })");
  EXPECT_EQ(rec::published_schema<sample::FileArgs>(), expected) << rec::published_schema<sample::FileArgs>().dump(2);

  // A const cannot admit null beside it, so it turns into an enum of two values, and an existing
  // enum gains null as a further entry. A schema that already allows null comes back unchanged, so
  // applying the function twice adds no second null.
  EXPECT_EQ(rec::nullable_schema(Value::parse(R"({"const":"x"})")), Value::parse(R"({"enum":["x",null]})"));
  EXPECT_EQ(rec::nullable_schema(Value::parse(R"({"enum":["a"]})")), Value::parse(R"({"enum":["a",null]})"));
  const Value already = Value::parse(R"({"anyOf":[{"type":"string"},{"type":"null"}]})");
  EXPECT_EQ(rec::nullable_schema(already), already);
  // Defaults apply when the key is missing; usize names its own width in errors.
  EXPECT_EQ(outcome<sample::FileArgs>(R"({"side":"head","path":"p"})"),
            R"(ok {"side":"head","path":"p","include":[],"all":false})");
  EXPECT_EQ(outcome<sample::FileArgs>(R"({"side":"head","path":"p","limit":-1})"),
            "invalid value: integer `-1`, expected usize");
}

namespace sample {
struct Node {
  std::string name;
  // A vector may name its element type while that type is still incomplete, which is what lets
  // Node hold a list of itself. A direct optional<Node> would not compile here.
  std::vector<Node> children;
  std::optional<std::vector<Node>> extra;
  bool operator==(const Node&) const = default;
  static const rec::Codec& describe() {
    // Building this declaration must not call Node::describe again, although two members are lists
    // of Node. Entering a static's initializer a second time while it is still running is
    // undefined behaviour, so the element's codec has to be resolved later.
    static const auto r = rec::RecordBuilder<Node>("Node")
                              .required("name", &Node::name)
                              .defaulted("children", &Node::children, Value::array())
                              .optional("extra", &Node::extra)
                              .build();
    return r;
  }
};
}  // namespace sample

TEST(Records, RecordsReferringToThemselves) {
  // The innermost node leaves out children and gets the empty default, which ends the recursion
  // and is written as []. A missing name is reported from any depth in the same words.
  EXPECT_EQ(outcome<sample::Node>(R"({"name":"a","children":[{"name":"b","children":[{"name":"c"}]}]})"),
            R"(ok {"name":"a","children":[{"name":"b","children":[{"name":"c","children":[]}]}]})");
  EXPECT_EQ(outcome<sample::Node>(R"({"name":"a","children":[{"children":[]}]})"), "missing field `name`");
  const Value schema = rec::published_schema<sample::Node>();
  // A schema written out in place would never end for such a type. The items refer to a definition
  // by name instead, and the definition of Node is listed once under $defs.
  EXPECT_EQ(schema["properties"]["children"]["items"], Value::parse(R"({"$ref":"#/$defs/Node"})"));
  EXPECT_EQ(schema["$defs"]["Node"]["required"], Value::parse(R"(["name"])"));
}

namespace clash {
// Two record types and two enums that share their names, as types of different modules can.
namespace a {
enum class Mode { Fast };
struct Point {
  std::string x;
  Mode mode = Mode::Fast;
  static const rec::Codec& describe() {
    // The name Point is also used by the record in the other namespace, with different fields, so
    // a name alone does not identify a type when definitions are collected.
    static const auto r =
        rec::RecordBuilder<Point>("Point").required("x", &Point::x).required("mode", &Point::mode).build();
    return r;
  }
};
const rec::EnumDesc& describe(Mode) {
  static const rec::EnumDesc d{"Mode", {"fast"}};
  return d;
}
}  // namespace a
namespace b {
enum class Mode { Slow };
struct Point {
  std::uint32_t y = 0;
  Mode mode = Mode::Slow;
  static const rec::Codec& describe() {
    static const auto r =
        rec::RecordBuilder<Point>("Point").required("y", &Point::y).required("mode", &Point::mode).build();
    return r;
  }
};
const rec::EnumDesc& describe(Mode) {
  static const rec::EnumDesc d{"Mode", {"slow"}};
  return d;
}
}  // namespace b
struct Both {
  // The order matters for the numbering: a::Point is met first and keeps the plain name. more and
  // last come back to types already met, and so must not get new definitions.
  a::Point first;
  b::Point second;
  std::vector<a::Point> more;
  std::optional<b::Point> last;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Both>("Both")
                              .required("first", &Both::first)
                              .required("second", &Both::second)
                              .required("more", &Both::more)
                              .optional("last", &Both::last)
                              .build();
    return r;
  }
};
}  // namespace clash

TEST(Records, TypesSharingANameArePublishedUnderNumberedNames) {
  const Value s = rec::published_schema<clash::Both>();
  const Value& defs = s["$defs"];
  // The second type of a name gets the name followed by 2; a type met again keeps its own name.
  EXPECT_EQ(s["properties"]["first"]["$ref"], "#/$defs/Point");
  EXPECT_EQ(s["properties"]["second"]["$ref"], "#/$defs/Point2");
  EXPECT_EQ(s["properties"]["more"]["items"]["$ref"], "#/$defs/Point");
  EXPECT_EQ(defs["Point"]["properties"]["mode"]["$ref"], "#/$defs/Mode");
  // The enum inside the second record is numbered as well. Reusing the plain Mode here would
  // publish fast as the valid word for a field that accepts only slow.
  EXPECT_EQ(defs["Point2"]["properties"]["mode"]["$ref"], "#/$defs/Mode2");
  EXPECT_TRUE(defs["Point"]["properties"].contains("x"));
  EXPECT_TRUE(defs["Point2"]["properties"].contains("y"));
  // The variants of this enum have no descriptions, so it is published as a simple enum list and
  // not as a oneOf.
  EXPECT_EQ(defs["Mode2"]["enum"], Value::parse(R"(["slow"])")) << defs.dump(2);
  std::vector<std::string> keys;
  // Iteration yields keys in the order they were inserted, which makes the order of the
  // definitions visible: each record comes right before the enum it uses.
  for (auto it = defs.begin(); it != defs.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Point", "Mode", "Point2", "Mode2"}));
}

namespace sample {

// A record written in another key order, with a list of nested records in their own order.
struct CodeLine {
  std::string code;
  std::optional<std::uint32_t> n;
  bool operator==(const CodeLine&) const = default;
  static const rec::Codec& describe() {
    // n is declared before code although the struct has them the other way round. The written
    // order comes from the declaration, so the default text starts with n and a reordered one can
    // be told from it.
    static const auto r =
        rec::RecordBuilder<CodeLine>("CodeLine").optional("n", &CodeLine::n).required("code", &CodeLine::code).build();
    return r;
  }
};
struct Excerpt {
  std::string header;
  std::optional<std::string> lang;
  std::vector<CodeLine> lines;
  bool operator==(const Excerpt&) const = default;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Excerpt>("Excerpt")
                              .required("header", &Excerpt::header)
                              .optional("lang", &Excerpt::lang)
                              .required("lines", &Excerpt::lines)
                              .build();
    return r;
  }
};

}  // namespace sample

TEST(Records, InOrderWritesTheSameRecordInAnotherKeyOrder) {
  using sample::Excerpt;
  // The new order is built from the inside out: first one line, then a list of such lines, then
  // the record with that list codec put in for its lines field. Reordering the outer keys alone
  // would leave n ahead of code within each line.
  static const auto line = rec::in_order(rec::declaration_of<sample::CodeLine>(), {"code", "n"});
  static const auto lines = rec::list_of<sample::CodeLine>(line);
  static const auto block =
      rec::in_order(rec::declaration_of<Excerpt>(), {"lines", "header", "lang"}, {{"lines", lines}});
  // lang and the second line's n are unset, so the tests also show that the rules for leaving out
  // keys carry over to the new order.
  Excerpt b{"@@", std::nullopt, {{"a", 1}, {"b", std::nullopt}}};
  EXPECT_EQ(vintrel_core::json::to_compact(rec::write(b)),
            R"({"header":"@@","lines":[{"n":1,"code":"a"},{"code":"b"}]})")
      << "the declared order must stay the record's own";
  const char* want = R"({"lines":[{"code":"a","n":1},{"code":"b"}],"header":"@@"})";
  EXPECT_EQ(vintrel_core::json::to_compact(block.write(&b)), want) << "write in the other order";
  std::string compact;
  block.write_compact(&b, compact);
  EXPECT_EQ(compact, want) << "compact text in the other order";
  // take moves the texts out of the record it is given, and b is still needed for the final
  // comparison, so a copy is given up instead.
  Excerpt copy = b;
  EXPECT_EQ(vintrel_core::json::to_compact(block.take(&copy)), want) << "take in the other order";
  Excerpt back;
  // read returns an error or nothing, so a false result means success.
  EXPECT_FALSE(block.read(Value::parse(want), &back, {})) << "reading goes by key";
  EXPECT_EQ(back, b);
}

TEST(Records, InOrderRefusesAnOrderThatIsNotOfTheRecordsKeys) {
  const auto& d = rec::declaration_of<sample::Excerpt>();
  // Each order has a single fault, so only one message is possible: the first lacks lang, the
  // second is complete but repeats it, and the third is complete but adds a key the record does
  // not have.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"header", "lines"}, "Excerpt: field `lang` left out of the order"},
      {{"header", "lang", "lines", "lang"}, "Excerpt: field `lang` ordered twice"},
      {{"header", "lang", "lines", "other"}, "Excerpt has no field `other`"},
  };
  for (const auto& [keys, message] : cases) {
    // Reaching the line after the call means that nothing was thrown, which is the failure here.
    // An exception of another type is not caught and fails the test too.
    try {
      (void)rec::in_order(d, keys);
      ADD_FAILURE() << "accepted an order missing or repeating keys; expected: " << message;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    (void)rec::in_order(d, {"header", "lang", "lines"}, {{"items", rec::codecs::text()}});
    ADD_FAILURE() << "accepted a codec for a field the record lacks";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "Excerpt has no field `items`");
  }
}

namespace sample {

// A record holding a long list of records that hold lists of their own.
struct Shelf {
  std::string name;
  std::vector<Sheet> sheets;
  std::vector<std::string> labels;
  bool operator==(const Shelf&) const = default;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Shelf>("Shelf")
                              .required("name", &Shelf::name)
                              .required("sheets", &Shelf::sheets)
                              .defaulted("labels", &Shelf::labels, Value::array())
                              .build();
    return r;
  }
};

// A shelf of `n` sheets of unequal sizes: some hold long lists of places, some texts to escape.
Shelf shelf(std::size_t n) {
  // The quotes in the name need escaping, so even a shelf without sheets exercises that.
  Shelf s{"shelf \"one\"", {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    Sheet sheet;
    // Every seventh title, from sheet 0 on, has two-byte characters, a line break and quotes. Its
    // written form is longer than its content, so text sizes cannot be guessed from the lengths in
    // the record.
    sheet.title = "sheet " + std::to_string(i) + (i % 7 == 0 ? " \xc3\xa9t\xc3\xa9\n\"quoted\"" : "");
    // Sheets 3, 53, 103 and so on get 400 places, the others 0 to 4: sheet 4 has four and sheet 5
    // none. Equal shares of sheets are therefore far from equal shares of work.
    for (std::size_t p = 0; p < (i % 50 == 3 ? 400 : i % 5); ++p)
      sheet.places.push_back(Place{"src/" + std::to_string(i) + "/" + std::to_string(p), static_cast<std::uint32_t>(p),
                                   std::nullopt, p % 2 ? std::optional<Side>(Side::Head) : std::nullopt});
    if (i % 3 == 0) sheet.tags = std::vector<std::string>{"t" + std::to_string(i)};
    // Title and count both carry the index, so two sheets that changed places would make the
    // comparison fail.
    sheet.count = i;
    s.sheets.push_back(std::move(sheet));
  }
  // A second list, of plain strings, follows the sheets, so the text must carry on correctly after
  // a long list has ended.
  for (std::size_t i = 0; i < 300; ++i) s.labels.push_back("label " + std::to_string(i));
  return s;
}

}  // namespace sample

// A long list is read on several threads and written in pieces on several threads: the same
// record, the same text, whatever the threads.
TEST(Records, LongListsOnThreadsReadAndWriteAsOnOne) {
  // The sizes cover an empty list, both sides of 256 and longer ones. 3001 divides evenly by none
  // of the thread counts above one, so the shares must differ in length and no element may be lost
  // at the end.
  for (const std::size_t n : {0u, 255u, 256u, 1000u, 3001u}) {
    const sample::Shelf shelf = sample::shelf(n);
    std::string want;
    rec::write_json(shelf, want);
    for (const std::size_t threads : {1u, 2u, 4u, 9u}) {
      std::string pieces;
      std::size_t handed = 0;
      // The callback appends to a string and raises a counter without a lock. It relies on being
      // called for one piece at a time and in the order of the text, whichever thread produced the
      // piece.
      rec::write_json_pieces(shelf, threads, [&](std::string_view piece) {
        pieces += piece;
        ++handed;
      });
      EXPECT_EQ(pieces, want) << n << " sheets written in pieces on " << threads << " threads";
      // The equal text alone would also pass if everything came as one piece. For 1000 sheets more
      // than 15 pieces are required, for 3001 more than 46; short lists and a single thread are
      // not held to this.
      if (threads > 1 && n >= 1000) {
        EXPECT_GT(handed, n / 64) << "the long list was not written in pieces";
      }
      rec::Mode mode;
      mode.threads = threads;
      auto back = rec::read<sample::Shelf>(Value::parse(want), mode);
      ASSERT_TRUE(back.ok()) << back.error().message;
      // The bare comparison makes a failure print the sheet and thread counts instead of two whole
      // shelves.
      EXPECT_TRUE(*back == shelf) << n << " sheets read on " << threads << " threads";
    }
  }
}

// The fault a list read on threads reports is its first one, as read on one thread.
TEST(Records, ALongListReadOnThreadsReportsItsFirstFault) {
  // Two faults stay in place for every round, at sheets 650 and 900. A thread working on the later
  // part of the list can run into one of them before the earliest fault has been reached.
  Value v = rec::write(sample::shelf(1000));
  v["sheets"][650]["title"] = 2;
  // Sheet 900 has no places, since 900 % 5 is 0. Indexing a mutable JSON array past its end adds a
  // null element, which the assignment turns into an object holding only a path of the wrong type.
  v["sheets"][900]["places"][0]["path"] = false;
  // These positions all lie before 650, so the fault set here is the first each time, from near
  // the start of the list to ten sheets ahead of the next one.
  for (const std::size_t first : {5u, 130u, 640u}) {
    Value faulty = v;
    faulty["sheets"][first]["count"] = "many";
    // A copy is given up here because faulty is read again below, where it can be moved as it is
    // not needed afterwards.
    const auto alone = rec::read<sample::Shelf>(Value(faulty));
    ASSERT_FALSE(alone.ok());
    rec::Mode mode;
    mode.threads = 4;
    const auto on_threads = rec::read<sample::Shelf>(std::move(faulty), mode);
    ASSERT_FALSE(on_threads.ok()) << "a faulty element at " << first << " read";
    // The comparison can tell the faults apart: the first one complains about a string where usize
    // is expected, the later two about an integer and a boolean where a string is expected.
    EXPECT_EQ(on_threads.error().message, alone.error().message) << "first fault at " << first;
  }
}
