// The lexical tools of the schema readers: comments, brackets, top-level splits, constant
// string arguments, steps, and the tokenizer of GraphQL and protobuf sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/tokens.hpp"

namespace {

namespace lex = vintrel_facts::collectors::data_schema::lex;
namespace tokens = vintrel_facts::collectors::data_schema::tokens;
using lex::Syntax;

TEST(SchemaLex, StripsTheCommentsOfEachSyntax) {
  struct Case {
    const char* in;
    Syntax syntax;
    const char* out;
  };
  const Case cases[] = {
      {"'--x'", Syntax::Sql, "'--x'"},
      {"a -- x\nb", Syntax::Sql, "a \nb"},
      {"a/*x\ny*/b", Syntax::Sql, "a\n b"},
      {"a /* open\n", Syntax::Sql, "a \n "},
      {"'it''s -- no' -- yes", Syntax::Sql, "'it''s -- no' "},
      {"$$ -- kept ' $$ -- gone", Syntax::Sql, "$$ -- kept ' $$ "},
      {"$f$ $$ -- kept $$ $f$ -- gone\nx", Syntax::Sql, "$f$ $$ -- kept $$ $f$ \nx"},
      {"$1 -- gone", Syntax::Sql, "$1 "},
      {"a$b$ -- gone $b$", Syntax::Sql, "a$b$ "},
      {"$$ -- open", Syntax::Sql, "$$ -- open"},
      {"$$ // kept $$", Syntax::CLike, "$$ "},
      {"#[Attribute]\n# note\n$x = 1; // c", Syntax::Php, "#[Attribute]\n\n$x = 1; "},
      {"'a\\'#b' # c", Syntax::Php, "'a\\'#b' "},
      {"x = '/* no */' # c\ny", Syntax::Python, "x = '/* no */' \ny"},
      {"/* kept */", Syntax::Python, "/* kept */"},
      {"'#'", Syntax::Hcl, "'"},
      {"a = \"#x\" # c", Syntax::Hcl, "a = \"#x\" "},
      {"s = \"a\nb // c\"", Syntax::CLike, "s = \"a\nb "},
      {"s = `a\nb // c`", Syntax::CLike, "s = `a\nb // c`"},
      // Bytes that open a comment or a quote in another syntax only, read as text.
      {"a - b $c `d` // e", Syntax::Hcl, "a - b $c `d` "},
      {"a-b -- c\n'd\\'-- e'", Syntax::Sql, "a-b \n'd\\'"},
      {"\"a\\", Syntax::CLike, "\"a\\"},
      {"x = \"\xc3\xa9 # no\" # yes\ny", Syntax::Hcl, "x = \"\xc3\xa9 # no\" \ny"},
      // A heredoc's text is no comment, up to the line that holds its marker alone.
      {"a = <<EOF\n# kept \"\nEOF\n# gone", Syntax::Hcl, "a = <<EOF\n# kept \"\nEOF\n"},
      {"b = <<-EOT\n  // kept\n  EOT x\n  EOT\n// gone", Syntax::Hcl, "b = <<-EOT\n  // kept\n  EOT x\n  EOT\n"},
      {"'C:\\' -- gone", Syntax::Sql, "'C:\\' "},
  };
  // The input is printed on failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(lex::strip_comments(c.in, c.syntax), c.out) << c.in;
}

TEST(SchemaLex, BracketsSplitsAndSquashing) {
  // The text starts just after an opening bracket, so the search begins one level deep. The
  // bracket at index 3 closes the inner pair, and the one at index 5 ends the search.
  EXPECT_EQ(lex::matching_close("a(b)c)d", '(', ')', Syntax::Sql), 5u);
  EXPECT_EQ(lex::matching_close("a')'b)", '(', ')', Syntax::Sql), 5u);
  // Without a closing bracket the result is the length of the text, so a caller can cut there
  // without a special value.
  EXPECT_EQ(lex::matching_close("abc", '(', ')', Syntax::Sql), 3u);
  EXPECT_EQ(lex::matching_close("", '(', ')', Syntax::Sql), 0u);
  // Pieces are trimmed, and the empty one after the last comma is dropped. They are views, so the
  // source text must outlive them.
  EXPECT_EQ(lex::split_top_level("a, (b, c), 'd,e',", ',', Syntax::Sql),
            (std::vector<std::string_view>{"a", "(b, c)", "'d,e'"}));
  EXPECT_TRUE(lex::split_top_level("  \n ", ',', Syntax::Sql).empty());
  // Dollar-quoted bodies are one piece; a "$" inside a word or before a digit opens none.
  EXPECT_EQ(lex::split_top_level("a $$ b; c $$; $x$ d; ) $$ $x$; $1; e", ';', Syntax::Sql),
            (std::vector<std::string_view>{"a $$ b; c $$", "$x$ d; ) $$ $x$", "$1", "e"}));
  // The "$" in t$a$ follows a word character and opens no body, so the semicolon after it still
  // splits. The tag $_1$ does open one, because it begins with an underscore and not with a digit.
  EXPECT_EQ(lex::split_top_level("t$a$; b$; $_1$ x; $_1$", ';', Syntax::Sql),
            (std::vector<std::string_view>{"t$a$", "b$", "$_1$ x; $_1$"}));
  EXPECT_EQ(lex::split_top_level("$$ a; b", ';', Syntax::Sql), (std::vector<std::string_view>{"$$ a; b"}));
  // The bracket at index 2 lies inside the dollar body; the one at index 6 is the first that
  // counts.
  EXPECT_EQ(lex::matching_close("$$)$$ )", '(', ')', Syntax::Sql), 6u);
  // Comments hold no bracket and no separator.
  EXPECT_EQ(lex::matching_close("a -- )\n)", '(', ')', Syntax::Sql), 7u);
  // The apostrophe in the comment must not open a string, or the real bracket at index 11 would be
  // swallowed.
  EXPECT_EQ(lex::matching_close("a # it's (\n)", '(', ')', Syntax::Python), 11u);
  EXPECT_EQ(lex::split_top_level("a, # b, c\nd", ',', Syntax::Python),
            (std::vector<std::string_view>{"a", "# b, c\nd"}));
  // A stray closing bracket does not stop the splitting.
  EXPECT_EQ(lex::split_top_level("a), b", ',', Syntax::Sql), (std::vector<std::string_view>{"a)", "b"}));
  // The clip length is 200 characters.
  EXPECT_EQ(lex::squash_clip(std::string(300, 'x')), std::string(200, 'x'));
  // A no-break space counts as white space like tabs and line breaks, and both ends are trimmed.
  EXPECT_EQ(lex::squash_clip(" a\t\tb\n c\u00a0d "), "a b c d");
  // A null value leaves its key out of the step, so "table" does not appear below. The dump also
  // fixes the order of the keys, with op first.
  const auto step = lex::op_value("DropTable", {{"name", "users"}, {"table", nullptr}});
  EXPECT_EQ(step.dump(), R"({"op":"DropTable","name":"users"})");
}

TEST(SchemaLex, ConstantStringArguments) {
  struct Case {
    const char* in;
    bool python;
    std::optional<std::string> out;
  };
  // The flag chooses how pieces join: a plus sign or mere adjacency in Python, a dot otherwise. A
  // wrapper call such as op.f is opened when it is the whole argument, but text('a') + 'b' gives
  // nothing. The f and rb prefixes give nothing either, while r keeps its backslash. An escaped
  // line break comes out as a blank.
  const Case cases[] = {
      {"'users'", true, "users"},
      {"op.f('ix_a')", true, "ix_a"},
      {"sa.text(\"now()\")", true, "now()"},
      {"'a' + 'b'", true, "ab"},
      {"'a' 'b'", true, "ab"},
      {"f'x'", true, std::nullopt},
      {"r'\\d'", true, "\\d"},
      {"'a\\nb'", true, "a b"},
      {"text('a') + 'b'", true, std::nullopt},
      {"rb'x'", true, std::nullopt},
      {"name", true, std::nullopt},
      {"'a' +", true, std::nullopt},
      {"''", true, ""},
      {"'''tri'ple'''", true, "tri'ple"},
      {"'a' . 'b'", false, "ab"},
      {"'a' 'b'", false, std::nullopt},
      {"\"x\" y", false, std::nullopt},
  };
  // Comparing optionals keeps the empty string apart from no value: '' is a constant, a bare name
  // is not.
  for (const auto& c : cases) EXPECT_EQ(lex::read_arg(c.in, c.python), c.out) << c.in;
}

// Reads to the end of the tokens and copies their text into strings, so the result does not depend
// on src.
std::vector<std::string> texts(std::string_view src, bool c_style) {
  tokens::Lexer lx(src, c_style);
  std::vector<std::string> out;
  while (auto t = lx.next()) out.emplace_back(t->text);
  return out;
}

TEST(SchemaTokens, TokensOfBothStyles) {
  EXPECT_TRUE(texts("", false).empty());
  tokens::Lexer only(" # c\n\n", false);
  EXPECT_FALSE(only.next());
  EXPECT_EQ(only.line(), 3u);
  // A comma is skipped like a blank in the GraphQL style but is a token in the C style. The
  // comment signs differ as well: "#" opens a comment in the former, "//" in the latter.
  EXPECT_EQ(texts("a, b", false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts("a, b", true), (std::vector<std::string>{"a", ",", "b"}));
  EXPECT_EQ(texts("# x", true), (std::vector<std::string>{"#", "x"}));
  EXPECT_EQ(texts("// x", false), (std::vector<std::string>{"/", "/", "x"}));
  // A dot inside a number or a dotted name does not split it, three dots form one token, and the
  // minus stands apart from its number.
  EXPECT_EQ(texts("1.5 a.b.c ... -1 é2", false), (std::vector<std::string>{"1.5", "a.b.c", "...", "-", "1", "é2"}));
  EXPECT_EQ(texts("/* a */ x /*/ y */ z /* open", true), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(texts("'a' \"b\"", true), (std::vector<std::string>{"'a'", "\"b\""}));

  tokens::Lexer str("\"abc\nnext", false);
  // An unclosed quote ends at the line break, so one bad string does not hide the lines after it.
  EXPECT_EQ(str.next()->text, "\"abc");
  const auto next = str.next();
  EXPECT_EQ(next->text, "next");
  EXPECT_EQ(next->line, 2u);

  // An escaped triple quote does not end a block string, and an unclosed one runs to the end of
  // the text.
  EXPECT_EQ(texts(R"("""a \""" b""" c)", false), (std::vector<std::string>{R"("""a \""" b""")", "c"}));
  EXPECT_EQ(texts(R"("""open)", false), (std::vector<std::string>{R"("""open)"}));
  tokens::Lexer block("\"\"\"x\n\ny\"\"\" z", false);
  // A token carries the line where it starts, not where it ends: the block string has 1, and z,
  // after two line breaks inside it, has 3.
  EXPECT_EQ(block.next()->line, 1u);
  const auto z = block.next();
  EXPECT_EQ(z->text, "z");
  EXPECT_EQ(z->line, 3u);
  EXPECT_EQ(z->kind, tokens::TokenKind::Word);
}

}  // namespace

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/data_schema/graphql.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;

// Malformed input never fails a reader: every cut of the test inputs, with and without the
// rest, is read without a fault (a cut inside a character included).
TEST(SchemaReaders, EveryCutOfARealInputReads) {
  const std::string dir = std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/";
  // The sums use the readers' results; the checks at the end show that the inputs gave steps and
  // models at all.
  std::size_t steps = 0, models = 0;
  for (const char* name : {"pg_dump.sql", "sqlite_schema.sql", "sqlserver.sql", "migration_pg.sql", "schema.graphql",
                           "schema.printed.graphql"}) {
    // The added bytes are one whole two-byte character and the first two bytes of a three-byte
    // one, so the text itself ends inside a character.
    const std::string text = vintrel_test::read_file(dir + name) + "\xc3\xa9\xe2\x80";
    ASSERT_FALSE(text.empty()) << name;
    // Cuts are 5 bytes apart to limit the work. The first one gives an empty head and the whole
    // text as tail.
    for (std::size_t cut = 0; cut <= text.size(); cut += 5) {
      const std::string_view head = std::string_view(text).substr(0, cut);
      const std::string_view tail = std::string_view(text).substr(cut);
      steps += ds::sql::parse_script(head).size() + ds::sql::parse_script(tail).size();
      models += ds::graphql::read_graphql(head).size() + ds::graphql::read_graphql(tail).size();
      for (auto syntax :
           {lex::Syntax::Php, lex::Syntax::Python, lex::Syntax::Sql, lex::Syntax::CLike, lex::Syntax::Hcl}) {
        // Stripping must not lengthen the text: a block comment takes at least two characters and
        // leaves its line breaks and one blank.
        EXPECT_LE(lex::strip_comments(head, syntax).size(), head.size());
        steps += lex::split_top_level(tail, ',', syntax).size();
        // The bound includes the size itself, which means that no closing bracket was found.
        EXPECT_LE(lex::matching_close(tail, '(', ')', syntax), tail.size());
      }
      steps += lex::read_arg(tail, true).has_value() + lex::read_arg(head, false).has_value();
      // The prefix gives the reader an Up method to find, so the cut text is read as its
      // parameters and body and not turned away at once.
      if (auto m = ds::migrations::read_ef_core(std::string("void Up(") + std::string(tail))) steps += m->steps.size();
      for (char c : {'(', ')', '\'', '"', '[', '{'}) {
        // One more character leaves a bracket or quote open, or closes one too many, right at the
        // end of the text.
        std::string odd(head);
        odd += c;
        steps += ds::sql::parse_script(odd).size();
        models += ds::graphql::read_graphql(odd).size();
      }
    }
  }
  EXPECT_GT(steps, 0u);
  EXPECT_GT(models, 0u);
}

}  // namespace
