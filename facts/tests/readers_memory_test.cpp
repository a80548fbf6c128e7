// Large JSON reports are walked one small value at a time: reading one takes a small multiple
// of its text, never the many-fold of a whole document tree. Measured in a child process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "facts/readers/cyclonedx.hpp"
#include "facts/readers/sarif.hpp"
#include "facts/readers/stryker.hpp"

namespace {

using namespace vintrel_facts::readers;

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long current_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `make` then `read` in a child; returns how far its peak memory rose above what it held
// before `read`, in KiB, and the text size in KiB, or -1 when the child failed. `make` reserves
// its text, so that building it leaves no higher peak behind.
std::pair<long, long> growth(const std::function<std::string()>& make,
                             const std::function<bool(const std::string&)>& read) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string text = make();
    const long before = current_kib();
    const bool ok = read(text);
    long out[2] = {ok ? peak_kib() - before : -1, static_cast<long>(text.size() / 1024)};
    (void)!::write(fds[1], out, sizeof out);
    _exit(0);
  }
  close(fds[1]);
  long out[2] = {-1, 0};
  (void)!::read(fds[0], out, sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {out[0], out[1]};
}

// About 50 MiB of reports made of many small values, as the tools write them.
constexpr int kItems = 20000;

std::string flow() {
  std::string s = R"("codeFlows":[{"threadFlows":[{"locations":[)";
  for (int k = 0; k < 12; ++k) {
    s +=
        std::string(k ? "," : "") +
        R"({"importance":"important","location":{"message":{"text":"step"},"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///w/src/x.c"},"region":{"endColumn":13,"endLine":3,"startColumn":7,"startLine":3}}}})";
  }
  return s + "]}]}]";
}

TEST(ReaderMemory, LargeJsonReportsStayNearTheirTextSize) {
#if defined(VINTREL_SANITIZED)
  GTEST_SKIP() << "the address sanitizer's own memory hides the readers' use";
#endif
  const std::string f = flow();
  struct Case {
    std::string name;
    std::function<std::string()> make;
    std::function<bool(const std::string&)> read;
  } table[] = {
      {"sarif",
       [&] {
         std::string s = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"t"}},"results":[)";
         s.reserve(static_cast<std::size_t>(kItems) * (f.size() + 400));
         for (int i = 0; i < kItems; ++i) {
           s +=
               std::string(i ? "," : "") + R"({"ruleId":"r","message":{"text":"m"},)" + f +
               R"(,"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/x.c"},"region":{"startLine":3}}}]})";
         }
         s += "]}]}";
         return s;
       },
       [](const std::string& t) { return sarif::parse_sarif(t, "/w", {}).ok(); }},
      {"stryker",
       [&] {
         std::string s = R"({"files":{"a.js":{"mutants":[)";
         s.reserve(static_cast<std::size_t>(kItems) * (f.size() + 400));
         for (int i = 0; i < kItems; ++i) {
           s += std::string(i ? "," : "") +
                R"({"id":"1","mutatorName":"M","status":"Killed","coveredBy":["1","2","3","4","5","6","7","8"],)" + f +
                R"(,"location":{"start":{"line":1,"column":1},"end":{"line":2,"column":1}}})";
         }
         s += "]}}}";
         return s;
       },
       [](const std::string& t) { return stryker::parse_mutation_report(t).ok(); }},
      {"cyclonedx",
       [&] {
         std::string s = R"({"bomFormat":"CycloneDX","components":[)";
         s.reserve(static_cast<std::size_t>(kItems) * (f.size() + 400));
         for (int i = 0; i < kItems; ++i) {
           s += std::string(i ? "," : "") + R"({"name":"p","version":"1","purl":"pkg:npm/p@1",)" + f + "}";
         }
         s += "]}";
         return s;
       },
       [](const std::string& t) { return cyclonedx::parse_cyclonedx(t).ok(); }},
  };
  for (const auto& c : table) {
    const auto [kib, text_kib] = growth(c.make, c.read);
    ASSERT_GE(kib, 0) << c.name << " did not read";
    EXPECT_GT(text_kib, 40 * 1024) << c.name;
    EXPECT_LT(kib, text_kib / 2) << c.name << ": grew by " << kib << " KiB over a text of " << text_kib << " KiB";
  }
}

}  // namespace
