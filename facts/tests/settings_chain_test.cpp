/*
 * Checks named_by and follow against small repositories that exist only as sets and maps in
 * memory. named_by takes one file's path and text and gives the files it builds on; follow starts
 * from a map of texts and repeats that step, fetching newly named files through a Reader until
 * nothing new turns up. Sides answers for the repository: known says whether a name is held, below
 * lists what a folder holds. The first test is a table over named_by alone, and the others run
 * follow over chains that end in a loop, in a failed read, in files that name nothing more, or
 * past the bound.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "facts/settings_chain.hpp"

namespace sc = vintrel_facts::settings_chain;

namespace {

// One row of the table: a file handed to named_by and the files it must name. A new format or edge
// case needs a new row and, where a name in it has to resolve, an entry in the set of held files.
struct Case {
  // Used only as the failure message, so it should state the rule the row holds, not just the
  // format.
  const char* what;
  // The path matters as much as the text: it tells the format, and its folder is where relative
  // names start. The text "extends: ./rules.yml" gives web/rules.yml because the row's path is
  // web/.eslintrc.yml; the similar text under .golangci.yml gives nothing.
  const char* path;
  // Passed straight to named_by, so the file at path need not be held itself: tsconfig.json has
  // several rows and no entry in the set.
  const char* text;
  // Order counts, because whole vectors are compared. In the Playwright row playwright.config.ts
  // comes before playwright.config.js, though the sorted set has them the other way round. An
  // empty list means the file names nothing.
  std::vector<std::string> named;
};

}  // namespace

// Each settings format names the files it builds on as its tool resolves them; only files one
// side holds are named, and nothing outside the repository.
TEST(SettingsChain, EachFormatNamesWhatItBuildsOn) {
  // Everything the repository of the table holds. Some entries are there to be left out:
  // app/.storybook/preview.ts, web/e2e/.envrc and src/app.php exist, so a lookup that wrongly
  // picked them up would fail its row instead of passing because the file is absent. A row that
  // tests that a name is ignored is only telling if the target of that name is listed here.
  const std::set<std::string> files = {"tsconfig.base.json",
                                       "configs/app.json",
                                       "config/lint-ts.json",
                                       "lint/b.json",
                                       "packages/web/tsconfig.json",
                                       "web/node_modules/@tsconfig/strict/tsconfig.json",
                                       "node_modules/shared/tsconfig.json",
                                       "web/.eslintrc.strict.json",
                                       "web/rules.yml",
                                       "shared/biome.json",
                                       "lint/base.toml",
                                       "ruff-up.toml",
                                       "tools/eslint/rules.mjs",
                                       "tools/eslint/index.js",
                                       "psalm-gate.xml",
                                       "conf/psalm-more.xml",
                                       "src/app.php",
                                       "stubs/db.phpstub",
                                       "tools/psalm/Quiet.php",
                                       "infra/.checkov.baseline",
                                       "node_modules/eslint-config-airbnb/index.js",
                                       "node_modules/eslint-config-airbnb/rules/style.js",
                                       "web/node_modules/eslint-plugin-react/lib/index.js",
                                       "node_modules/@typescript-eslint/eslint-plugin/dist/index.js",
                                       "node_modules/@typescript-eslint/parser/index.js",
                                       "node_modules/@acme/eslint-config-strict/index.js",
                                       "node_modules/globals/index.js",
                                       "babel/strip.js",
                                       "node_modules/babel-plugin-acme/index.js",
                                       "node_modules/@babel/preset-env/lib/index.js",
                                       "node_modules/@acme/babel-preset/index.js",
                                       "node_modules/@acme/babel-plugin-x/index.js",
                                       "node_modules/@acme/babel-plugin/index.js",
                                       "node_modules/plain/index.js",
                                       "infra/checks/bucket.py",
                                       "infra/checks/lib/util.py",
                                       "web/scripts/capture.mjs",
                                       "web/.storybook/shots.sh",
                                       "web/playwright.config.js",
                                       "web/playwright.config.ts",
                                       "web/visual/manifest.ts",
                                       "web/visual/setup.js",
                                       ".maestro/diff.mjs",
                                       "app/.storybook/main.ts",
                                       "app/.storybook/test-runner.ts",
                                       "app/.storybook/preview.ts",
                                       "app/test-runner-jest.config.js",
                                       "tools/shots.sh",
                                       "web/e2e/.env",
                                       "web/e2e/.env.ci",
                                       "web/e2e/.envrc",
                                       "web/.env.local",
                                       ".env",
                                       "config/.env.shots",
                                       "cap/.env.visual",
                                       "cap/.env.local",
                                       "cap/run.mjs",
                                       "sb/.storybook/main.js",
                                       "sb/.env",
                                       "sb/.env.production"};
  // Both callbacks capture the set by reference, so it has to stay alive and unchanged for as long
  // as this object is used.
  sc::Sides known;
  // The set uses the default ordering of std::string, which offers no lookup by string_view, hence
  // the temporary string.
  known.known = [&](std::string_view p) { return files.contains(std::string(p)); };
  // The folder is compared as a plain text prefix, so its closing slash decides what is covered.
  // With "infra/checks/" the result takes infra/checks/bucket.py and, deeper down,
  // infra/checks/lib/util.py; without the slash a neighbour such as infra/checks-old.py would
  // match as well.
  known.below = [&](std::string_view folder) {
    std::vector<std::string> out;
    // Walking a std::set yields sorted names, so the result is the same on each run and the rows
    // can expect a fixed order, bucket.py before lib/util.py.
    for (const auto& f : files)
      if (f.starts_with(folder)) out.push_back(f);
    return out;
  };
  // Each format resolves names in its own way. Under babel, "@acme" among the presets becomes
  // @acme/babel-preset, "@acme/x" among the plugins becomes @acme/babel-plugin-x, and
  // "module:plain" only loses its prefix. From web/tsconfig.json one package is found in
  // web/node_modules and "shared" a level higher. Env files come from the nearest folder first:
  // sb/.env, sb/.env.production, then the root .env. Several rows set a trap that must not be
  // named: an import inside a comment, a path in an unrelated constant, an env flag that belongs
  // to echo.
  const std::vector<Case> cases = {
      {"tsconfig: a relative name gets .json, comments and a trailing comma allowed",
       "tsconfig.json",
       "{\n  // base\n  \"extends\": \"./tsconfig.base\",\n}\n",
       {"tsconfig.base.json"}},
      {"tsconfig: a package from the nearest node_modules up",
       "web/tsconfig.json",
       R"({"extends": ["@tsconfig/strict/tsconfig.json", "shared"]})",
       {"web/node_modules/@tsconfig/strict/tsconfig.json", "node_modules/shared/tsconfig.json"}},
      {"tsconfig: its references, a settings file by its path or a folder's tsconfig.json",
       "tsconfig.json",
       R"({"files": [], "references": [{"path": "./configs/app.json"}, {"path": "packages/web"}, {"path": "../out"},)"
       R"( {"path": 3}, "configs/app.json"]})",
       {"configs/app.json", "packages/web/tsconfig.json"}},
      {"eslintrc: the TypeScript projects of its parser options, at the top and in its overrides, globs left out",
       ".eslintrc.json",
       R"({"parserOptions": {"project": "./config/lint-ts.json"}, "overrides": [{"files": ["*.ts"],)"
       R"( "parserOptions": {"project": ["lint/b.json", "./packages/*/tsconfig.json"]}}]})",
       {"config/lint-ts.json", "lint/b.json"}},
      {"eslint.config.mjs: the .json files its texts name, globs left out",
       "eslint.config.mjs",
       "export default [{files: ['**/*.json'], languageOptions: {parserOptions: {project: "
       "['./config/lint-ts.json']}}}];\n",
       {"config/lint-ts.json"}},
      {"tsconfig: out of the repository, absolute or unknown",
       "tsconfig.json",
       R"({"extends": ["../../etc/tsconfig.json", "/etc/tsconfig.json", "./missing.json"]})",
       {}},
      {"eslintrc: relative extends only, packages left to the tool",
       "web/.eslintrc.json",
       R"({"extends": ["eslint:recommended", "./.eslintrc.strict.json"]})",
       {"web/.eslintrc.strict.json"}},
      {"eslintrc in YAML",
       "web/.eslintrc.yml",
       "extends:\n  - ./rules.yml\n  - airbnb\n",
       {"web/rules.yml", "node_modules/eslint-config-airbnb/index.js",
        "node_modules/eslint-config-airbnb/rules/style.js"}},
      {"biome", "app/biome.json", R"({"extends": ["../shared/biome.json"]})", {"shared/biome.json"}},
      {"ruff.toml at its top level",
       "ruff.toml",
       "extend = 'lint/base.toml'\n[lint]\nextend = \"no.toml\"\n",
       {"lint/base.toml"}},
      {"pyproject.toml in tool.ruff only",
       "sub/pyproject.toml",
       "[tool.black]\nextend = \"x.toml\"\n[tool.ruff]\nextend = \"../ruff-up.toml\"\n",
       {"ruff-up.toml"}},
      {"a .js config's relative imports and requires, as node finds them",
       "eslint.config.mjs",
       "import js from \"@eslint/js\";\nimport rules from './tools/eslint/rules.mjs';\n"
       "const more = require(\"./tools/eslint\");\n// import x from './tsconfig.base.json'\n"
       "const s = './ruff-up.toml';\n",
       {"tools/eslint/rules.mjs", "tools/eslint/index.js"}},
      {"psalm: its baseline and included files",
       "psalm.xml",
       R"(<psalm errorBaseline="psalm-gate.xml"><xi:include href="conf/psalm-more.xml"/></psalm>)",
       {"psalm-gate.xml", "conf/psalm-more.xml"}},
      {"psalm: the plugins it loads from a file and its stubs, not its project's files",
       "psalm.xml",
       "<psalm>\n  <projectFiles><directory name=\"src\"/><file name=\"src/app.php\"/></projectFiles>\n"
       "  <stubs>\n    <file name=\"stubs/db.phpstub\" preloadClasses=\"true\"/>\n  </stubs>\n"
       "  <plugins><plugin filename=\"tools/psalm/Quiet.php\"/></plugins>\n</psalm>\n",
       {"tools/psalm/Quiet.php", "stubs/db.phpstub"}},
      {"checkov: its baseline",
       "infra/.checkov.yaml",
       "baseline: .checkov.baseline\nskip-check: [CKV_AWS_1]\n",
       {"infra/.checkov.baseline"}},
      {"checkov: every file of the folders of its own checks",
       "infra/.checkov.yml",
       "external-checks-dir:\n  - checks/\n  - ../../outside\n",
       {"infra/checks/bucket.py", "infra/checks/lib/util.py"}},
      {"eslintrc: packages by eslint's long names, every file of theirs in a node_modules at or above it",
       "web/.eslintrc.json",
       R"({"extends": ["airbnb", "plugin:react/recommended", "@acme/strict", "eslint:all", "missing"],)"
       R"( "plugins": ["@typescript-eslint"], "parser": "@typescript-eslint/parser"})",
       {"node_modules/eslint-config-airbnb/index.js", "node_modules/eslint-config-airbnb/rules/style.js",
        "web/node_modules/eslint-plugin-react/lib/index.js", "node_modules/@acme/eslint-config-strict/index.js",
        "node_modules/@typescript-eslint/eslint-plugin/dist/index.js",
        "node_modules/@typescript-eslint/parser/index.js"}},
      {"a .js config's packages, node's own left out",
       "eslint.config.js",
       "import globals from 'globals/browser';\nimport fs from 'node:fs';\nimport x from 'eslint-plugin-none';\n",
       {"node_modules/globals/index.js"}},
      {"babelrc: its plugins and presets by babel's long names, in its env and overrides too",
       ".babelrc",
       R"({"plugins": [["acme", {}], "./babel/strip.js"], "presets": ["@babel/env"],)"
       R"( "env": {"test": {"presets": ["@acme"]}}, "overrides": [{"plugins": ["@acme/x", "module:plain", "@acme"]}]})",
       {"node_modules/babel-plugin-acme/index.js", "babel/strip.js", "node_modules/@babel/preset-env/lib/index.js",
        "node_modules/@acme/babel-preset/index.js", "node_modules/@acme/babel-plugin-x/index.js",
        "node_modules/plain/index.js", "node_modules/@acme/babel-plugin/index.js"}},
      {"babel.config.js: each of its texts taken for a plugin or a preset",
       "babel.config.js",
       "module.exports = {plugins: ['acme', './babel/strip.js'], presets: [['@babel/preset-env', {}]]};\n",
       {"node_modules/babel-plugin-acme/index.js", "babel/strip.js", "node_modules/@babel/preset-env/lib/index.js"}},
      {"package.json: the files of the tree its capture script names",
       "web/package.json",
       R"({"scripts": {"vintrel:visual": "node scripts/capture.mjs --out x && sh './.storybook/shots.sh'", "test": "sh ../x.sh"}})",
       {"web/scripts/capture.mjs", "web/.storybook/shots.sh"}},
      {"package.json: the settings Playwright finds by name where the capture script runs it, each name a side holds",
       "web/package.json",
       R"({"scripts": {"vintrel:visual": "npx playwright test --grep x"}})",
       {"web/playwright.config.ts", "web/playwright.config.js"}},
      {"package.json: the settings Storybook and its test runner find by name (not the preview, code of the stories)",
       "app/package.json",
       R"({"scripts": {"vintrel:visual": "storybook build -o out && test-storybook --url http://127.0.0.1:6006"}})",
       {".env", "app/.storybook/main.ts", "app/.storybook/test-runner.ts", "app/test-runner-jest.config.js"}},
      {"package.json: the env files Storybook loads for its builder, of the folder it runs in and those above",
       "sb/package.json",
       R"({"scripts": {"vintrel:visual": "build-storybook -o out"}})",
       {"sb/.env", "sb/.env.production", ".env"}},
      {"package.json: the env files node is told to read, from the folder it runs in, in either form",
       "cap/package.json",
       R"({"scripts": {"vintrel:visual": "node --env-file=.env.visual --env-file-if-exists .env.local run.mjs"}})",
       {"cap/.env.visual", "cap/.env.local", "cap/run.mjs"}},
      {"package.json: a flag of the same name given to another program is not node's",
       "cap/package.json",
       R"({"scripts": {"vintrel:visual": "node run.mjs; echo --env-file=.env.visual"}})",
       {"cap/run.mjs"}},
      {"playwright.config: the modules it names as texts (reporters, global setup), relative to its folder",
       "web/playwright.config.js",
       "module.exports = {reporter: [['list'], ['./visual/manifest']], globalSetup: './visual/setup.js',\n"
       "  testDir: './visual', snapshotPathTemplate: '{testDir}/{arg}{ext}'};\n",
       {"web/visual/manifest.ts", "web/visual/setup.js"}},
      {"a shell script: the files its words name, from its folder or one above, where it may run",
       ".maestro/vintrel-visual.sh",
       "#!/bin/sh\nbase=$1; shift\nnode .maestro/diff.mjs \"$base\" && sh ./tools/shots.sh \"$@\" > /tmp/x\n",
       {".maestro/diff.mjs", "tools/shots.sh"}},
      {"a script loading dotenv: the env files of its folder and those above, and those it names",
       "web/e2e/playwright.config.js",
       "import dotenv from 'dotenv';\ndotenv.config({path: ['config/.env.shots', `.env.${process.env.CI}`]});\n"
       "export default {};\n",
       {"web/e2e/.env", "web/e2e/.env.ci", "web/.env.local", ".env", "config/.env.shots"}},
      {"node's loadEnvFile loads them too", "e2e/setup.mjs", "process.loadEnvFile();\n", {".env"}},
      {"a script that loads no env file names none", "web/e2e/setup.js", "const env = '.env';\n", {}},
      {"a shell script of an installed package names nothing", "node_modules/x/build.sh", "sh tools/shots.sh\n", {}},
      {"a file of no known format names nothing", ".golangci.yml", "extends: ./tsconfig.base.json\n", {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. All rows share one set
  // of held files, so an entry added for one of them can change another: a new web/.env would also
  // turn up in the row of web/e2e/playwright.config.js, which collects env files from the folders
  // above it.
  for (const auto& c : cases) EXPECT_EQ(sc::named_by(c.path, c.text, known), c.named) << c.what;
}

// A chain is followed in the format of the file that starts it, each file read once, a loop ends.
TEST(SettingsChain, AChainIsFollowedToItsEnd) {
  // The loop runs tsconfig.json, config/a.json, b.json and back to tsconfig.json. The first link
  // has no extension, so it resolves only if .json is added, and config/a.json extends a file
  // although its own name says nothing about its format. The format of the starting file therefore
  // has to be carried along.
  const std::map<std::string, std::string> at_base = {
      {"tsconfig.json", R"({"extends": "./config/a"})"},
      {"config/a.json", R"({"extends": "../b.json"})"},
      {"b.json", R"({"extends": "./tsconfig.json"})"},
  };
  sc::Sides known;
  known.known = [&](std::string_view p) { return at_base.contains(std::string(p)) || p == "c.json"; };
  // Counts calls, not files: the reader takes a list of names, so one call may bring back several
  // texts.
  int reads = 0;
  // A reader gives either a map of texts by path or a reason in words why it could not read.
  const sc::Reader read = [&](const std::vector<std::string>& names) -> vintrel_core::error::ReasonResult<sc::Texts> {
    ++reads;
    sc::Texts out;
    // A name without a text is simply missing from the answer; it is not an error of the whole
    // read.
    for (const auto& n : names)
      if (auto it = at_base.find(n); it != at_base.end()) out[n] = it->second;
    return out;
  };
  // The map is both input and output. It starts with the file that begins the chain, and follow
  // adds each text it fetches, so afterwards its keys are the whole chain.
  sc::Texts texts = {{"tsconfig.json", at_base.at("tsconfig.json")}};
  ASSERT_TRUE(sc::follow(texts, read, known).ok());
  std::vector<std::string> got;
  for (const auto& [p, t] : texts) got.push_back(p);
  // The names are expected in sorted order, not in the order of the chain, which would begin with
  // tsconfig.json.
  EXPECT_EQ(got, (std::vector<std::string>{"b.json", "config/a.json", "tsconfig.json"}))
      << "a file that config/a.json (no tsconfig by its name) extends was not followed as one";
  // One call fetches config/a.json and one fetches b.json. The link back to tsconfig.json costs no
  // third call, since that text was there from the start; this is also what ends the loop.
  EXPECT_EQ(reads, 2);

  // Returning a string instead of a map makes a failed result, with the string as its reason.
  const sc::Reader failing = [](const std::vector<std::string>&) -> vintrel_core::error::ReasonResult<sc::Texts> {
    return std::string("git failed");
  };
  // A fresh map is needed here. The one above already holds the whole chain, so following it again
  // would leave nothing to fetch and the failing reader would not be reached.
  sc::Texts again = {{"tsconfig.json", at_base.at("tsconfig.json")}};
  const auto r = sc::follow(again, failing, known);
  // ASSERT stops the test here if the result is a success, before the next line asks it for an
  // error.
  ASSERT_FALSE(r.ok());
  // The reader's reason must come through unchanged, with nothing put before or after it.
  EXPECT_EQ(r.error(), "git failed");
}

// A shell script the capture script runs is read as the capture script is: the files its words
// name and the settings its programs find by name, in the folder it runs in (its package's, above
// the script), then what those name in turn.
TEST(SettingsChain, TheShellScriptACaptureScriptRunsIsFollowed) {
  // Two bases for relative names meet here. The script lies in web/scripts but runs in web, so its
  // "scripts/diff.mjs" means web/scripts/diff.mjs and not web/scripts/scripts/diff.mjs. The
  // Playwright settings are named nowhere; they are found through the words "playwright test" in
  // that same folder. Their "./visual/manifest.js" then counts from the folder of the settings
  // file.
  const std::map<std::string, std::string> at_base = {
      {"web/package.json", R"({"scripts": {"vintrel:visual": "sh scripts/visual.sh"}})"},
      {"web/scripts/visual.sh", "#!/bin/sh\nnode scripts/diff.mjs \"$1\"\nnpx --no -- playwright test\n"},
      {"web/scripts/diff.mjs", "export {};\n"},
      {"web/playwright.config.js", "module.exports = {reporter: [['./visual/manifest.js']]};\n"},
      {"web/visual/manifest.js", "module.exports = class {};\n"},
  };
  sc::Sides known;
  known.known = [&](std::string_view p) { return at_base.contains(std::string(p)); };
  const sc::Reader read = [&](const std::vector<std::string>& names) -> vintrel_core::error::ReasonResult<sc::Texts> {
    sc::Texts out;
    for (const auto& n : names)
      if (auto it = at_base.find(n); it != at_base.end()) out[n] = it->second;
    return out;
  };
  // Only the package file is given, so any other name in the result must have been reached through
  // its script.
  sc::Texts texts = {{"web/package.json", at_base.at("web/package.json")}};
  ASSERT_TRUE(sc::follow(texts, read, known).ok());
  std::vector<std::string> got;
  for (const auto& [p, t] : texts) got.push_back(p);
  // These are all five files of the map, in sorted order. A missing entry tells which link broke:
  // without visual.sh the first step failed, without manifest.js only the last.
  EXPECT_EQ(got, (std::vector<std::string>{"web/package.json", "web/playwright.config.js", "web/scripts/diff.mjs",
                                           "web/scripts/visual.sh", "web/visual/manifest.js"}))
      << "what the shell script the capture script runs names was left to the change";
}

// A chain longer than the bound fails rather than leave what lies past it to the change.
TEST(SettingsChain, AChainPastItsBoundFails) {
  sc::Sides sides;
  // Each name counts as held, so the chain can't end because a file is unknown; only the bound can
  // stop it.
  sides.known = [](std::string_view) { return true; };
  // Each config extends the next, without end.
  const sc::Reader read = [](const std::vector<std::string>& names) -> vintrel_core::error::ReasonResult<sc::Texts> {
    // Texts are made up on request, so the chain needs no stored files and has no last one.
    sc::Texts out;
    for (const auto& n : names) {
      // Cuts the number out of the name: 8 characters of "tsconfig" in front and 5 of ".json"
      // behind make 13. "tsconfig12.json" has 15 characters, which leaves 2 from position 8, "12".
      // A plain "tsconfig.json" would leave an empty string, on which std::stoul throws.
      const auto i = std::stoul(n.substr(8, n.size() - 13));
      // The number grows by one each time, so no name comes up twice and the check for files
      // already read can't end the chain: tsconfig1.json extends tsconfig2.json, and so on.
      out[n] = "{\"extends\": \"./tsconfig" + std::to_string(i + 1) + ".json\"}";
    }
    return out;
  };
  // The unnumbered first file is supplied here because the reader can only handle names with a
  // number.
  sc::Texts texts = {{"tsconfig.json", R"({"extends": "./tsconfig1.json"})"}};
  const auto r = sc::follow(texts, read, sides);
  // Success would mean that the files past the cut went unnoticed; the message then shows how many
  // had been gathered.
  ASSERT_FALSE(r.ok()) << "a chain without end was cut short silently at " << texts.size() << " files";
  // The text gives the limit as a number of files, so a change of the bound has to be made here
  // too.
  EXPECT_EQ(r.error(), "the settings name more than 4096 files to build on");
}
