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
      // A character beyond the first plane is escaped as two halves (as JSON writers that keep
      // to ASCII write it): the pair stands for the one character.
      {"JSON escape of a surrogate pair",
       R"({"password":"k\uD83D\uDD11y-0123456789"})",
       {"k\xF0\x9F\x94\x91y-0123456789"},
       R"({"password":"***"})"},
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

// What a text shows to be a secret by its shape is masked though nobody named it: the
// credentials of an address, the forges' tokens, a bearer credential. What only looks near one
// (an account name, a commit id, a short word after a prefix) is left as written.
TEST(Redact, SecretsShownByTheirShapeBecomeStars) {
  const std::string classic = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
  const std::string fine = "github_pat_11ABCDEFG0abcdefghijkl_" + std::string(59, 'Q');
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  const std::pair<std::string, std::string> cases[] = {
      {"GET https://x-access-token:" + classic + "@github.com/o/r: 401",
       "GET https://x-access-token:***@github.com/o/r: 401"},
      {"clone https://deploy:s3cr%40t@git.example.com:8443/g/p failed",
       "clone https://deploy:***@git.example.com:8443/g/p failed"},
      {"remote https://" + classic + "@github.com/o/r", "remote https://***@github.com/o/r"},
      {"remote https://" + commit + "@github.com/o/r", "remote https://***@github.com/o/r"},
      {"postgres://app:hunter2@db:5432/x?sslmode=require", "postgres://app:***@db:5432/x?sslmode=require"},
      {R"({"url":"https:\/\/u:pw-1234@h.example\/p"})", R"({"url":"https:\/\/u:***@h.example\/p"})"},
      {"token " + classic + ", again " + classic, "token ***, again ***"},
      {"header Authorization: Bearer " + fine, "header Authorization: Bearer ***"},
      {"the CI token glpat-Zx9Yw8Vu7Ts6Rq5Po4Nm was refused", "the CI token *** was refused"},
      {"bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nature_x== end", "bearer *** end"},
      {"quoted \"glpat-Zx9Yw8Vu7Ts6Rq5Po4Nm\" here", "quoted \"***\" here"},
      // Left as written.
      {"https://alice@github.com/alice/r.git and git@github.com:o/r.git",
       "https://alice@github.com/alice/r.git and git@github.com:o/r.git"},
      {"https://host/p?u=a:b@c", "https://host/p?u=a:b@c"},
      {"commit " + commit + " by ghp_short", "commit " + commit + " by ghp_short"},
      {"the glpat-prefix and Bearer token", "the glpat-prefix and Bearer token"},
      {"my" + classic, "my" + classic},
      {"https://x-access-token:***@github.com", "https://x-access-token:***@github.com"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(redact::text(text, redact::Secrets()), want) << text;
  Value doc = Value::parse(R"({"error": "GET https://x-access-token:)" + classic + R"(@github.com"})");
  EXPECT_TRUE(redact::json(doc, redact::Secrets()));
  EXPECT_EQ(doc.dump(), R"({"error":"GET https://x-access-token:***@github.com"})");
  EXPECT_FALSE(redact::json(doc, redact::Secrets())) << "a masked address holds nothing more to mask";
  EXPECT_TRUE(redact::shows_shaped("a " + classic));
  EXPECT_FALSE(redact::shows_shaped("https://github.com/o/r"));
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

TEST(UrlCredentials, PasswordOrTokenUser) {
  struct Case {
    const char* url;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"https://oauth2:glpat-AbCdEf123@gitlab.com/g/p.git", {"glpat-AbCdEf123"}},
      // A tool may print the address decoded ("p@ss"): both forms are secret.
      {"https://user:p%40ss@host.example:8443/g/p", {"p%40ss", "p@ss"}},
      {"https://glpat-Ab%2DCd9@gitlab.com/g/p", {"glpat-Ab%2DCd9", "glpat-Ab-Cd9"}},
      {"https://user:100%25@host/p", {"100%25", "100%"}},
      {"https://ghp_0123456789abcdefABCDEF@github.com/o/r.git", {"ghp_0123456789abcdefABCDEF"}},
      {"https://x-access-token:ghs_tok3n@github.com/o/r", {"ghs_tok3n"}},
      // An account name alone is no secret: replacing it would garble every address of the project.
      {"https://alice@github.com/alice/r.git", {}},
      {"ssh://git@gitlab.com/g/p.git", {}},
      {"git@github.com:o/r.git", {}},
      // The short form carries credentials the same way.
      {"me:s3cret@host:o/r", {"s3cret"}},
      {"ghp_0123456789abcdefABCDEF@github.com:o/r", {"ghp_0123456789abcdefABCDEF"}},
      {"ssh://git@[2001:db8::1]:22/o/r", {}},
      {"https://user:pw@[::1]:8443/o/r?x=1#f", {"pw"}},
      // An "@" after the authority is no user information.
      {"https://host/p?u=a:b@c", {}},
      {"https://host#a:b@c", {}},
      {"https://github.com/o/r@v1", {}},
      {"/srv/git/p.git", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::url_credentials(c.url), c.want) << c.url;
}
