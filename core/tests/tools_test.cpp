#include "core/tools.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

using namespace vintrel_core::tools;
using vintrel_test::EnvVar;
using vintrel_test::ScriptMode;
namespace fs = std::filesystem;

namespace {

// Lookup compares resolved paths: the folder sits under the temporary folder's real path.
class ToolDir : public vintrel_test::TempDir {
 public:
  ToolDir() : vintrel_test::TempDir("vintrel-tools-test-", fs::canonical(fs::temp_directory_path())) {}
};

// The name must be one of the table's, because the row is dereferenced right after the check. The
// returned reference is to the table's own entry, not a copy.
const ToolSpec& row(std::string_view name) {
  const ToolSpec* t = find_tool(name);
  EXPECT_NE(t, nullptr) << name;
  return *t;
}

// An environment that sees nothing of this machine: only what a test puts in it.
ToolEnv empty_env(const ToolDir& t) {
  ToolEnv env;
  // Set to an empty text and not left unset, so the lookup has a search path that holds no folder.
  env.search_path = "";
  // Only a name at this point: the folder is not created here, and resolve_tool makes it when it
  // comes to run npx.
  env.npx_dir = t.path() / "npx-work";
  return env;
}

// A success turns into "ok: " and the path, so a test that expected a failure shows what was found
// and never asks a successful result for its error.
std::string error_of(const vintrel_core::error::Result<ResolvedTool, Unresolved>& r) {
  return r.ok() ? "ok: " + r->path.native() : r.error().message();
}

}  // namespace

TEST(Tools, TableOrderAndEnvNames) {
  std::vector<std::string> names, exes;
  for (const auto& t : tool_table()) {
    names.emplace_back(t.name);
    exes.emplace_back(t.exe);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ast-grep", "graphql-inspector", "dependency-cruiser", "semgrep",
                                             "oasdiff", "buf"}));
  // Same order as the names above, but the program can differ from the tool: dependency-cruiser is
  // run as depcruise. Errors about the lookup use the program's name, labels use the tool's.
  EXPECT_EQ(exes,
            (std::vector<std::string>{"ast-grep", "graphql-inspector", "depcruise", "semgrep", "oasdiff", "buf"}));
  EXPECT_EQ(row("dependency-cruiser").install, "npm install -g dependency-cruiser@18.9.0 typescript@5.9.3");
#if !defined(__APPLE__)
  // The install hints name commands of this platform: no package manager of another one.
  for (const auto& t : tool_table()) EXPECT_FALSE(t.install.starts_with("brew ")) << t.name << ": " << t.install;
  EXPECT_EQ(row("buf").install, "npm install -g @bufbuild/buf");
#endif

  struct Case {
    std::string name, var;
  };
  // Letters go to upper case, digits stay, and any other character here becomes one underscore.
  // The last case counts characters, not bytes: the accented letter (two bytes in UTF-8) and the
  // emoji (four) give two underscores in all, hence T__X.
  const Case cases[] = {{"ast-grep", "VINTREL_TOOL_AST_GREP"},
                        {"graphql-inspector", "VINTREL_TOOL_GRAPHQL_INSPECTOR"},
                        {"dependency-cruiser", "VINTREL_TOOL_DEPENDENCY_CRUISER"},
                        {"a.b9", "VINTREL_TOOL_A_B9"},
                        {"t\u00e9\U0001F600x", "VINTREL_TOOL_T__X"}};
  for (const auto& c : cases) EXPECT_EQ(env_name(c.name), c.var);
}

TEST(Tools, OverrideVariable) {
  ToolDir t;
  fs::path repo = t.path() / "repo";
  fs::create_directories(repo);
  auto env = empty_env(t);

  // An override that names no file ends the lookup with its own message. Falling through to the
  // empty search path would give "not found on PATH" instead.
  env.vars["VINTREL_TOOL_OASDIFF"] = (t.path() / "missing").native();
  EXPECT_EQ(error_of(resolve_tool(row("oasdiff"), repo, env)),
            "VINTREL_TOOL_OASDIFF=" + (t.path() / "missing").native() + " does not exist");

  // An empty override counts as none, so the lookup goes on to the search path.
  env.vars["VINTREL_TOOL_OASDIFF"] = "";
  EXPECT_EQ(error_of(resolve_tool(row("oasdiff"), repo, env)), "oasdiff not found on PATH");

  // The override may point anywhere, even into the repository.
  auto inside_repo = t.script("repo/bin/oasdiff");
  env.vars["VINTREL_TOOL_OASDIFF"] = inside_repo.native();
  auto r = resolve_tool(row("oasdiff"), repo, env);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->path, inside_repo);
  EXPECT_EQ(r->label, "oasdiff@unknown");
  EXPECT_EQ(r->source, ToolSource::Env);

  // The label comes from the table and not from the file: the same oasdiff script, now given for
  // ast-grep, is labelled with the version pinned for ast-grep. The table pins none for oasdiff,
  // which gave "unknown" above.
  env.vars["VINTREL_TOOL_AST_GREP"] = inside_repo.native();
  EXPECT_EQ(resolve_tool(row("ast-grep"), repo, env)->label, "ast-grep@0.51.3");
}

TEST(Tools, ToolFoldersThenSearchPath) {
  ToolDir t;
  fs::path repo = t.path() / "repo";
  fs::create_directories(repo);
  auto env = empty_env(t);
  env.tool_dirs = {t.path() / "tools"};
  t.script("tools/depcruise", "exit 0", ScriptMode::Plain);  // not executable: passed over
  auto on_bin = t.script("bin/depcruise");
  env.search_path = (t.path() / "bin").native();

  auto r = resolve_tool(row("dependency-cruiser"), repo, env);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->path, on_bin);
  // A copy found on the search path may be of any version, so the label says "path" in place of a
  // number.
  EXPECT_EQ(r->label, "dependency-cruiser@path");
  EXPECT_EQ(r->source, ToolSource::Path);

  // Written again, this time executable. The copy in bin is still there, so this shows that tool
  // folders come before the search path, and also that a find on the search path is not kept: the
  // same repository and environment now give another answer.
  auto installed = t.script("tools/depcruise");
  r = resolve_tool(row("dependency-cruiser"), repo, env);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, installed);
  EXPECT_EQ(r->label, "dependency-cruiser@18.9.0");
  EXPECT_EQ(r->source, ToolSource::Installed);
}

TEST(Tools, SearchPathNeverReachesIntoTheRepository) {
  ToolDir t;
  fs::path repo = t.path() / "repo";
  t.script("repo/bin/oasdiff");
  fs::create_symlink(repo / "bin", t.path() / "link-into-repo");
  t.script("repo/tools/oasdiff");
  auto good = t.script("good/oasdiff");
  auto env = empty_env(t);
  env.tool_dirs = {repo / "tools"};

  // Five ways into the repository: its real folder, a symbolic link to it, an empty entry (the
  // current folder by POSIX custom), a relative path, and a path through "..". The tool folder set
  // above lies in the repository too and is passed over as well.
  env.search_path = (repo / "bin").native() + ":" + (t.path() / "link-into-repo").native() +
                    "::repo/bin:" + (repo / "bin" / "..").native() + "/bin";
  EXPECT_EQ(error_of(resolve_tool(row("oasdiff"), repo, env)), "oasdiff not found on PATH");
  EXPECT_FALSE(on_path("oasdiff", repo, env));

  // The good folder comes last, so a refused entry must be skipped without ending the search.
  env.search_path = *env.search_path + ":" + (t.path() / "good").native();
  EXPECT_EQ(on_path("oasdiff", repo, env), good);

  // A relative entry is skipped even when it names a real folder from here.
  env.search_path = fs::relative(t.path() / "good", fs::current_path()).native();
  EXPECT_FALSE(on_path("oasdiff", repo, env));
}

// The search path a command of the change runs with keeps the machine's folders only, in order:
// the repository's (through a link or "..") and relative ones are left out.
TEST(Tools, TheSearchPathOfARunHoldsNoFolderOfTheRepository) {
  ToolDir t;
  const fs::path repo = t.path() / "repo";
  t.script("repo/bin/node");
  t.script("good/node");
  fs::create_symlink(repo / "bin", t.path() / "link-into-repo");
  const std::string list = (t.path() / "good").native() + ":" + (repo / "bin").native() + ":" +
                           (t.path() / "link-into-repo").native() +
                           "::node_modules/.bin:" + (repo / "bin" / "..").native() + "/bin:/usr/bin";
  // The empty entry must vanish as well: a leftover "::" would let a command started in the
  // repository pick up programs from its current folder.
  EXPECT_EQ(search_path_outside(list, repo), (t.path() / "good").native() + ":/usr/bin");
}

TEST(Tools, Inside) {
  ToolDir t;
  fs::create_directories(t.path() / "a" / "b");
  fs::create_directories(t.path() / "a" / "bc");
  fs::create_symlink(t.path() / "a" / "b", t.path() / "l");
  EXPECT_TRUE(inside(t.path() / "a" / "b", t.path() / "a" / "b"));
  // Neither x nor y exists, so the check has to work for paths that cannot be resolved to the end.
  EXPECT_TRUE(inside(t.path() / "a" / "b" / "x" / "y", t.path() / "a"));
  // Compared folder by folder, not as text: "a/bc" begins with the letters of "a/b" but is its
  // neighbour.
  EXPECT_FALSE(inside(t.path() / "a" / "bc", t.path() / "a" / "b"));
  EXPECT_TRUE(inside(t.path() / "l", t.path() / "a" / "b"));
  // The outer folder is resolved like the inner one, and its trailing slash must not count as one
  // more path part.
  EXPECT_TRUE(inside(t.path() / "a" / "b", t.path() / "l/"));
  EXPECT_FALSE(inside(t.path() / "a", t.path() / "a" / "b"));
}

TEST(Tools, NpxFallbackSwitches) {
  ToolDir t;
  fs::path repo = t.path() / "repo";
  fs::create_directories(repo);
  auto env = empty_env(t);

  // semgrep has no npx fallback, so the switch makes no difference to its message.
  env.allow_npx = true;
  EXPECT_EQ(error_of(resolve_tool(row("semgrep"), repo, env)), "semgrep not found on PATH");
  env.allow_npx = false;
  EXPECT_EQ(error_of(resolve_tool(row("semgrep"), repo, env)), "semgrep not found on PATH");
  EXPECT_EQ(error_of(resolve_tool(row("dependency-cruiser"), repo, env)),
            "depcruise not installed (npx fallback disabled)");

  env.allow_npx = true;
  // The value "1" switches npx off even though allow_npx is on. "true" below does not, so that
  // lookup goes on and fails only for want of an npx program.
  env.vars["VINTREL_NO_NPX"] = "1";
  EXPECT_EQ(error_of(resolve_tool(row("dependency-cruiser"), repo, env)),
            "depcruise not installed and npx disabled (VINTREL_NO_NPX=1)");
  env.vars["VINTREL_NO_NPX"] = "true";
  EXPECT_EQ(error_of(resolve_tool(row("dependency-cruiser"), repo, env)),
            "depcruise not installed and npx not on PATH");

  // An npx inside the repository is not taken either.
  t.script("repo/bin/npx", "exit 1");
  env.search_path = (repo / "bin").native();
  EXPECT_EQ(error_of(resolve_tool(row("dependency-cruiser"), repo, env)),
            "depcruise not installed and npx not on PATH");
}

// The failure names the missing tool beside its text; a tool that is there but cannot be used
// (an override naming no file, npx failing to provide it) is named missing by no one.
TEST(Tools, FailureCarriesTheMissingTool) {
  ToolDir t;
  fs::path repo = t.path() / "repo";
  fs::create_directories(repo);
  t.script("npx-bin/npx", "exit 1");
  struct Case {
    const char* what;
    const char* tool;
    std::map<std::string, std::string> vars;
    bool allow_npx;
    bool npx_on_path;
    const char* missing;  // null: no tool named missing
  };
  // The last two rows leave the pointer null: there the tool was pointed at or asked for from npx,
  // and installing it is not the plain answer. In the other rows nothing was found and no npx
  // could be run.
  const Case cases[] = {
      {"not on the search path", "semgrep", {}, false, false, "semgrep"},
      {"npm tool, npx off", "dependency-cruiser", {}, false, false, "dependency-cruiser"},
      {"npm tool, npx disabled", "graphql-inspector", {{"VINTREL_NO_NPX", "1"}}, true, false, "graphql-inspector"},
      {"npm tool, no npx", "ast-grep", {}, true, false, "ast-grep"},
      {"override naming no file", "oasdiff", {{"VINTREL_TOOL_OASDIFF", "/nonexistent/oasdiff"}}, false, false, nullptr},
      {"npx fails to provide it", "dependency-cruiser", {}, true, true, nullptr},
  };
  for (const auto& c : cases) {
    auto env = empty_env(t);
    env.vars = c.vars;
    env.allow_npx = c.allow_npx;
    if (c.npx_on_path) env.search_path = (t.path() / "npx-bin").native();
    const auto r = resolve_tool(row(c.tool), repo, env);
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.missing) {
      ASSERT_NE(r.error().missing, nullptr) << c.what << ": " << r.error().message();
      // Compares addresses, so the error must point at the table's own row and not at a copy of
      // it.
      EXPECT_EQ(r.error().missing, find_tool(c.missing)) << c.what << ": " << r.error().message();
    } else {
      // The streamed text is evaluated only when the check fails, that is when missing is not
      // null, so reading its name here is sound.
      EXPECT_EQ(r.error().missing, nullptr)
          << c.what << ": " << r.error().message() << " names " << r.error().missing->name;
    }
  }
}

TEST(Tools, DefaultEnvironmentHasNpxOff) {
  ToolEnv env;
  {
    EnvVar buf("VINTREL_TOOL_BUF", "/x/buf");
    EnvVar edge("VINTREL_", "edge");
    EnvVar other("NOT_VINTREL_X", "y");
    env = ToolEnv::default_env();
  }
  EXPECT_FALSE(env.allow_npx);
  EXPECT_EQ(env.vars.at("VINTREL_TOOL_BUF"), "/x/buf");
  // The bare prefix with nothing after it is taken too, while NOT_VINTREL_X is left out because
  // the prefix must stand at the start.
  EXPECT_EQ(env.vars.at("VINTREL_"), "edge");
  EXPECT_EQ(env.vars.count("NOT_VINTREL_X"), 0u);
  EXPECT_EQ(env.npx_dir.filename(), "vintrel-npx");
  // Beside the program, then the tools of the checkout it was built in (this build folder's).
  const fs::path self = fs::canonical("/proc/self/exe").parent_path();
  std::vector<fs::path> expected = {self / "tools"};
  for (auto& d : checkout_tool_dirs(self)) expected.push_back(d);
  // Guards the expectation itself: one folder beside the program and two from the checkout. If
  // checkout_tool_dirs found nothing, both lists would shrink alike and the comparison below would
  // still pass.
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(env.tool_dirs, expected);
}

// A fake npx stands in for the real one: it records how it was called and prints a search path.
TEST(Tools, NpxProvisioning) {
  ToolDir t;
  fs::path repo = t.path() / "repo-ok";
  fs::create_directories(repo);
  auto provided = t.script("provided/depcruise");
  t.script("fake/npx",
           "pwd > \"${0%/*}/called\"\n"
           "printf '%s\\n' \"$@\" >> \"${0%/*}/called\"\n"
           "echo \"PATH=$PATH\" >> \"${0%/*}/called\"\n"
           "printf 'relative:" +
               repo.native() + ":" + (t.path() / "provided").native() + "'");
  auto env = empty_env(t);
  env.allow_npx = true;
  env.search_path = (t.path() / "fake").native();

  auto r = resolve_tool(row("dependency-cruiser"), repo, env);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->path, provided);
  EXPECT_EQ(r->label, "dependency-cruiser@18.9.0");
  EXPECT_EQ(r->source, ToolSource::Npx);

  std::ifstream called(t.path() / "fake" / "called");
  std::string log(std::istreambuf_iterator<char>(called), {});
  // The log shows the work folder as current directory, one -p for each package, and a node
  // one-liner that prints PATH. npx puts the packages' program folders on the PATH of the command
  // it runs, so that output tells where depcruise lies.
  EXPECT_EQ(log, fs::canonical(env.npx_dir).native() +
                     "\n--yes\n-p\ndependency-cruiser@18.9.0\n-p\ntypescript@5.9.3\nnode\n-e\n"
                     "process.stdout.write(process.env.PATH ?? '')\nPATH=" +
                     *env.search_path + "\n");

  // The answer is kept: a second lookup does not run npx again.
  fs::remove(t.path() / "fake" / "called");
  auto again = resolve_tool(row("dependency-cruiser"), repo, env);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, provided);
  EXPECT_FALSE(fs::exists(t.path() / "fake" / "called"));
}

TEST(Tools, NpxProvisioningFailures) {
  ToolDir t;
  auto env = empty_env(t);
  env.allow_npx = true;
  env.search_path = (t.path() / "fake").native();
  // Each step takes a new repository, since an answer kept for an earlier one would hide the
  // changed script.
  auto make_repo = [&](const std::string& name) {
    fs::create_directories(t.path() / name);
    return t.path() / name;
  };

  // The reason is the last line of the error output that is not blank, without its carriage
  // return: the E404 line is passed over, and so is the empty line at the end.
  t.script("fake/npx", "echo 'npm ERR! code E404' >&2; printf 'npm ERR! 404 Not Found\\r\\n\\n' >&2; exit 1");
  EXPECT_EQ(error_of(resolve_tool(row("graphql-inspector"), make_repo("r1"), env)),
            "npx -p @graphql-inspector/cli@7.0.11 graphql@16 did not provide graphql-inspector: "
            "npm ERR! 404 Not Found");

  t.script("fake/npx", "exit 7");
  EXPECT_EQ(error_of(resolve_tool(row("graphql-inspector"), make_repo("r2"), env)),
            "npx -p @graphql-inspector/cli@7.0.11 graphql@16 did not provide graphql-inspector: exit 7");

  // A process killed by a signal has no exit code, which the message shows as "?".
  t.script("fake/npx", "kill -KILL $$");
  EXPECT_EQ(error_of(resolve_tool(row("graphql-inspector"), make_repo("r3"), env)),
            "npx -p @graphql-inspector/cli@7.0.11 graphql@16 did not provide graphql-inspector: exit ?");

  // npx succeeds here but its folders hold no ast-grep, so the message ends without a reason.
  t.script("fake/npx", "printf '/usr/bin:/bin'");
  EXPECT_EQ(error_of(resolve_tool(row("ast-grep"), make_repo("r4"), env)),
            "npx -p @ast-grep/cli@0.51.3 did not provide ast-grep");

  // Failures are kept too.
  t.script("fake/npx", "printf '" + (t.path() / "provided").native() + "'");
  t.script("provided/ast-grep");
  // npx would now provide the tool, yet r4 still gets its old failure, while r5 below is asked
  // afresh and succeeds.
  EXPECT_EQ(error_of(resolve_tool(row("ast-grep"), t.path() / "r4", env)),
            "npx -p @ast-grep/cli@0.51.3 did not provide ast-grep");
  EXPECT_TRUE(resolve_tool(row("ast-grep"), make_repo("r5"), env).ok());

  fs::path repo = make_repo("r6");
  env.npx_dir = repo / "work";
  EXPECT_EQ(error_of(resolve_tool(row("ast-grep"), repo, env)),
            "npx work dir " + (repo / "work").native() + " lies inside the reviewed repo");

  // A plain file stands where a parent folder is needed, so creating "sub" must fail. The end of
  // the message is the system's own text, so only its beginning is compared.
  std::ofstream(t.path() / "file") << "x";
  env.npx_dir = t.path() / "file" / "sub";
  auto e = error_of(resolve_tool(row("ast-grep"), make_repo("r7"), env));
  EXPECT_EQ(e.rfind("cannot create " + (t.path() / "file" / "sub").native() + ": ", 0), 0u) << e;
}

TEST(Tools, RunToolScrubsTheEnvironment) {
  ToolDir t;
  // grep -c prints 0 and exits with 1 when nothing matches; the semicolons keep that from becoming
  // the script's status, which is that of the last echo.
  auto fake = t.script("bin/oasdiff", "pwd; echo \"$1\"; env | grep -c '^VINTREL_SECRET=' ; echo \"home=$HOME\"");
  ResolvedTool tool{fake, "oasdiff@path", row("oasdiff"), ToolSource::Path};
  vintrel_core::exec::ExecResult r;
  {
    EnvVar secret("VINTREL_SECRET", "s3cr3t");
    r = run_tool(tool, {"breaking"}, t.path(), std::chrono::seconds(30), ToolEnv{});
  }
  ASSERT_TRUE(r.success()) << r.failure_reason("oasdiff");
  // The 0 shows that VINTREL_SECRET did not reach the tool, though it was set in this process
  // during the call. HOME is passed on, and counts as empty when unset.
  EXPECT_EQ(r.stdout, t.path().native() +
                          "\nbreaking\n0\nhome=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "\n");

  auto slow = t.script("bin/slow", "sleep 30");
  auto timed =
      run_tool({slow, "x", row("buf"), ToolSource::Path}, {}, t.path(), std::chrono::milliseconds(100), ToolEnv{});
  EXPECT_EQ(timed.error, "timed out after 100 ms");
}

TEST(Tools, MissingToolInMessages) {
  struct Case {
    std::string message;
    const char* tool;
  };
  // The program's name must stand at the start or after white space, a bracket or a backquote, so
  // "libbuf" does not name buf. A no-break space (U+00A0) and an em space (E2 80 83) count as
  // white space. C0 A0 would decode to 0x20, a space, but is not valid UTF-8. Where two tools are
  // named, the first in the text need not win: semgrep is returned over buf.
  const Case cases[] = {
      {"buf not found on PATH", "buf"},
      {"proto check: buf not installed", "buf"},
      {"libbuf not installed", nullptr},
      {"libbuf not installed; then buf not found on PATH", "buf"},
      {"collector failed (depcruise not installed (npx fallback disabled))", "dependency-cruiser"},
      {"run `semgrep not found on PATH`", "semgrep"},
      {"x\u00a0oasdiff not installed", "oasdiff"},
      {"x\u00e9oasdiff not installed", nullptr},
      // Ill-formed bytes are no white space, even those whose value is one as a code point.
      {"x\xA0oasdiff not installed", nullptr},
      {"x\xC0\xA0oasdiff not installed", nullptr},
      {"\xE2\x80\x83oasdiff not installed", "oasdiff"},
      {"buf not found on PATH; semgrep not installed", "semgrep"},
      {"buf is not installed", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const ToolSpec* t = missing_tool(c.message);
    if (!c.tool) {
      EXPECT_EQ(t, nullptr) << c.message;
    } else {
      ASSERT_NE(t, nullptr) << c.message;
      EXPECT_EQ(t->name, c.tool) << c.message;
    }
  }
}

// A build folder names its checkout in its CMakeCache.txt; an installed program's folder has none.
TEST(Tools, ABuildFolderFindsTheToolsOfItsCheckout) {
  struct Case {
    const char* name;
    std::optional<std::string> cache;
    std::vector<std::filesystem::path> dirs;
  };
  // CMake records the top source folder under CMAKE_HOME_DIRECTORY. The test creates no
  // /src/vintrel, so both folders come from the text of the cache. A relative value such as "src"
  // gives no folders.
  const std::vector<Case> cases = {
      {"a build folder",
       "# This is the CMakeCache file.\nCMAKE_BUILD_TYPE:STRING=Release\n"
       "CMAKE_HOME_DIRECTORY:INTERNAL=/src/vintrel\n",
       {"/src/vintrel/tools/node_modules/.bin", "/src/vintrel/tools/rules/node_modules/.bin"}},
      {"an installed program's folder", std::nullopt, {}},
      {"a cache naming no absolute folder", "CMAKE_HOME_DIRECTORY:INTERNAL=src\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the cache written for one cannot be read by the next.
    vintrel_test::TempDir build;
    if (c.cache) vintrel_test::write_file(build.path() / "CMakeCache.txt", *c.cache);
    EXPECT_EQ(checkout_tool_dirs(build.path()), c.dirs);
  }
}
