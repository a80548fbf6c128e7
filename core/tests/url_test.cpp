// Remote addresses as people and forges write them, split into scheme, user information, host,
// port, path and the rest.
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace url = vintrel_core::url;

namespace {

struct Case {
  const char* address;
  url::Form form;
  const char* scheme;
  std::optional<std::string> user, password;
  const char* host;
  const char* port;
  const char* path;
  const char* rest;
};

std::string form_name(url::Form f) { return f == url::Form::Url ? "url" : f == url::Form::Scp ? "scp" : "local"; }

}  // namespace

TEST(UrlSplit, RealRemoteSpellings) {
  using url::Form;
  const auto none = std::nullopt;
  const Case cases[] = {
      {"https://alice:s3cret@gitlab.com/g/p.git", Form::Url, "https", "alice", "s3cret", "gitlab.com", "", "/g/p.git",
       ""},
      {"https://alice@github.com/o/r.git", Form::Url, "https", "alice", none, "github.com", "", "/o/r.git", ""},
      {"https://ghp_0123456789abcdef@github.com/o/r", Form::Url, "https", "ghp_0123456789abcdef", none, "github.com",
       "", "/o/r", ""},
      {"https://oauth2:@host/p", Form::Url, "https", "oauth2", "", "host", "", "/p", ""},
      // The user information runs to the last "@" of the authority; an "@" in the path is the path's.
      {"https://u:p@ss@host:8443/a@b", Form::Url, "https", "u", "p@ss", "host", "8443", "/a@b", ""},
      {"https://user%40corp:p%3Aw@host/p", Form::Url, "https", "user%40corp", "p%3Aw", "host", "", "/p", ""},
      {"ssh://git@host.example:22/x/y.git", Form::Url, "ssh", "git", none, "host.example", "22", "/x/y.git", ""},
      {"ssh://git@[2001:db8::1]:2222/o/r", Form::Url, "ssh", "git", none, "[2001:db8::1]", "2222", "/o/r", ""},
      {"https://[::1]/o/r", Form::Url, "https", none, none, "[::1]", "", "/o/r", ""},
      // The authority ends at "?" or "#" as well as at "/".
      {"https://host/p.git?private_token=t0k#frag", Form::Url, "https", none, none, "host", "", "/p.git",
       "?private_token=t0k#frag"},
      {"https://host?x=a@b", Form::Url, "https", none, none, "host", "", "", "?x=a@b"},
      {"https://host#a@b", Form::Url, "https", none, none, "host", "", "", "#a@b"},
      {"file:///srv/git/p.git", Form::Url, "file", none, none, "", "", "/srv/git/p.git", ""},
      {"git+ssh://me@h/p", Form::Url, "git+ssh", "me", none, "h", "", "/p", ""},
      {"git@github.com:o/r.git", Form::Scp, "", "git", none, "github.com", "", "o/r.git", ""},
      {"github.com:o/r.git", Form::Scp, "", none, none, "github.com", "", "o/r.git", ""},
      {"git@[::1]:o/r", Form::Scp, "", "git", none, "[::1]", "", "o/r", ""},
      // A password in the short form is still one.
      {"me:pw@host:o/r", Form::Scp, "", "me", "pw", "host", "", "o/r", ""},
      // No host and ":" after the "@": the "@" belongs to the path.
      {"host:dir/a@b", Form::Scp, "", none, none, "host", "", "dir/a@b", ""},
      {"host:a@b", Form::Scp, "", none, none, "host", "", "a@b", ""},
      {"/srv/git/p.git", Form::Local, "", none, none, "", "", "/srv/git/p.git", ""},
      {"../other:x@y", Form::Local, "", none, none, "", "", "../other:x@y", ""},
      {"/a:b@c", Form::Local, "", none, none, "", "", "/a:b@c", ""},
      {"dir/x@y:z", Form::Local, "", none, none, "", "", "dir/x@y:z", ""},
  };
  for (const auto& c : cases) {
    const auto p = url::split(c.address);
    SCOPED_TRACE(c.address);
    EXPECT_EQ(form_name(p.form), form_name(c.form));
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.user() ? std::optional<std::string>(*p.user()) : std::nullopt, c.user);
    EXPECT_EQ(p.password() ? std::optional<std::string>(*p.password()) : std::nullopt, c.password);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.rest, c.rest);
    // What follows the user information is the address's own tail, whole.
    EXPECT_TRUE(std::string_view(c.address).ends_with(p.after_userinfo)) << p.after_userinfo;
    if (!p.userinfo) {
      EXPECT_TRUE(p.form != url::Form::Url || p.after_userinfo.data() == c.address + p.scheme.size() + 3);
    }
  }
}
