// `vintrel mcp` end to end: log, folder checks and labels, server choice and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>

#include "cli/tests/change.hpp"
#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/redact.hpp"
#include "core/resources.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

using vintrel_test::TempDir;

struct Ran {
  std::string out, err;
  int status = -1;
};

const std::string kHandshake =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

// Runs the binary with `args`; `input` on standard input; the log settings fixed unless given.
Ran mcp(const std::vector<std::string>& args, const std::string& input = "", vintrel_core::exec::EnvPairs env = {}) {
  vintrel_core::exec::ExecOptions o;
  o.cwd = std::filesystem::current_path();
  o.stdin = input;
  o.env = {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", ""}, {"VINTREL_LOG", ""}};
  for (auto& p : env) o.env.push_back(std::move(p));
  std::vector<std::string> all = {"mcp"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = vintrel_core::exec::spawn_wait(VINTREL_BINARY, all, o);
  return {r.stdout, r.stderr, r.code.value_or(-1)};
}

std::string real(const std::filesystem::path& p) { return vintrel_core::platform::real_path_or_same(p).string(); }

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(McpCommand, EndOfInputBeforeTheHandshakeIsStatusOne) {
  TempDir dir;
  const auto run = dir / "runs/deep/R";
  auto r = mcp({"--run", run.string(), "--base", dir.path().string(), "--head", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_directory(run));
  EXPECT_TRUE(has(r.err, "INFO vintrel_agent::mcp: vintrel mcp server starting run=" + real(run) + "\n")) << r.err;
  const std::string tail = "Error: connection closed: initialize request\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

TEST(McpCommand, EndOfInputAfterTheHandshakeIsStatusZero) {
  TempDir dir;
  auto r = mcp({"--run", (dir / "R").string(), "--base", dir.path().string(), "--head", dir.path().string()},
               kHandshake + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "Error"));
  // Standard output holds the two answers and nothing else.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_EQ(r.out.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)", 0), 0u);
  EXPECT_TRUE(has(r.out, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"answer",)"));
}

// Starts the review server on the folder `dir` with `in` and `out` as its standard input and
// output (closed here in the child once given) and its standard error in `dir`/err, the log
// settings fixed; its files may not grow past `file_size` bytes when given (SIGXFSZ left to its
// default, as a shell's `ulimit -f` leaves it): its process id.
pid_t start_server(const TempDir& dir, int in, int out, const std::vector<int>& others = {},
                   std::optional<rlim_t> file_size = std::nullopt) {
  const std::vector<std::string> args = {
      VINTREL_BINARY,     "mcp", "--run", (dir / "R").string(), "--base", dir.path().string(), "--head",
      dir.path().string()};
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) ::_exit(120);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (int fd : others) ::close(fd);
  ::setenv("NO_COLOR", "1", 1);
  ::unsetenv("SPDLOG_LEVEL");
  ::unsetenv("VINTREL_LOG");
  if (file_size) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{*file_size, *file_size};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(122);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(VINTREL_BINARY, argv.data());
  ::_exit(121);
}

// Standard output on a full disk: every answer is lost, so the server ends with a non-zero
// status and says why, in its log and on standard error.
TEST(McpCommand, AnswersThatCannotBeWrittenEndTheServerWithItsReason) {
  TempDir dir;
  const std::string input = kHandshake + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n";
  vintrel_test::write_file(dir / "in", input);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const pid_t pid = start_server(dir, in, full);
  ::close(in);
  ::close(full);
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_LT(WEXITSTATUS(status), 120);
  const std::string err = vintrel_test::read_file(dir / "err");
  const std::string why = "cannot write to standard output: No space left on device";
  EXPECT_TRUE(has(err, "ERROR vintrel_agent::mcp::service: service ended reason=" + why + "\n")) << err;
  const std::string tail = "Error: " + why + "\n";
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

// A journal line that a file-size limit stops (as a full disk stops it) fails the call that
// wrote it, with an answer that names the journal; the journal is left as it was and the
// server goes on answering, where the limit's signal used to end it in mid-write, with no answer
// and a cut line at the journal's end.
TEST(McpCommand, AFileSizeLimitFailsTheCallNotTheServer) {
  TempDir dir;
  const auto run = dir / "R";
  std::filesystem::create_directories(run);
  vintrel_test::write_file(run / "view.json",
                           R"({"notes":[{"id":"R-2","claim":"Le jeton expire trop tôt.","severity":"high"}]})");
  // The question, then lines enough that the log and the answers stay far below the limit.
  std::string threads = R"({"type":"question","id":"Q-2","at":"2025-01-01T00:00:00.000Z","text":"Et R-2 ?"})"
                        "\n";
  while (threads.size() < 65536) threads += R"({"type":"note","text":")" + std::string(200, 'n') + "\"}\n";
  vintrel_test::write_file(run / "threads.jsonl", threads);
  const std::string input =
      kHandshake +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"answer","arguments":{"thread_id":"Q-2","lead":"Oui.","sources":["R-2"]}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"refusals","arguments":{}}})"
      "\n";
  vintrel_test::write_file(dir / "in", input);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = start_server(dir, in, out, {}, threads.size() + 16);
  ::close(in);
  ::close(out);
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string said = vintrel_test::read_file(dir / "out");
  const std::string err = vintrel_test::read_file(dir / "err");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\nanswers:\n"
                                 << said << "\nlog:\n"
                                 << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_TRUE(has(
      said,
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"threads.jsonl: File too large"}],"isError":true}})"))
      << "the answer that was not stored is not said to be: " << said;
  EXPECT_TRUE(has(said, R"({"jsonrpc":"2.0","id":3,"result":)")) << "the server went on: " << said;
  EXPECT_EQ(vintrel_test::read_file(run / "threads.jsonl"), threads) << "the journal holds a cut line";
}

// A client that leaves, closing the end of the pipe it read the answers from, ends the session
// as one that closes the server's input does: status 0, no error. Its next answer cannot be
// written (the pipe has no reader); the client then closes the input too, or keeps it open.
TEST(McpCommand, AClientThatLeavesEndsTheServerWithStatusZero) {
  struct Case {
    const char* what;
    bool close_input;
  };
  for (const Case& c : {Case{"left during a call, both ends closed", true},
                        Case{"closed its read end only, the input kept open", false}}) {
    TempDir dir;
    int to_server[2], from_server[2];
    ASSERT_EQ(::pipe(to_server), 0);
    ASSERT_EQ(::pipe(from_server), 0);
    const pid_t pid =
        start_server(dir, to_server[0], from_server[1], {to_server[0], to_server[1], from_server[0], from_server[1]});
    ASSERT_GE(pid, 0);
    ::close(to_server[0]);
    ::close(from_server[1]);
    // The server may be gone before the client's last request reaches it: that write fails
    // with EPIPE, never ends this process by SIGPIPE.
    auto send = [&](const std::string& text) {
      sigset_t pipe_signal, old;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
      ssize_t n;
      do n = ::write(to_server[1], text.data(), text.size());
      while (n < 0 && errno == EINTR);
      const int e = n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : EIO;
      // The signal the failed write raised is taken here, while it is blocked.
      const timespec now{};
      if (e == EPIPE)
        while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
      return e;
    };
    // The handshake, its answer read whole: the session is open.
    ASSERT_EQ(send(kHandshake), 0) << c.what;
    std::string answer;
    char ch = 0;
    while (::read(from_server[0], &ch, 1) == 1 && ch != '\n') answer += ch;
    ASSERT_TRUE(has(answer, R"("id":1,"result")")) << c.what << ": " << answer;
    // The client goes: nobody reads what the server writes from now on.
    ::close(from_server[0]);
    const int sent =
        send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"refusals","arguments":{}}})"
             "\n");
    EXPECT_TRUE(sent == 0 || sent == EPIPE) << c.what << ": " << std::strerror(sent);
    if (c.close_input) ::close(to_server[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!c.close_input) ::close(to_server[1]);
    const std::string err = vintrel_test::read_file(dir / "err");
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << ": a client that left is no failure\n" << err;
    EXPECT_FALSE(has(err, "Error")) << c.what << ": " << err;
    EXPECT_TRUE(has(err, "INFO vintrel_agent::mcp::service: service ended reason=output closed\n"))
        << c.what << ": " << err;
  }
}

TEST(McpCommand, FolderChecksNameTheFolder) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string missing = (dir / "nope").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line after "Error: "
  };
  for (const Case& c : std::vector<Case>{
           {{"--run", d + "/R", "--base", missing, "--head", d}, "base worktree: " + missing},
           {{"--run", d + "/R", "--base", d, "--head", missing}, "head worktree: " + missing},
           {{"--run", d + "/R", "--base", d, "--head", d, "--config", missing}, "configuration folder: " + missing},
           {{"--verify", "--run", d + "/R", "--base", d, "--head", d, "--config", missing},
            "configuration folder: " + missing},
           {{"--run", d + "/file/R", "--base", d, "--head", d}, "cannot create " + d + "/file/R"},
           {{"--setup", missing, "--repo", d}, "setup directory: " + missing},
           {{"--setup", d, "--repo", missing}, "copy of the project: " + missing},
       }) {
    vintrel_test::write_file(dir / "file", "x");
    auto r = mcp(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\n\nCaused by:\n", 0), 0u) << r.err;
    EXPECT_FALSE(has(r.err, "server starting")) << r.err;
  }
  // The run folder is created before the other folders are checked.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "R"));
}

// The review server's run folder is the reviewer's own: one at a link (another user's choice of
// where its executions go) is refused, naming it, before the server starts or writes there.
TEST(McpCommand, ARunFolderAtALinkIsRefused) {
  TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "R");
  auto r = mcp({"--run", d + "/R", "--base", d, "--head", d});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "run folder " + d + "/R refused: " + d + "/R is a symbolic link, not followed")) << r.err;
  EXPECT_FALSE(has(r.err, "server starting")) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(McpCommand, OptionsChooseTheServer) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string run = real(dir.path());
  const std::vector<std::string> common = {"--run", d, "--base", d, "--head", d};
  struct Case {
    std::vector<std::string> flags;
    std::string start;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "vintrel_agent::mcp: vintrel mcp server starting run=" + run},
           {{"--verify", "--discovery"}, "vintrel_agent::mcp::verify: vintrel verify mcp server starting run=" + run},
           {{"--discovery", "--tour"},
            "vintrel_agent::mcp::discovery: vintrel discovery mcp server starting run=" + run + " server=Organiser"},
           {{"--tour", "--compose"},
            "vintrel_agent::mcp::discovery: vintrel discovery mcp server starting run=" + run + " server=Tour"},
           {{"--compose"}, "vintrel_agent::mcp::compose: vintrel compose mcp server starting run=" + run},
       }) {
    auto args = common;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = mcp(args, kHandshake);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, c.start + "\n")) << r.err;
  }
  // The tour reads the base only: a head that does not exist is not looked at.
  auto tour = mcp({"--tour", "--run", d, "--base", d, "--head", d + "/missing"}, kHandshake);
  EXPECT_EQ(tour.status, 0) << tour.err;
  auto setup = mcp({"--setup", d, "--repo", d}, kHandshake);
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_TRUE(has(setup.err, "vintrel_agent::mcp::setup: vintrel setup mcp server starting dir=" + run + "\n"))
      << setup.err;
  EXPECT_FALSE(has(setup.err, "run="));
}

// The integers of `v` (at JSON pointer `at`) that a reader of JSON numbers as doubles does not
// read as written, each "{pointer}: {number}".
void inexact_numbers(const vintrel_core::json::Value& v, const std::string& at, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) inexact_numbers(it.value(), at + "/" + it.key(), out);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) inexact_numbers(v[i], at + "/" + std::to_string(i), out);
  } else if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    const auto d = static_cast<double>(u);
    if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != u) out.push_back(at + ": " + v.dump());
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    const auto d = static_cast<double>(i);
    if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != i) out.push_back(at + ": " + v.dump());
  }
}

// Every number of every published schema (the tools' input and output schemas of the six
// servers, the embedded schemas) is one that any JSON reader holds as written: a 64-bit bound of
// 2^64 - 1 is read as 2^64 by a reader of doubles, a bound above every value of its type.
TEST(McpCommand, EveryPublishedSchemaNumberIsReadAsWritten) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::vector<std::vector<std::string>> servers = {
      {"--run", d, "--base", d, "--head", d},
      {"--verify", "--run", d, "--base", d, "--head", d},
      {"--discovery", "--run", d, "--base", d, "--head", d},
      {"--tour", "--run", d, "--base", d, "--head", d},
      {"--compose", "--run", d, "--base", d, "--head", d},
      {"--setup", d, "--repo", d},
  };
  std::vector<std::string> inexact;
  std::size_t tools = 0;
  for (const auto& args : servers) {
    auto r = mcp(args, kHandshake + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto last = r.out.rfind('\n', r.out.size() - 2);
    auto answer = vintrel_core::json::parse(r.out.substr(last == std::string::npos ? 0 : last + 1));
    ASSERT_TRUE(answer) << r.out;
    const auto& listed = answer.value()["result"]["tools"];
    ASSERT_TRUE(listed.is_array() && !listed.empty()) << r.out;
    for (const auto& t : listed) {
      ++tools;
      inexact_numbers(t, args.front() + " " + t.value("name", ""), inexact);
    }
  }
  EXPECT_GT(tools, 30u);
  std::size_t embedded = 0;
  for (const auto& path : vintrel_core::resources::list("schemas/")) {
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) continue;
    auto schema = vintrel_core::json::parse(*vintrel_core::resources::find(path));
    ASSERT_TRUE(schema) << path;
    ++embedded;
    inexact_numbers(schema.value(), path, inexact);
  }
  EXPECT_GT(embedded, 10u);
  EXPECT_EQ(inexact, std::vector<std::string>{}) << "numbers that a reader of doubles rounds to another value";
}

// The structured result of the call with `id` among the answers of `out`; null when none.
vintrel_core::json::Value call_result(const std::string& out, int id) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto v = vintrel_core::json::parse(line);
    if (!v || !v.value().is_object() || v.value().value("id", -1) != id) continue;
    const auto result = v.value().find("result");
    if (result == v.value().end() || !result->is_object()) return {};
    return result->value("structuredContent", vintrel_core::json::Value());
  }
  return {};
}

std::string tool_call(int id, const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}\n";
}

// A retour keeps the key of the remark it cites. Once the view numbers its remarks again (the
// remark retained as R-1 is now R-10, and R-1 another one), review_get shows the retour citing
// the remark by its id of today: the one that shows the retour as its own.
TEST(McpCommand, ARetourCitesItsRemarkByTheIdItHasToday) {
  TempDir dir;
  const auto run = dir / "run";
  const std::string head = "0123456789abcdef0123456789abcdef01234567";
  vintrel_test::write_file(run / "run.json", R"({"head":")" + head + R"("})");
  auto view = [&](const std::string& notes) {
    vintrel_test::write_file(run / "view.json", R"({"run":{"head":")" + head + R"("},"notes":[)" + notes + "]}");
  };
  const std::string cache =
      R"("claim":"Le cache n'est jamais vidé.","severity":"medium","at":{"path":"src/cache.ts","line":4}})";
  const std::string token =
      R"("claim":"Le jeton expire trop tôt.","severity":"high","at":{"path":"src/auth.ts","line":12}})";
  const std::string size = R"("claim":"La fonction est longue.","severity":"low","at":{"path":"src/app.ts","line":3}})";
  view(R"({"id":"R-1",)" + cache + R"(,{"id":"R-2",)" + token);
  vintrel_test::write_file(run / "threads.jsonl",
                           R"({"type":"question","id":"Q-1","at":"2025-01-01T00:00:00.000Z","text":"Retiens R-1."})"
                           "\n");
  vintrel_test::write_file(run / "agent-turn.json", R"({"thread":"Q-1"})");
  std::filesystem::create_directories(dir / "base");
  std::filesystem::create_directories(dir / "head");
  const std::vector<std::string> args = {"--run",  run.string(),           "--base", (dir / "base").string(),
                                         "--head", (dir / "head").string()};
  auto retained =
      mcp(args, kHandshake + tool_call(2, "retain", R"({"thread_id":"Q-1","finding":"R-1","body":"À vider."})"));
  ASSERT_EQ(retained.status, 0) << retained.err;
  ASSERT_EQ(call_result(retained.out, 2).value("ok", false), true) << retained.out;

  view(R"({"id":"R-1",)" + size + R"(,{"id":"R-2",)" + token + R"(,{"id":"R-10",)" + cache);
  auto got = mcp(args, kHandshake + tool_call(2, "review_get", "{}"));
  ASSERT_EQ(got.status, 0) << got.err;
  const auto answer = call_result(got.out, 2);
  ASSERT_TRUE(answer.is_object()) << got.out;
  std::map<std::string, std::string> retour_of;  // remark → the retour it shows
  for (const auto& r : answer["remarks"])
    if (r.contains("retour")) retour_of[r["id"].get<std::string>()] = r["retour"].get<std::string>();
  EXPECT_EQ(retour_of, (std::map<std::string, std::string>{{"R-10", "D-1"}})) << got.out;
  ASSERT_EQ(answer["retours"].size(), 1u) << got.out;
  EXPECT_EQ(answer["retours"][0]["id"], "D-1");
  EXPECT_EQ(answer["retours"][0].value("cites", ""), "R-10")
      << "the retour must cite the remark that shows it, not the one numbered as it was: " << got.out;
}

// A run in `dir` whose open turn answers the question Q-1 (with empty base and head folders
// beside it), for the replies to the MR's discussions: the arguments of its server.
std::vector<std::string> reply_run(const TempDir& dir) {
  const auto run = dir / "run";
  const std::string head = "0123456789abcdef0123456789abcdef01234567";
  vintrel_test::write_file(run / "run.json", R"({"head":")" + head + R"("})");
  vintrel_test::write_file(run / "view.json", R"({"run":{"head":")" + head + R"("},"notes":[]})");
  vintrel_test::write_file(run / "threads.jsonl",
                           R"({"type":"question","id":"Q-1","at":"2025-01-01T00:00:00.000Z","text":"Réponds."})"
                           "\n");
  vintrel_test::write_file(run / "agent-turn.json", R"({"thread":"Q-1"})");
  std::filesystem::create_directories(dir / "base");
  std::filesystem::create_directories(dir / "head");
  return {"--run", run.string(), "--base", (dir / "base").string(), "--head", (dir / "head").string()};
}

// A reply is asked for while the app's cache of the MR's discussions is torn, broken or of an
// id the format does not take: the agent is told the cache cannot be read, never that the MR has
// no discussion; a cache that holds none says so. The reply drafted before stays as it was.
TEST(McpCommand, AReplyAgainstADiscussionsCacheThatCannotBeReadSaysWhy) {
  TempDir dir;
  const auto run = dir / "run";
  const auto args = reply_run(dir);
  const auto cache = [](const std::string& discussions) {
    return R"({"format":"vintrel-discussions/1","fetchedAt":"x","discussions":[)" + discussions + "]}";
  };
  const std::string one =
      cache(R"({"id":"abc","short":"T-1","resolved":false,"resolvable":true,"url":"u",)"
            R"("notes":[{"author":"s.aubry","initials":"SA","body":"Pourquoi ?","at":"x","isAuthor":false}]})");
  const std::string reply = R"({"thread_id":"Q-1","discussion":"T-1","body":"Parce que."})";
  vintrel_test::write_file(run / "discussions.json", one);
  auto first = mcp(args, kHandshake + tool_call(2, "draft_reply", reply));
  ASSERT_EQ(call_result(first.out, 2).value("ok", false), true) << first.out;

  const std::string unreadable = "the MR's discussions cannot be read (" + (run / "discussions.json").string();
  struct Case {
    const char* name;
    std::string file;
    std::string refusal;  // how the refusal starts
  };
  const Case cases[] = {
      {"torn while the app wrote it", one.substr(0, one.size() / 2), unreadable},
      {"an id that is a number", std::string(one).replace(one.find("\"abc\""), 5, "7"), unreadable},
      {"nested past the reader's depth",
       R"({"format":"vintrel-discussions/1","fetchedAt":"x","x":)" + std::string(100000, '[') +
           std::string(100000, ']') + R"(,"discussions":[]})",
       unreadable},
      {"no discussion at all", cache(""), "no discussion of the MR is known: there is nothing to reply to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vintrel_test::write_file(run / "discussions.json", c.file);
    auto got = mcp(args, kHandshake + tool_call(2, "draft_reply", reply) + tool_call(3, "review_get", "{}"));
    ASSERT_EQ(got.status, 0) << got.err;
    const auto refused = call_result(got.out, 2);
    EXPECT_EQ(refused.value("ok", true), false) << got.out;
    EXPECT_EQ(refused.value("error", std::string()).rfind(c.refusal, 0), 0u)
        << "a cache that cannot be read was told as an MR without discussions: " << refused.dump();
    const auto mine = call_result(got.out, 3);
    ASSERT_EQ(mine["retours"].size(), 1u) << got.out;
    EXPECT_EQ(mine["retours"][0].value("body", ""), "Parce que.") << "the reply drafted before is lost";
  }
}

// Two discussions of the forge under one T-n: a reply to it is refused, naming both, since it
// could land in the other one; one discussion listed twice (under two T-n, as a listing that
// moved while it was paged gives it) takes the reply, into that discussion.
TEST(McpCommand, AReplyToAShortIdOfTwoDiscussionsIsRefused) {
  TempDir dir;
  const auto run = dir / "run";
  const auto args = reply_run(dir);
  const auto discussion = [](const std::string& id, const std::string& short_id, const std::string& author) {
    return R"({"id":")" + id + R"(","short":")" + short_id + R"(","resolved":false,"resolvable":true,"url":"u",)" +
           R"("notes":[{"author":")" + author + R"(","initials":"X","body":"?","at":"x","isAuthor":false}]})";
  };
  vintrel_test::write_file(run / "discussions.json",
                           R"({"format":"vintrel-discussions/1","fetchedAt":"x","discussions":[)" +
                               discussion("abc", "T-1", "s.aubry") + "," + discussion("def", "T-1", "m.roux") + "," +
                               discussion("abc", "T-2", "s.aubry") + "]}");
  auto got =
      mcp(args, kHandshake +
                    tool_call(2, "draft_reply", R"({"thread_id":"Q-1","discussion":"T-1","body":"Pour m.roux."})") +
                    tool_call(3, "draft_reply", R"({"thread_id":"Q-1","discussion":"T-2","body":"Pour s.aubry."})"));
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(call_result(got.out, 2).value("error", std::string()),
            "T-1 names two discussions of the MR (abc and def): ask the reviewer to fetch the discussions again in "
            "the app")
      << "a reply to a T-n of two discussions went to the first: " << call_result(got.out, 2).dump();
  EXPECT_EQ(call_result(got.out, 3).value("ok", false), true) << got.out;
  const auto drafts = vintrel_test::read_file(run / "drafts.jsonl");
  EXPECT_EQ(drafts.find("Pour m.roux."), std::string::npos) << drafts;
  EXPECT_NE(drafts.find(R"("inReplyTo":"abc")"), std::string::npos) << drafts;
}

// UTF-16 text, little-endian with its mark, as an editor on Windows saves it: git calls it binary.
std::string utf16(const std::string& ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// Quotes are judged on the file they cite, or said unjudged. A file named with bytes that are no
// UTF-8 (the view spells it "caf\uFFFDe9.ts") is read under its own name, so a quote it does not
// hold is downgraded; a UTF-16 file, binary to git and to the file tool, is not judged by its
// text (its true quote stays as written) and neither is a secret-looking file: the section's
// writer is told each file left unchecked, and why.
TEST(McpCommand, QuotesAreJudgedOnTheFileTheyCiteOrSaidUnchecked) {
  vintrel_cli::testing::Change change;
  change.write({{"caf\xe9.ts", "export const cafe = 1;\n"},
                {"wide.ts", utf16("export const wide = 1;\n")},
                {".env", "TOKEN=old\n"}});
  change.commit_base();
  change.write({{"caf\xe9.ts", "export const cafe = 2;\n"},
                {"wide.ts", utf16("export const wide = 2;\n")},
                {".env", "TOKEN=new\n"}});
  change.commit_head();
  for (const std::vector<std::string>& step : {std::vector<std::string>{"facts"}, {"view", "skeleton"}}) {
    const auto r = change.run(step);
    ASSERT_EQ(r.status, 0) << step.front() << ": " << r.err;
  }
  const auto base = change.data / "base";
  change.repo.git({"worktree", "add", "-q", "--detach", base.string(), change.base});
  const std::string cafe =
      "caf\xef\xbf\xbd"
      "e9.ts";
  auto note = [](const std::string& id, const std::string& claim, const std::string& path) {
    return R"({"id":")" + id + R"(","claim":")" + claim +
           R"(","severity":"low","status":"proposed","prov":{"k":"ai","by":"agent"},"at":{"path":")" + path +
           R"(","line":1}})";
  };
  const std::string notes = "[" + note("R-1", "Le module appelle `ghostCall()` au chargement.", cafe) + "," +
                            note("R-2", "Le module exporte `export const wide = 2;` désormais.", "wide.ts") + "," +
                            note("R-3", "Le jeton devient `TOKEN=new;`.", ".env") + "]";
  auto r = mcp({"--run", change.run_dir().string(), "--base", base.string(), "--head", change.repo.root().string()},
               kHandshake + tool_call(2, "put_section", R"({"section":"notes","content":)" + notes + "}"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto put = call_result(r.out, 2);
  ASSERT_TRUE(put.is_object() && put.value("accepted", false)) << r.out;
  std::vector<std::string> quoted;
  for (const auto& w : put.value("warnings", vintrel_core::json::Value::array()))
    if (w.value("rule", "") == "QUOTE") quoted.push_back(w.value("message", ""));
  EXPECT_EQ(quoted,
            (std::vector<std::string>{
                "will be shown as downgraded: quoted code `ghostCall()` is not at this line: not found in " + cafe,
                "the code this section quotes from .env was not checked: this path is not read from the "
                "repository",
                "the code this section quotes from wide.ts was not checked: it is a binary file",
            }))
      << r.out;
  const auto view = vintrel_test::parse_json(vintrel_test::read_file(change.run_dir() / "view.json"));
  std::map<std::string, bool> downgraded;
  for (const auto& n : view["notes"]) downgraded[n["id"].get<std::string>()] = n["prov"].contains("downgraded");
  EXPECT_EQ(downgraded, (std::map<std::string, bool>{{"R-1", true}, {"R-2", false}, {"R-3", false}}))
      << view["notes"].dump();
}

TEST(McpCommand, LogDestinationColourAndFilter) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::vector<std::string> args = {"--run", d, "--base", d, "--head", d};
  const std::string start = "vintrel mcp server starting";
  struct Case {
    vintrel_core::exec::EnvPairs env;
    bool started;
    bool colour;
  };
  for (const Case& c : std::vector<Case>{
           {{{"NO_COLOR", "1"}}, true, false},
           {{{"NO_COLOR", ""}}, true, true},
           {{{"SPDLOG_LEVEL", "warn"}}, false, false},
           {{{"SPDLOG_LEVEL", "not a level"}}, true, false},
           {{{"SPDLOG_LEVEL", "debug"}}, true, false},
       }) {
    auto r = mcp(args, kHandshake, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(has(r.err, start), c.started) << c.env[0].first << "=" << c.env[0].second << "\n" << r.err;
    EXPECT_EQ(has(r.err, "\x1b["), c.colour) << c.env[0].first << "=" << c.env[0].second;
  }
  // A log file is appended to, never coloured; standard error then stays quiet.
  const auto file = dir / "vintrel.log";
  vintrel_test::write_file(file, "earlier\n");
  for (int i = 0; i < 2; ++i) {
    auto r = mcp(args, kHandshake, {{"VINTREL_LOG", file.string()}, {"NO_COLOR", ""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("earlier\n", 0), 0u);
  EXPECT_FALSE(has(text.str(), "\x1b["));
  std::size_t count = 0;
  for (std::size_t at = text.str().find(start); at != std::string::npos; at = text.str().find(start, at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  // The standard output carries the protocol's messages: a log there is refused, nothing written.
  for (const std::string out : {"/dev/stdout", "/proc/self/fd/1"}) {
    auto r = mcp(args, kHandshake, {{"VINTREL_LOG", out}});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.out, "") << out << ": the log went to the standard output";
    EXPECT_EQ(r.err, "Error: VINTREL_LOG: " + out +
                         ": it is the standard output, which carries the MCP messages, never the log\n")
        << out;
  }
  // A log file in a missing folder fails first, before any folder is checked.
  const std::string bad = d + "/no/such/dir/log";
  auto r = mcp({"--run", d, "--base", d + "/missing", "--head", d}, "", {{"VINTREL_LOG", bad}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: VINTREL_LOG: " + bad + "\n\nCaused by:\n", 0), 0u) << r.err;
}

// Whatever a tool answers from (here a file of the tree), no answer shows the forge token of the
// environment, in any spelling.
TEST(McpCommand, AnswersNeverShowAToken) {
  const std::string token = "ghp_S3cretT0kenAbCdEf0123456789xyzw";
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.txt", "token " + token + "\n"},
      {"url.txt", "https://h/?t=gh%70_S3cretT0kenAbCdEf0123456789xyzw\n"},
      {"json.txt", R"({"t": "gh\u0070_S3cretT0kenAbCdEf0123456789xyzw"})"
                   "\n"},
      {"basic.txt", "Authorization: Basic eC1hY2Nlc3MtdG9rZW46Z2hwX1MzY3JldFQwa2VuQWJDZEVmMDEyMzQ1Njc4OXh5enc=\n"},
  };
  std::string calls = kHandshake;
  int id = 10;
  for (const auto& [name, text] : files) {
    vintrel_test::write_file(dir / "tree" / name, text);
    calls += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
             R"(,"method":"tools/call","params":{"name":"file","arguments":{"side":"head","path":")" + name + "\"}}}\n";
  }
  const auto tree = (dir / "tree").string();
  auto r = mcp({"--run", (dir / "R").string(), "--base", tree, "--head", tree}, calls, {{"GH_TOKEN", token}});
  ASSERT_EQ(r.status, 0) << r.err;
  const vintrel_core::redact::Secrets secrets({token});
  std::istringstream lines(r.out);
  std::string line;
  int answered = 0;
  while (std::getline(lines, line)) {
    // The answers to the calls (ids 10 to 13), not the handshake's (id 1).
    if (!has(line, R"("id":1)") || has(line, R"("id":1,)")) continue;
    ++answered;
    EXPECT_TRUE(has(line, "***")) << line;
    EXPECT_FALSE(has(line, token)) << line;
    EXPECT_EQ(vintrel_core::redact::text(line, secrets), line) << "the token in another spelling: " << line;
  }
  EXPECT_EQ(answered, static_cast<int>(files.size())) << r.out;
}

}  // namespace
