// The command tree of `vintrel`: every subcommand with its descriptions, arguments and relations.
// Each argument is declared here once, bound to the field of its command's record (cli/args.hpp)
// that receives it; a field's initial value is the argument's default.
#include "cli/args.hpp"
#include "cli/bind.hpp"
#include "core/version.hpp"

namespace vintrel_cli {

namespace {

using bind::command;
using bind::flag;
using bind::option;
using bind::positional;
using parser::Command;
using parser::Relation;
using parser::SubcommandRule;

// Turns the argument records into the parser's Command values and hands them out as trees. Each of
// the *_command functions builds one subcommand by value, adding relations where its arguments
// depend on each other. root_command hangs finished subcommands under the vintrel root, and
// build_tree does so with all seven. The trees live in function-local statics, so each is built on
// first use and callers hold a reference rather than a copy. command_tree_for is the short path:
// when the first word names a subcommand it builds that one alone, otherwise it returns the full
// tree from command_tree.
Relation conflicts(std::string arg, std::vector<std::string> others) {
  return {Relation::Kind::ConflictsWith, std::move(arg), std::move(others)};
}

// No argument is marked required: base and head have the fallbacks the help texts describe, so a
// bare "vintrel facts" is a complete command line. The long help promises exit 2 on failure; that
// status comes from Dispatch::direct in cli/dispatch.cpp, so the text and that function have to
// change together.
Command facts_command() {
  // The string after the field pointer is the argument's id. It is spelled like the field, with
  // underscores, while the typed form has dashes: run_dir is --run-dir, as the help of "rules
  // draft" writes it. The compiler checks the field pointer but not the id. tests_source is the
  // one argument of this tree whose words are limited here, through accepting.
  Command c = command(
      "facts", {
                   option(&Facts::repo, "repo", "Repository to review (any folder inside it)"),
                   option(&Facts::base, "base", "Base ref (branch, tag or SHA)"),
                   option(&Facts::head, "head", "Head ref; default HEAD"),
                   option(&Facts::run_dir, "run_dir", "Run folder; default <app data>/runs/<repo-key>/<range>/<head>"),
                   option(&Facts::local_config, "local_config",
                          "Folder holding an uncommitted configuration (.review/config.yml, .review/zones.yml) the "
                          "reviewer trusts: it judges the change when base has none"),
                   option(&Facts::pr, "pr", "PR/MR number (511, !511 or #511), recorded in run.pr"),
                   flag(&Facts::run_tests, "run_tests",
                        "Run the test commands before reading JUnit reports (working tree at head)"),
                   option(&Facts::tests_source, "tests_source",
                          "Where reports come from, overriding `tests.source` at base: `local` (the working tree) or "
                          "`ci` (artifacts of head's pipeline, jobs from `tests.ciJobs` at base)")
                       .accepting({"local", "ci"}),
                   option(&Facts::only, "only", "Only these collectors (comma-separated or repeated)"),
                   flag(&Facts::sequential, "sequential", "Run the collectors one after the other"),
                   flag(&Facts::json, "json",
                        "Print { run, factsPath, counts, unavailable[], testsRed, collectors[], ci? } as JSON"),
               });
  c.about = "Run the collectors on base..head and write facts.json (and progress to events.jsonl)";
  // The first line repeats the short description, then a blank line opens the details. Every long
  // help in this file has that shape, so a change to one of the two texts belongs in the other as
  // well.
  c.long_about =
      "Run the collectors on base..head and write facts.json (and progress to events.jsonl).\n\n"
      "Base defaults to `baseBranch` of .review/config.yml at head, which must name a branch other than "
      "head's own, forking from head where the default branch reaches unless the default branch's "
      "configuration names it too (else the default branch), reduced to its merge-base with head; a range without a "
      "commit runs no command. What judges the change (providers, report globs, thresholds, rule "
      "cards) is read from base. A collector whose tool is missing or fails emits an `unavailable` fact "
      "with the reason; `facts` itself only fails on usage or git errors (exit 2).";
  return c;
}

// One subcommand serves two kinds of session with separate inputs: a run (--run, --base and mostly
// --head) or a project setup (--setup and --repo). None of these options is marked required,
// because that would refuse the other form; the relations below say when each is needed.
Command mcp_command() {
  Command c = command(
      "mcp",
      {
          option(&Mcp::run, "run", "Run directory: facts.json, view.json, sections/, executions/, events.jsonl"),
          option(&Mcp::base, "base", "Worktree of the code before the MR"),
          option(&Mcp::head, "head", "Worktree of the code after the MR (not with --tour)"),
          option(&Mcp::setup, "setup", "Serve a project setup instead of a review: the folder of the setup session"),
          flag(&Mcp::discovery, "discovery",
               "Serve VU Rozadoriz's organiser over the run instead of a review: read-only tools, put_discovery"),
          flag(&Mcp::tour, "tour",
               "Serve VU Rozadoriz's project tour: the code before the MR only (--run, --base), put_tour"),
          flag(&Mcp::verify, "verify",
               "Serve the MR check before the repository's commands run: read-only, one tool, mr_check (--run, "
               "--base, --head)"),
          flag(&Mcp::compose, "compose",
               "Serve the ✨IA session over the run instead of a review: read-only tools, propose_retours"),
          option(&Mcp::repo, "repo", "With --setup: the copy of the project's code the session studies"),
          option(&Mcp::config, "config",
                 "Folder whose .review/config.yml declares the scenarios; default: the worktree of the code "
                 "before the MR"),
          flag(&Mcp::allow_adhoc, "allow_adhoc",
               "Let the scenario tool run ad-hoc commands, not only the declared scenarios"),
      });
  // Relations name arguments by id, so a renamed id must be changed here too. One present name is
  // enough to lift a RequiredUnless: "--run R --base B --tour" passes without --head, and "--setup
  // S --repo P" without all three. "--setup S" alone fails because setup requires repo. The four
  // mode flags conflict only with setup, which also keeps them away from --repo, since repo in
  // turn requires setup.
  c.relations = {
      {Relation::Kind::RequiredUnless, "run", {"setup"}},
      {Relation::Kind::RequiredUnless, "base", {"setup"}},
      {Relation::Kind::RequiredUnless, "head", {"setup", "tour"}},
      {Relation::Kind::Requires, "setup", {"repo"}},
      {Relation::Kind::Requires, "repo", {"setup"}},
      conflicts("setup", {"run", "base", "head", "config", "allow_adhoc"}),
      conflicts("repo", {"run", "base", "head", "config", "allow_adhoc"}),
      conflicts("discovery", {"setup"}),
      conflicts("tour", {"setup"}),
      conflicts("verify", {"setup"}),
      conflicts("compose", {"setup"}),
  };
  c.about = "Serve the vintrel MCP tools on stdin/stdout (started by the coding agent)";
  c.long_about =
      "Serve the vintrel MCP tools on stdin/stdout (started by the coding agent).\n\n"
      "--run is the run folder that `vintrel facts` and `vintrel view skeleton` made. --base and --head are "
      "folders, not refs: working trees checked out at the change's two commits (the repository itself for the "
      "head, and `git worktree add --detach <folder> <base>` for the base). Where no desktop app wrote the run's "
      "run.json, the review server writes the header it knows (the view's commits, the repository, the two "
      "worktrees), marked as vintrel's.";
  // The three accepted forms written out: a review, a tour without --head, and a setup. They
  // restate the relations above by hand, so a new condition there needs its counterpart here.
  c.usages = {"--run <RUN> --base <BASE> --head <HEAD> [OPTIONS]", "--run <RUN> --base <BASE> --tour",
              "--setup <SETUP> --repo <REPO>"};
  return c;
}

// The four subcommands are built as locals first, then put under a parent that has no arguments of
// its own. Failures of this group are reported by Dispatch::report in cli/dispatch.cpp, as "Error:
// " with status 1, and not with status 2 as for facts, rules and open.
Command view_command() {
  // The json field has a second reader: prints_json in cli/dispatch.cpp uses it to choose how
  // control characters are shown on standard output. It does the same with the field of build
  // below, counts file-diff as JSON without a flag and skeleton as text. A new subcommand that
  // prints JSON has to be added there, or its output is shown in the text form.
  Command validate =
      command("validate", {
                              positional(&view::Validate::file, "file", "The document to check").required(),
                              flag(&view::Validate::strict, "strict",
                                   "Strict provenance: R43 (exec without a recorded execution) is an error"),
                              option(&view::Validate::facts, "facts",
                                     "facts.json of the run: F- references must name one of its facts (R40)"),
                              flag(&view::Validate::json, "json",
                                   "Print `{ file, valid, items: [{ rule, severity, path, message, hint? }] }`"),
                          });
  validate.about = "Validate a view.json against the schema and the referential rules (view-format.md §9)";

  // Unlike in facts, base is required here: this step has no fallback to a configured branch. The
  // run folder is required too, as it is both where facts.json is looked for and where the results
  // go.
  Command skeleton = command(
      "skeleton", {
                      option(&view::Skeleton::repo, "repo", "Repository (any folder inside it)"),
                      option(&view::Skeleton::base, "base", "Base ref; reduced to its merge-base with head").required(),
                      option(&view::Skeleton::head, "head", "Head ref; default HEAD"),
                      option(&view::Skeleton::run_dir, "run_dir", "").required(),
                  });
  skeleton.about =
      "Build skeleton.json of a run folder from the diff base..head and the run's facts.json (when "
      "there), as the app's skeleton step does, then view.json (`view build`)";

  // The subcommand's name is given as it is typed, with its dash, whereas argument ids keep
  // underscores. The file is the positional and the run folder an option, so a full line reads
  // "vintrel view file-diff --run-dir R src/a.cpp".
  Command file_diff =
      command("file-diff",
              {
                  option(&view::FileDiff::run_dir, "run_dir", "").required(),
                  option(&view::FileDiff::repo, "repo", "Repository (any checkout of it)"),
                  positional(&view::FileDiff::path, "path", "Path of the file, as in the view's files[]").required(),
              });
  file_diff.about =
      "Print one file of the run's view with its whole diff (the view may have cut its hunks: "
      "`truncated`), as the app's Code tab loads it";

  Command build =
      command("build", {
                           option(&view::Build::run_dir, "run_dir", "").required(),
                           flag(&view::Build::json, "json", "Print the merge report and diagnostics as JSON"),
                       });
  build.about =
      "Assemble view.json of a run folder: skeleton + recorded executions + agent sections, merged, "
      "validated and repaired (also appends view.log.jsonl)";

  // Filled in by hand rather than through command(), since this level only groups others. The
  // Required rule means that "vintrel view" with none of the four names after it is not a complete
  // command line.
  Command c;
  c.name = "view";
  c.subcommand_rule = SubcommandRule::Required;
  // The braces copy the four records into the list. Anything set on validate, skeleton, file_diff
  // or build after this line would not reach the tree, which is why their descriptions are filled
  // in above.
  c.subcommands = {validate, skeleton, file_diff, build};
  c.about = "Validate or assemble view.json documents";
  return c;
}

// Only view is required to build a scenario; the other options shape it. The scenario is printed
// as JSON on standard output, while validate prints plain warning lines, and prints_json in
// cli/dispatch.cpp tells the two apart by type, not by a flag.
Command discovery_command() {
  Command build = command(
      "build",
      {
          option(&discovery::Build::view, "view", "The view.json to read").required(),
          option(&discovery::Build::effort, "effort",
                 "survol, essentiel, approfondi or exhaustif (what the path shows; the file lists all)"),
          flag(&discovery::Build::knows_project, "knows_project",
               "The reader knows the project: no « Le projet » chapter"),
          flag(&discovery::Build::knows_context, "knows_context",
               "The reader knows the context: one « Rappel » step instead of « Le contexte »"),
          option(&discovery::Build::tour, "tour", "A project tour (vintrel-tour/1) for the « Le projet » chapter"),
          option(&discovery::Build::focus, "focus",
                 "Focus tags, in order: behavior, security, data, tests, performance, api"),
          flag(&discovery::Build::detailed, "detailed", "« Explique-moi » rather than « Va droit au but »"),
          option(&discovery::Build::now, "now",
                 "createdAt and progress.updatedAt (RFC 3339); default now. Fixed for reproducible files"),
      });
  build.about =
      "Print the deterministic scenario (vintrel-discovery/1) of a view.json: every candidate step for "
      "all efforts, as the app writes before the organiser agent answers";

  // Both inputs are required because the scenario is checked against the view it refers to. The
  // view is an option and the scenario the positional, so the two paths cannot be swapped by
  // position.
  Command validate = command(
      "validate", {
                      option(&discovery::Validate::view, "view", "The view.json the scenario refers to").required(),
                      positional(&discovery::Validate::file, "file", "The scenario (discovery.json)").required(),
                  });
  validate.about =
      "Check a scenario against its view.json: prints what the validator would change, exit 1 when anything";

  Command c;
  c.name = "discovery";
  c.subcommand_rule = SubcommandRule::Required;
  c.subcommands = {build, validate};
  c.about = "VU Rozadoriz scenarios: `build` prints the deterministic one of a view, `validate` checks one";
  return c;
}

// The two arguments are independent, which gives four outputs: guide or whole schema without a
// section, page or section schema with one. Section names are not listed here; an unknown one is
// refused by contract_cmd::run when it looks the name up.
Command contract_command() {
  Command c = command(
      "contract", {
                      option(&ContractArgs::section, "section",
                             "One top-level section (`behaviors`, `doors`...): its part of the guide, or its schema"),
                      flag(&ContractArgs::schema, "schema",
                           "Print the JSON Schema (of the section, or of the whole document) instead of the guide"),
                  });
  c.about = "Print the view contract guide or its JSON Schema (for project review skills)";
  return c;
}

Command rules_command() {
  // The positional cards may be left out, and an empty list then stands for every active card, as
  // its help says. That is why it is not marked required, unlike the positionals of the other
  // subcommands.
  Command verify =
      command("verify",
              {
                  option(&rules::Verify::repo, "repo", "Repository (any folder inside it)"),
                  positional(&rules::Verify::cards, "cards", "Card files to verify instead of every active card"),
                  flag(&rules::Verify::baseline, "baseline",
                       "Write the current violations of the passing cards to .review/baseline.json (entries of the "
                       "verified rules are replaced, the others kept)"),
                  flag(&rules::Verify::no_scan, "no_scan", "Replay the examples only, without scanning the repository"),
                  flag(&rules::Verify::json, "json",
                       "Print { valid, cards: [{ id, file, kind, status, errors, warnings, ok?, ko?, violations?, "
                       "sample? }], disabled, baselinePath?, baselineEntries? }"),
              });
  verify.about = "Prove that the rule cards still work";
  verify.long_about =
      "Prove that the rule cards still work.\n\n"
      "Cards: the given files, else .review/rules/*.md and the cards of the active packs (ids in "
      "`disabledRules` are skipped and listed). A card fails when its frontmatter breaks rule.schema.json, "
      "a section (## Never, ## OK, ## KO) is missing, OK/KO do not hold exactly one fenced block with a "
      "language tag, `source.quote` is not verbatim in `source.path` (at `source.line` when given), or, "
      "for a deterministic card, its check flags the OK block, misses the KO block, cannot run, or cannot "
      "scan the tracked files in scope. Read from the working tree (this is the project's own check of its "
      "setup, run in its CI); reviews read the cards at base.";
  // A baseline is made of the violations that the scan finds, and no_scan skips the scan.
  // Accepting both would leave nothing to write for the verified rules, whose old entries are the
  // ones a baseline replaces.
  verify.relations = {conflicts("no_scan", {"baseline"})};

  // Only the run folder has to be given; the sibling runs are found from it. The drafts go under
  // that same folder, so the argument names both the input and the place of the output.
  Command draft =
      command("draft",
              {
                  option(&rules::Draft::run_dir, "run_dir",
                         "The run folder (the app's, or one given to `vintrel facts --run-dir`)")
                      .required(),
                  option(&rules::Draft::candidate, "candidate", "Only this candidate (`C-…` or its proposed rule id)"),
                  flag(&rules::Draft::json, "json",
                       "Print { runs, candidates: [{ id, kind, ruleId, statement, severity, paths, lang, relatedRule?, "
                       "runs, evidence, draft, kept? }] }"),
              });
  draft.about = "Propose rule cards from the decisions that recur across the runs of a repository";
  draft.long_about =
      "Propose rule cards from the decisions that recur across the runs of a repository.\n\n"
      "Reads the decisions.jsonl of the run and of the other runs of its repository (its siblings in the "
      "app's runs folder): every « En faire une règle » decision, similar ones merged, and "
      "« Écarter » decisions on similar notes in two runs or more. Each candidate becomes a "
      "draft card (semantic, the cited merge request line as the KO example) written into "
      "<run-dir>/learn/<id>.md. The repository is never written: review the draft, then add it to "
      ".review/rules/ through a merge request.";

  Command c;
  c.name = "rules";
  c.subcommand_rule = SubcommandRule::Required;
  c.subcommands = {verify, draft};
  c.about =
      "Rule cards: `verify` replays their OK/KO examples and scans the repository; `draft` proposes cards "
      "from the decisions that recur across reviews";
  return c;
}

// The target is one string with several shapes. Only a bare number such as 185 needs --repo to say
// which project it belongs to, and that depends on the value typed, so no relation here ties the
// two arguments together.
Command open_command() {
  Command c = command(
      "open",
      {
          positional(&OpenArgs::target, "target",
                     "A merge request URL, !185 / #12 / 185 (a change of the --repo project), or a run folder "
                     "under <app data>/runs")
              .required(),
          option(&OpenArgs::repo, "repo", "Repository whose project a bare number names (any folder inside it)"),
          flag(&OpenArgs::dry_run, "dry_run", "Print what would be run instead of opening the app"),
      });
  c.about = "Open the desktop app on a merge request or a run, without starting a review";
  c.long_about =
      "Open the desktop app on a merge request or a run, without starting a review.\n\n"
      "The app shows the review at the merge request's current commit if there is one, else the merge "
      "request with its « Lancer la review » button. Starts the app when it is not running, brings it "
      "forward otherwise.";
  return c;
}

// Shared by the full tree and the single-subcommand ones, so name, version and description are the
// same whichever tree parses the line. subcommand_rule is left at its default, unlike in view,
// discovery and rules: run in cli/dispatch.cpp has a branch for a line without a subcommand and
// prints the version line there.
Command root_command(std::vector<Command> subcommands) {
  Command root;
  root.name = "vintrel";
  root.subcommands = std::move(subcommands);
  root.version = std::string(vintrel_core::kVersion);
  root.about = "Review cockpit for merge requests written by coding agents";
  return root;
}

// The complete list of subcommands. One that is missing here does not show up in the tree used for
// help and errors, even if command_tree_for knows its name.
Command build_tree() {
  return root_command({facts_command(), mcp_command(), view_command(), discovery_command(), contract_command(),
                       rules_command(), open_command()});
}

// The root with the one subcommand `make` makes.
template <Command (*make)()>
const parser::Command& tree_of_one() {
  // Each instantiation has its own static, so the trees of facts and view are separate objects.
  // That is why make is a template argument: as an ordinary parameter it would share one static,
  // which would keep the subcommand of the first caller for all later ones. The language runs the
  // initialisation once, even when threads arrive together.
  static const parser::Command tree = root_command({make()});
  return tree;
}

}  // namespace

const parser::Command& command_tree() {
  // Separate from the trees of tree_of_one: nothing is shared, and asking for both kinds builds
  // the subcommand concerned twice.
  static const parser::Command tree = build_tree();
  return tree;
}

// The word is compared whole and with its case: "facts" gives the small tree, while "Facts",
// "--help" or an empty word give the full one. The literals repeat the names set in the *_command
// functions. A subcommand left out of this list still parses through the full tree, only with more
// building; a literal paired with the wrong function would give a tree that lacks the very word
// typed.
const parser::Command& command_tree_for(std::string_view first) {
  // The command line names its subcommand first: the others are not built (a command line that
  // starts otherwise, help and errors among them, reads the whole tree).
  if (first == "facts") return tree_of_one<facts_command>();
  if (first == "mcp") return tree_of_one<mcp_command>();
  if (first == "view") return tree_of_one<view_command>();
  if (first == "discovery") return tree_of_one<discovery_command>();
  if (first == "contract") return tree_of_one<contract_command>();
  if (first == "rules") return tree_of_one<rules_command>();
  if (first == "open") return tree_of_one<open_command>();
  return command_tree();
}

}  // namespace vintrel_cli
