// Why no sandbox is here, as the commands say it: on a machine without bubblewrap, and on one
// whose kernel refuses user namespaces, the note of a provider run unconfined in facts.json and
// the scenario record (its code and its text) name the cause, and the view's blind spot built
// from the record names it in the words the view uses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agent/runview.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

// The machine a command is run on: as this one, but for what `alter` changes in the child before
// it starts the command (0 when it could; otherwise what could not be changed).
using Alteration = std::function<int()>;

// Hides bubblewrap at every place it is looked for, in a mount namespace of the child's own.
int without_bubblewrap() {
  if (::unshare(CLONE_NEWNS) != 0) return 1;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"}) {
    struct stat st {};
    if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && ::mount("/dev/null", p, nullptr, MS_BIND, nullptr) != 0) return 3;
  }
  return 0;
}

// Refuses the child and all it starts any new user namespace, as a kernel that has them turned
// off does (clone3, whose flags a filter cannot read, is said not to exist: callers fall back to
// clone).
int without_user_namespaces() {
#if defined(__x86_64__)
  sock_filter f[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 1;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return 2;
  return 0;
#else
  return 9;
#endif
}

struct Ran {
  int status = -1;  // the command's exit status; 100 + what `alter` returned when it failed
  std::string err;
};

// Runs `vintrel args` in `cwd` with the test's environment and `env`, on the machine `alter`
// makes, its input `input`.
Ran run_altered(const Alteration& alter, const std::vector<std::string>& args, const fs::path& cwd,
                const std::vector<std::string>& env, const std::string& input, const fs::path& scratch) {
  write_file(scratch / "in", input);
  std::vector<std::string> envs(env);
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> argv{const_cast<char*>(VINTREL_BINARY)}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path in = scratch / "in", err = scratch / "err", out = scratch / "out";
  const pid_t child = ::fork();
  if (child == 0) {
    const int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
              e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(120);
    if (const int why = alter()) ::_exit(100 + why);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  int status = 0;
  Ran r;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.err = read_file(err);
  return r;
}

// A repository whose configuration at base declares a metric provider and a scenario, neither
// declaring `sandbox: false`.
struct Machine {
  Machine() {
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ncollectors:\n  metric:\n    format: vintrel-metrics\n"
                                     "    command: [\"{tree}/tools/measure.sh\"]\n"
                                     "scenarios:\n  - id: hello\n    run: [echo, hello]\n");
    repo.write("tools/measure.sh", "#!/bin/sh\necho '{\"metrics\": []}'\n");
    repo.set_executable("tools/measure.sh", true);
    base = repo.commit("base");
    repo.write("a.txt", "a\n");
    repo.commit("head");
    repo.git({"worktree", "add", "-q", "--detach", (dir / "base").string(), base});
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "io");
    write_file(dir / "run/settings.json", R"({"allowUnconfinedScenarios": true})");
  }
  std::vector<std::string> env() const {
    return {"VINTREL_DATA_DIR=" + (dir / "data").string(), "HOME=" + dir.path().string(), "NO_COLOR=1"};
  }
  TempDir dir{"vintrel-no-sandbox-"};
  TempRepo repo;
  std::string base;
};

TEST(NoSandbox, TheFactsAndTheViewNameWhy) {
  struct Case {
    const char* machine;
    Alteration alter;
    const char* words;  // what the noted reasons say
    const char* code;   // the scenario record's cause
  };
  const Case cases[] = {
      {"no bubblewrap", without_bubblewrap, "bubblewrap absent", "bubblewrap-absent"},
      {"user namespaces refused", without_user_namespaces, "espaces de noms utilisateur désactivés",
       "user-namespaces-refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    Machine m;
    // facts: the provider runs unconfined, and its note says why.
    const Ran facts = run_altered(c.alter,
                                  {"facts", "--repo", m.repo.root().string(), "--base", m.base, "--run-dir",
                                   (m.dir / "run").string(), "--only", "metric"},
                                  m.repo.root(), m.env(), "", m.dir / "io");
    if (facts.status > 100 && facts.status < 120)
      GTEST_SKIP() << "cannot make that machine here (" << facts.status << ")";
    ASSERT_EQ(facts.status, 0) << facts.err;
    auto doc = vintrel_core::file::read_json(m.dir / "run/facts.json");
    ASSERT_TRUE(doc) << doc.error().one_line();
    std::string noted;
    for (const auto& f : (*doc)["facts"])
      if (f["kind"] == "unavailable" &&
          f["data"]["reason"].get<std::string>().find("ran hors sandbox") != std::string::npos)
        noted = f["data"]["reason"].get<std::string>();
    EXPECT_NE(noted.find(std::string("sandbox unavailable on this system (/usr/bin/sandbox-exec absent; ") + c.words),
              std::string::npos)
        << "the note does not name the cause: " << noted << "\n"
        << (*doc)["facts"].dump(2);

    // mcp: the scenario runs unconfined, its record names the cause, and so does the view.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"scenario","arguments":{"id":"hello"}}})"
        "\n";
    const Ran server = run_altered(c.alter,
                                   {"mcp", "--run", (m.dir / "run").string(), "--base", (m.dir / "base").string(),
                                    "--head", m.repo.root().string()},
                                   m.repo.root(), m.env(), input, m.dir / "io");
    EXPECT_EQ(server.status, 0) << server.err;
    auto record = vintrel_core::file::read_json(m.dir / "run/executions/X-1.json");
    ASSERT_TRUE(record) << server.err << read_file(m.dir / "io/out");
    EXPECT_EQ((*record)["sandbox"]["enabled"], false) << record->dump(2);
    EXPECT_EQ((*record)["sandbox"]["cause"], c.code) << record->dump(2);
    EXPECT_NE((*record)["sandbox"]["reason"].get<std::string>().find(c.words), std::string::npos) << record->dump(2);
    auto view = vintrel_agent::runview::base_document(m.dir / "run");
    ASSERT_TRUE(view) << view.error().message();
    const Value& spots = view.value().first["blindSpots"];
    ASSERT_TRUE(spots.is_array() && !spots.empty()) << view.value().first.dump(2);
    EXPECT_EQ(spots.back()["reason"], "X-1 : code de la MR exécuté hors sandbox (" + std::string(c.words) +
                                          "). Il a pu écrire hors du worktree et utiliser le réseau.");
  }
}

}  // namespace
