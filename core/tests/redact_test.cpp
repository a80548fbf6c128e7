// Known secrets are replaced in every spelling a tool, a report or an address gives them: as
// written, JSON- or URL-escaped, split across lines, and base64-encoded at any alignment.
#include "core/redact.hpp"

#include <gtest/gtest.h>

namespace redact = vintrel_core::redact;
using vintrel_core::json::Value;

namespace {

const std::string kToken = "ghp_S3cretT0kenAbCdEf0123456789xyzw";
// A password whose base64 forms differ between the two alphabets.
const std::string kPassword = "pa~ss>w?rd~~0123456789>>";

}  // namespace

TEST(Redact, EverySpellingOfASecretBecomesStars) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  const Case cases[] = {
      {"every occurrence",
       "token glpat-abc123 refused; glpat-abc123 again",
       {"glpat-abc123"},
       "token *** refused; *** again"},
      {"longer secret first", "pass abcdef-long here", {"abcdef", "abcdef-long"}, "pass *** here"},
      {"empty and short values are no secrets", "a abc b", {"", "abc"}, "a abc b"},
      {"a secret inside its own replacement is not looped on", "x****y", {"****"}, "x***y"},
      {"no secret", "plain", {}, "plain"},
      // Escapes decoded.
      {"JSON escape",
       R"({"url":"https://x/gh\u0070_S3cretT0kenAbCdEf0123456789xyzw/y"})",
       {kToken},
       R"({"url":"https://x/***/y"})"},
      {"JSON escapes throughout", R"(\u0067\u0068\u0070\u005fS3cretT0kenAbCdEf0123456789xyz\u0077!)", {kToken}, "***!"},
      {"URL escapes", "https://h/?t=ghp%5FS3cretT0kenAbCdEf%30123456789xyzw&x=1", {kToken}, "https://h/?t=***&x=1"},
      {"escaped secret of an address", "user p%40ss-w0rd logged in", {"p@ss-w0rd"}, "user *** logged in"},
      // Line breaks split nothing.
      {"split across lines", "token ghp_S3cretT0ken\nAbCdEf0123456789xyzw end", {kToken}, "token *** end"},
      {"split across indented lines",
       "token ghp_S3cret\r\n    T0kenAbCdEf0123456789xyzw end",
       {kToken},
       "token *** end"},
      {"split by an escaped line break", R"(["ghp_S3cretT0ken\nAbCdEf0123456789xyzw"])", {kToken}, R"(["***"])"},
      // Base64 at the three alignments, inside a longer encoded text, in both alphabets.
      {"base64", "Z2hwX1MzY3JldFQwa2VuQWJDZEVmMDEyMzQ1Njc4OXh5enc=", {kToken}, "***c="},
      {"base64, one byte in", "YWdocF9TM2NyZXRUMGtlbkFiQ2RFZjAxMjM0NTY3ODl4eXp3", {kToken}, "YW***"},
      {"base64, two bytes in", "YWJnaHBfUzNjcmV0VDBrZW5BYkNkRWYwMTIzNDU2Nzg5eHl6dw==", {kToken}, "YWJ***w=="},
      {"basic authorization",
       "Authorization: Basic eC1hY2Nlc3MtdG9rZW46Z2hwX1MzY3JldFQwa2VuQWJDZEVmMDEyMzQ1Njc4OXh5enc=",
       {kToken},
       "Authorization: Basic eC1hY2Nlc3MtdG9rZW46***c="},
      {"base64 standard alphabet", "YXBhfnNzPnc/cmR+fjAxMjM0NTY3ODk+Pg==", {kPassword}, "YX***g=="},
      {"base64 URL alphabet", "YXBhfnNzPnc_cmR-fjAxMjM0NTY3ODk-Pg==", {kPassword}, "YX***g=="},
      {"base64 URL-escaped", "a=YXBhfnNzPnc%2FcmR%2BfjAxMjM0NTY3ODk%2BPg%3D%3D", {kPassword}, "a=YX***g%3D%3D"},
      {"base64 wrapped at 76 columns",
       "dXNlci1uYW1lLXRoYXQtaXMtbG9uZy1lbm91Z2gtZm9yLXdyYXBwaW5nLXRoZS1saW5lLWF0LXNl\n"
       "dmVudHktc2l4OmdocF9TM2NyZXRUMGtlbkFiQ2RFZjAxMjM0NTY3ODl4eXp3\n",
       {kToken},
       "dXNlci1uYW1lLXRoYXQtaXMtbG9uZy1lbm91Z2gtZm9yLXdyYXBwaW5nLXRoZS1saW5lLWF0LXNl\n"
       "dmVudHktc2l4Om***\n"},
      // What holds no secret is given back byte for byte, escapes and breaks included.
      {"escapes without a secret",
       "a%20b \\u0041 \\n line\r\n  next %zz \\q",
       {kToken},
       "a%20b \\u0041 \\n line\r\n  next %zz \\q"},
      {"part of a secret is no secret",
       "ghp_S3cretT0kenAbCdEf0123456789xyz",
       {kToken},
       "ghp_S3cretT0kenAbCdEf0123456789xyz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact::text(c.text, redact::Secrets(c.secrets)), c.want) << c.name;
  }
}

TEST(Redact, JsonStringsAndKeysKeepTheirOrder) {
  const redact::Secrets secrets({kToken});
  Value doc = Value::parse(R"({"z": 1, "at ghp_S3cretT0kenAbCdEf0123456789xyzw": ["keep",
      {"m": "failed with ghp_S3cretT0ken\n  AbCdEf0123456789xyzw"}], "a": "gh%70_S3cretT0kenAbCdEf0123456789xyzw"})");
  EXPECT_TRUE(redact::json(doc, secrets));
  EXPECT_EQ(doc.dump(), R"({"z":1,"at ***":["keep",{"m":"failed with ***"}],"a":"***"})");
  EXPECT_FALSE(redact::json(doc, secrets)) << "a redacted document holds nothing more to redact";
  Value none = Value::parse(R"({"a": ["b", {"c": "d"}]})");
  EXPECT_FALSE(redact::json(none, secrets));
  EXPECT_FALSE(redact::json(doc, redact::Secrets()));
}
