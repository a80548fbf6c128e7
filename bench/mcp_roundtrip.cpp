// Round trip of a cheap tool call (`refusals`) through a running `vintrel mcp`, against a bare
// JSON-RPC echo of this program's own (it reads a line, parses it, answers its id), both over
// the same pipes. Prints the median of 1,000 calls of each and their ratio.
//
// With --review it measures instead the read tools of the review server on a run folder of a
// large change: `diff` of one file and `facts` of one kind, each repeated, against
// `git diff <base> <head> -- <path>` run as many times (the floor), medians and ratios; the
// first call of each (which reads the run's files) is shown apart, with its ratio too. Then
// eight `validate` calls sent at once to a server that has assembled no view yet, against one
// such call alone: their time against `git diff <base> <head>` of the whole range, and the
// server's peak memory.
//
// Usage: vintrel_bench_mcp <path to vintrel> [calls]      (never run by the test command)
//        vintrel_bench_mcp <path to vintrel> --review <run dir> <repo> <base> <head> <path> [calls]
//        vintrel_bench_mcp --echo                          (the echo server it starts itself)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

int echo_server() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto msg = nlohmann::ordered_json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.contains("id")) continue;
    nlohmann::ordered_json answer = {
        {"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", nlohmann::ordered_json::object()}};
    std::cout << answer.dump() << '\n' << std::flush;
  }
  return 0;
}

struct Child {
  pid_t pid = -1;
  int to = -1;           // its standard input
  FILE* from = nullptr;  // its standard output
};

Child start(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(2);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  c.to = in[1];
  c.from = ::fdopen(out[0], "r");
  return c;
}

void send(const Child& c, const std::string& line) {
  std::string s = line + "\n";
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    const ssize_t n = ::write(c.to, p, left);
    if (n <= 0) std::exit(3);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string receive(const Child& c) {
  std::string line;
  int ch;
  while ((ch = std::fgetc(c.from)) != EOF && ch != '\n') line += static_cast<char>(ch);
  if (ch == EOF) std::exit(4);
  return line;
}

int stop(Child& c) {
  ::close(c.to);
  std::fclose(c.from);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Median of `calls` round trips of `request` (its id replaced by the call's number).
double median_us(Child& c, const std::string& method, const std::string& params, int calls) {
  std::vector<double> times;
  times.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const std::string req = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 10) + R"(,"method":")" + method +
                            R"(","params":)" + params + "}";
    const auto t0 = std::chrono::steady_clock::now();
    send(c, req);
    const std::string answer = receive(c);
    const auto t1 = std::chrono::steady_clock::now();
    if (answer.find("\"id\":" + std::to_string(i + 10) + ",") == std::string::npos) {
      std::cerr << "unexpected answer: " << answer << "\n";
      std::exit(5);
    }
    times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Microseconds of one round trip of `request`.
double once_us(Child& c, const std::string& method, const std::string& params) {
  const std::string req = R"({"jsonrpc":"2.0","id":2,"method":")" + method + R"(","params":)" + params + "}";
  const auto t0 = std::chrono::steady_clock::now();
  send(c, req);
  const std::string answer = receive(c);
  const auto t1 = std::chrono::steady_clock::now();
  if (answer.find("\"isError\":true") != std::string::npos) {
    std::cerr << "tool error: " << answer.substr(0, 400) << "\n";
    std::exit(6);
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Median microseconds of `runs` runs of a program, its output to the null device.
double program_us(const std::vector<std::string>& argv, const std::string& cwd, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::FILE* null = std::fopen("/dev/null", "w");
      ::dup2(::fileno(null), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << argv[0] << " failed\n";
      std::exit(7);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The peak resident memory of process `pid` so far, in MiB (VmHWM).
double peak_mib(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
  std::fclose(f);
  return kib / 1024;
}

Child start_review(const std::string& vintrel, const std::string& run, const std::string& repo) {
  Child server = start({vintrel, "mcp", "--run", run, "--base", repo, "--head", repo});
  send(
      server,
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  receive(server);
  send(server, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return server;
}

// `n` validate calls sent at once to a fresh server: milliseconds until the last answer, and
// the server's peak memory then.
std::pair<double, double> cold_validates(const std::string& vintrel, const std::string& run, const std::string& repo,
                                         int n) {
  Child server = start_review(vintrel, run, repo);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    send(server, R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + i) +
                     R"(,"method":"tools/call","params":{"name":"validate","arguments":{}}})");
  for (int i = 0; i < n; ++i) {
    const std::string answer = receive(server);
    if (answer.find("\"isError\":true") != std::string::npos) {
      std::cerr << "tool error: " << answer.substr(0, 400) << "\n";
      std::exit(6);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double peak = peak_mib(server.pid);
  stop(server);
  return {ms, peak};
}

int review(const std::string& vintrel, char** argv, int calls) {
  const std::string run = argv[0], repo = argv[1], base = argv[2], head = argv[3], path = argv[4];
  ::setenv("SPDLOG_LEVEL", "warn", 1);
  Child server = start_review(vintrel, run, repo);
  const std::string diff = R"({"name":"diff","arguments":{"path":")" + path + R"("}})";
  const std::string facts = R"({"name":"facts","arguments":{"kind":"coverage","limit":20}})";
  const double first_diff = once_us(server, "tools/call", diff);
  const double diff_us = median_us(server, "tools/call", diff, calls);
  const double first_facts = once_us(server, "tools/call", facts);
  const double facts_us = median_us(server, "tools/call", facts, calls);
  const double ping = median_us(server, "ping", "{}", calls);
  const int status = stop(server);
  const double git = program_us({"git", "diff", base, head, "--", path}, repo, calls);
  std::printf("review server on %s, file %s\n", run.c_str(), path.c_str());
  std::printf("  git diff base head -- <file> (floor): median %9.1f us over %d runs\n", git, calls);
  std::printf(
      "  diff of the file:   first %9.1f us, then median %9.1f us   diff / git = %.2f (goal: 1), first / git = %.2f\n",
      first_diff, diff_us, diff_us / git, first_diff / git);
  std::printf(
      "  facts of one kind:  first %9.1f us, then median %9.1f us   facts / git = %.2f (goal: 5), first / git = %.2f\n",
      first_facts, facts_us, facts_us / git, first_facts / git);
  std::printf("  ping:                                  median %9.1f us (server exit status %d)\n", ping, status);
  const double whole = program_us({"git", "diff", base, head}, repo, 3) / 1000;
  const auto [one_ms, one_peak] = cold_validates(vintrel, run, repo, 1);
  const auto [eight_ms, eight_peak] = cold_validates(vintrel, run, repo, 8);
  std::printf("  git diff base head (floor):            median %9.1f ms over 3 runs\n", whole);
  std::printf("  one cold validate:      %9.1f ms, server peak %8.1f MiB   validate / git = %.2f\n", one_ms, one_peak,
              one_ms / whole);
  std::printf("  eight cold validates:   %9.1f ms, server peak %8.1f MiB   eight / git = %.2f, peak / one's = %.2f\n",
              eight_ms, eight_peak, eight_ms / whole, eight_peak / one_peak);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--echo") return echo_server();
  if (argc >= 8 && std::string(argv[2]) == "--review")
    return review(argv[1], argv + 3, argc >= 9 ? std::atoi(argv[8]) : 30);
  if (argc < 2) {
    std::cerr << "usage: vintrel_bench_mcp <vintrel binary> [calls]\n";
    return 2;
  }
  const std::string vintrel = argv[1];
  const int calls = argc >= 3 ? std::atoi(argv[2]) : 1000;
  const auto dir = std::filesystem::temp_directory_path() / ("vintrel-bench-mcp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    FILE* f = std::fopen((dir / "refusals.jsonl").c_str(), "w");
    for (int i = 0; i < 30; ++i)
      std::fprintf(f, "{\"tool\":\"file\",\"input\":{\"path\":\"a%d\"},\"reason\":\"no\"}\n", i);
    std::fclose(f);
  }
  ::setenv("SPDLOG_LEVEL", "warn", 1);
  Child server = start({vintrel, "mcp", "--run", dir.string(), "--base", dir.string(), "--head", dir.string()});
  send(
      server,
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  receive(server);
  send(server, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  median_us(server, "tools/call", R"({"name":"refusals","arguments":{}})", 50);  // warm up
  const double mcp = median_us(server, "tools/call", R"({"name":"refusals","arguments":{}})", calls);
  // Where the time goes: the layer alone (ping, answered by the reader) and a call that reaches
  // the pool but reads no file (validate, whose work this build does not have).
  const double ping = median_us(server, "ping", "{}", calls);
  const double pooled = median_us(server, "tools/call", R"({"name":"validate","arguments":{}})", calls);
  const int status = stop(server);

  Child echo = start({std::filesystem::canonical("/proc/self/exe").string(), "--echo"});
  median_us(echo, "tools/call", R"({"name":"refusals","arguments":{}})", 50);
  const double bare = median_us(echo, "tools/call", R"({"name":"refusals","arguments":{}})", calls);
  stop(echo);
  std::filesystem::remove_all(dir);

  std::printf("refusals through vintrel mcp: median %.1f us over %d calls (server exit status %d)\n", mcp, calls,
              status);
  std::printf("  ping through vintrel mcp:    median %.1f us\n", ping);
  std::printf("  validate (pool, no file):   median %.1f us\n", pooled);
  std::printf("bare JSON-RPC echo:            median %.1f us over %d calls\n", bare, calls);
  std::printf("ratio: %.2f\n", mcp / bare);
  return status == 0 ? 0 : 1;
}
