// The entry point's endings: the failure lines, their streams and the exit statuses, with fake
// handlers in place of the real ones.
#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include "core/version.hpp"

namespace {

using namespace vintrel_cli;
using vintrel_core::error::Failure;

// Calls the command-line entry point with word lists, fake handlers and string streams, and checks
// the status and the exact text on each stream. Failures are built from the innermost cause
// outwards, so the last layer given is the headline. Two forms of failure recur through the tests:
// `facts`, `rules` and `open` end with status 2 and a single line, the other commands with status
// 1 and a report that lists causes. The later tests cover exceptions, parser endings, a lost
// output stream and the escaping of what handlers print on the process's own streams.
Failure chain(std::vector<std::string> layers) {
  Failure f(layers[0]);
  for (std::size_t i = 1; i < layers.size(); ++i) f = std::move(f).context(layers[i]);
  return f;
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran run_with(const Handlers& h, const std::vector<std::string>& words) {
  std::ostringstream out, err;
  int status = run(words, h, out, err);
  return {status, out.str(), err.str()};
}

// Each handler holds its own copy of the failure, so the set stays valid after `f` is gone, and
// returns a fresh copy on each call, so one set can serve many runs.
Handlers failing(const Failure& f) {
  Handlers h;
  h.facts = [f](Facts) -> Result<void> { return f; };
  h.mcp = [f](Mcp) -> Result<void> { return f; };
  h.view = [f](ViewCommand) -> Result<Ending> { return f; };
  h.discovery = [f](DiscoveryCommand) -> Result<Ending> { return f; };
  h.contract = [f](ContractArgs) -> Result<void> { return f; };
  h.rules_verify = [f](rules::Verify) -> Result<Ending> { return f; };
  h.rules_draft = [f](rules::Draft) -> Result<void> { return f; };
  h.open = [f](OpenArgs) -> Result<void> { return f; };
  return h;
}

TEST(Dispatch, FailureLinesPerCommand) {
  const Failure three = chain({"c", "b", "a", "top"});
  const Handlers h = failing(three);
  // Several causes are numbered from 0, outermost first: the chain c, b, a, top reads top, then a,
  // b, c.
  const std::string report = "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  // The same failure for every command, so the rows differ only by the form and the status that
  // belong to the command.
  const Case cases[] = {
      {{"facts"}, 2, "vintrel facts: top: a: b: c\n"},
      {{"mcp", "--setup", "S", "--repo", "P"}, 1, report},
      {{"view", "validate", "f"}, 1, report},
      {{"view", "build", "--run-dir", "R"}, 1, report},
      {{"discovery", "build", "--view", "v"}, 1, report},
      {{"contract"}, 1, report},
      {{"rules", "verify"}, 2, "vintrel rules verify: top: a: b: c\n"},
      {{"rules", "draft", "--run-dir", "R"}, 2, "vintrel rules draft: top: a: b: c\n"},
      {{"open", "185"}, 2, "vintrel open: top: a: b: c\n"},
  };
  for (const auto& c : cases) {
    auto r = run_with(h, c.words);
    EXPECT_EQ(r.status, c.status) << c.words[0];
    EXPECT_EQ(r.err, c.err) << c.words[0];
    EXPECT_EQ(r.out, "") << c.words[0];
  }
}

// A failure whose message quotes a name holding a newline: the failure line stays one line, a
// cause of several lines goes on indented.
TEST(Dispatch, AFailureLineCannotBeginAnother) {
  const Handlers h = failing(chain({"cause\nline two", "no x\nError: forged"}));
  auto r = run_with(h, {"view", "validate", "f"});
  EXPECT_EQ(r.status, 1);
  // The headline has its newline escaped, since a raw one would let `Error: forged` start a line
  // of its own. The cause may keep its newline because each of its lines is indented.
  EXPECT_EQ(r.err, "Error: no x\\x0aError: forged\n\nCaused by:\n    cause\n    line two\n");
  r = run_with(h, {"facts"});
  EXPECT_EQ(r.status, 2);
  // The one-line form has no indented part, so the newline of the cause is escaped as well.
  EXPECT_EQ(r.err, "vintrel facts: no x\\x0aError: forged: cause\\x0aline two\n");
}

TEST(Dispatch, ReportRenderings) {
  struct Case {
    Failure failure;
    std::string err;
  };
  // A single cause carries no number, unlike the chain of three above, and without causes the
  // `Caused by` part is left out.
  const Case cases[] = {
      {Failure("no causes"), "Error: no causes\n"},
      {chain({"No such file or directory (os error 2)", "base worktree: /nope"}),
       "Error: base worktree: /nope\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {chain({"first\nsecond", "top"}), "Error: top\n\nCaused by:\n    first\n    second\n"},
  };
  for (const auto& c : cases) {
    auto r = run_with(failing(c.failure), {"contract"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // With no cause, the one-line form ends after the message, without a dangling colon.
  auto r = run_with(failing(Failure("alone")), {"open", "x"});
  EXPECT_EQ(r.err, "vintrel open: alone\n");
}

TEST(Dispatch, HandlersMayAskForStatusOneWithoutALine) {
  Handlers h;
  h.view = [](ViewCommand) -> Result<Ending> { return Ending::StatusOne; };
  h.discovery = [](DiscoveryCommand) -> Result<Ending> { return Ending::StatusOne; };
  // `rules verify` ends with 2 when it fails, but a handler asking for StatusOne gets 1 and no
  // message, so the two outcomes stay distinct for the caller.
  h.rules_verify = [](rules::Verify) -> Result<Ending> { return Ending::StatusOne; };
  for (auto words : std::vector<std::vector<std::string>>{
           {"view", "validate", "f"}, {"discovery", "validate", "--view", "v", "f"}, {"rules", "verify"}}) {
    auto r = run_with(h, words);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_EQ(r.err, "") << words[0];
  }
  h.view = [](ViewCommand) -> Result<Ending> { return Ending::Success; };
  EXPECT_EQ(run_with(h, {"view", "build", "--run-dir", "R"}).status, 0);
}

TEST(Dispatch, HandlersReceiveTheirRecords) {
  Handlers h;
  // Both handlers write here by reference and replace the whole value, so each check below sees
  // only the run just before it.
  std::vector<std::string> seen;
  h.facts = [&](Facts f) -> Result<void> {
    seen = f.only;
    return {};
  };
  h.rules_draft = [&](rules::Draft d) -> Result<void> {
    seen = {d.run_dir.string()};
    return {};
  };
  // Commas split one value and repeated flags add to the list, in the order given: `a,b` then `c`
  // becomes a, b, c.
  EXPECT_EQ(run_with(h, {"facts", "--only", "a,b", "--only", "c"}).status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(run_with(h, {"rules", "draft", "--run-dir", "R"}).status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"R"}));
}

// An exception escaping a handler ends like any failure of its command, never as a crash.
TEST(Dispatch, ExceptionsOfHandlersBecomeFailures) {
  Handlers h;
  h.facts = [](Facts) -> Result<void> { throw std::runtime_error("disk on fire"); };
  // Not derived from std::exception, so it carries no text to quote and must end in the `unknown
  // exception` wording.
  h.contract = [](ContractArgs) -> Result<void> { throw 42; };
  // This one does derive from std::exception, but it is expected to have its own message and not
  // the `internal error` prefix.
  h.view = [](ViewCommand) -> Result<Ending> { throw std::bad_alloc(); };
  auto r = run_with(h, {"facts"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vintrel facts: internal error: disk on fire\n");
  r = run_with(h, {"contract"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: internal error: unknown exception\n");
  // An allocation refused is told as such.
  r = run_with(h, {"view", "build", "--run-dir", "R"});
  EXPECT_EQ(r.status, 1);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left free.
  EXPECT_EQ(r.err.rfind("Error: out of memory: the system refused more", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

// A path the system refuses is named with the system's reason, as the user's input.
TEST(Dispatch, AFilesystemErrorOfAHandlerNamesItsPath) {
  Handlers h;
  // No file of that name is touched: the name is only carried by the exception thrown below.
  const std::string long_name(4200, 'a');
  h.view = [&](ViewCommand) -> Result<Ending> {
    throw std::filesystem::filesystem_error("status", long_name, std::make_error_code(std::errc::filename_too_long));
  };
  const auto r = run_with(h, {"view", "build", "--run-dir", "R"});
  EXPECT_EQ(r.status, 1);
  // The line is made of the path and the text of the error code alone; neither `internal error`
  // nor the operation name `status` appears.
  EXPECT_EQ(r.err, "Error: " + long_name + ": File name too long\n");
}

TEST(Dispatch, VersionLineAndParserEndings) {
  // Every handler fails, so if one were called by mistake its failure would show up in the status
  // or the error text below.
  Handlers none = failing(Failure("must not run"));
  auto r = run_with(none, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vintrel " VINTREL_VERSION_TEXT "\n");
  EXPECT_EQ(r.err, "");
  // A flag given twice is refused by the parser, with status 2 and the message on the error
  // stream.
  r = run_with(none, {"facts", "--json", "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("error: "), std::string::npos);
  // Asking for help is a success, and wins before the handler of `facts` is reached.
  r = run_with(none, {"facts", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Dispatch, LostOutputFailsASuccessfulCommand) {
  Handlers h;
  // Writes nothing, yet its command must fail below: the state of the output stream decides, not
  // whether the handler printed.
  h.facts = [](Facts) -> Result<void> { return {}; };
  h.view = [](ViewCommand) -> Result<Ending> { return Ending::Success; };
  h.rules_verify = [](rules::Verify) -> Result<Ending> { return Ending::StatusOne; };
  h.open = [](OpenArgs) -> Result<void> { return {}; };
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const std::string lost = "cannot write to standard output: Input/output error\n";
  // The lost output is told in the form of the command concerned: status 2 and one line for
  // `facts` and `open`, status 1 and `Error:` for the others and for a call without a command.
  const Case cases[] = {
      {{}, 1, "Error: " + lost},
      {{"--help"}, 1, "Error: " + lost},
      {{"facts"}, 2, "vintrel facts: " + lost},
      {{"open", "--dry-run", "R"}, 2, "vintrel open: " + lost},
      {{"view", "validate", "f"}, 1, "Error: " + lost},
      // A command that already ends in failure keeps its ending.
      {{"rules", "verify"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as after a write that failed
    EXPECT_EQ(run(c.words, h, out, err), c.status) << c.words.size();
    EXPECT_EQ(err.str(), c.err);
  }
}

// What a handler prints on the standard streams reaches them shown: text with its control
// characters as escapes, JSON with DEL and C1 as JSON escapes, the client of `mcp` as it is; a
// character a flush splits is still seen whole.
TEST(Dispatch, WhatAHandlerPrintsReachesTheTerminalShown) {
  struct Case {
    std::vector<std::string> words;
    std::string out, err;
  };
  const Case cases[] = {
      {{"facts"}, "a\\u009b2K\\x1b[2J\n", "\\u009d0;t\\x07 \\xff"},
      {{"facts", "--json"}, "[\"\\u009b2K\\u007f\"]\n", "\\u009d0;t\\x07 \\xff"},
      {{"mcp", "--run", "r", "--base", "b", "--head", "h"},
       "[\"\xc2\x9b"
       "2K\x7f\"]\n",
       "\\u009d0;t\\x07 \\xff"},
  };
  // The bytes C2 9B are one UTF-8 character, and the flush between them forces a first write that
  // ends in its middle. The literals are split before `2K` because a hex escape takes every hex
  // digit that follows: `\x9b2` would be read as a single, too large value.
  const auto print = [](bool json) {
    if (json)
      std::cout << "[\"\xc2" << std::flush
                << "\x9b"
                   "2K\x7f\"]\n";
    else
      std::cout << "a\xc2" << std::flush
                << "\x9b"
                   "2K\x1b[2J\n";
    // The same split on the error stream, followed by FF, a byte that is never valid in UTF-8 and
    // is therefore shown as `\xff`.
    std::cerr << "\xc2" << std::flush
              << "\x9d"
                 "0;t\x07 \xff"
              << std::flush;
  };
  Handlers h;
  h.facts = [&](Facts f) -> Result<void> {
    print(f.json);
    return {};
  };
  h.mcp = [&](Mcp) -> Result<void> {
    print(true);
    return {};
  };
  for (const auto& c : cases) {
    // The handlers print to std::cout and std::cerr, not to the streams given to `run`, so the
    // buffers of those globals are swapped for the time of the call.
    std::stringbuf out, err;
    std::streambuf* const old_out = std::cout.rdbuf(&out);
    std::streambuf* const old_err = std::cerr.rdbuf(&err);
    std::ostringstream unused_out, unused_err;
    const int status = run(c.words, h, unused_out, unused_err);
    // Put back before the checks and before `out` and `err` go out of scope; otherwise the global
    // streams would keep pointing at destroyed buffers.
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(status, 0) << c.words[0];
    EXPECT_EQ(out.str(), c.out) << c.words.back();
    EXPECT_EQ(err.str(), c.err) << c.words.back();
  }
}

}  // namespace
