// The files section: hunks, line entries, coverage marks, zones, languages and the line plan
// that cuts large diffs; locations only on the lines that are shown.
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "view/skeleton/files.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;
using vintrel_core::diff::DiffLine;
using vintrel_core::diff::DiffStatus;
using vintrel_core::diff::FileDiff;
using vintrel_core::diff::Hunk;
using vintrel_test::keys_of;

namespace {

// A file added with `n` lines of `text`.
FileDiff big_added(std::string path, std::size_t n, const std::string& text = "x") {
  // Built by hand, without the diff parser, so the counters and line numbers must be kept in step
  // here. The old side stays empty, as in an added file, and the new lines are numbered from 1.
  FileDiff f;
  f.path = std::move(path);
  f.status = DiffStatus::Added;
  Hunk h;
  h.header = "@@ -0,0 +1," + std::to_string(n) + " @@";
  for (std::size_t i = 0; i < n; ++i) h.lines.push_back(DiffLine{'+', text, std::nullopt, std::uint32_t(i + 1)});
  f.hunks.push_back(std::move(h));
  f.added = static_cast<std::uint32_t>(n);
  return f;
}

// Adds up the lines over all hunks, so a cut that falls inside a hunk is counted right. The entry
// must have a hunk list.
std::size_t shown_lines(const sk::Value& entry) {
  std::size_t n = 0;
  for (const auto& h : entry["hunks"]) n += h["lines"].size();
  return n;
}

// Extensions match whatever their case (".TSX"), while a file known by its whole name must match
// exactly: "Dockerfile" has a language, "dockerfile" and "Dockerfile.dev" have none. A name that
// ends in a dot has no extension.
TEST(SkeletonLang, Names) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/a.TSX", "tsx"},     {"Dockerfile", "dockerfile"}, {"infra/main.tf", "hcl"},
      {"App.csproj", "xml"},    {"a/b.proto", "protobuf"},    {"x.mts", "typescript"},
      {"q.graphql", "graphql"}, {"run.bash", "shell"},        {"k.kts", "kotlin"},
  };
  for (const auto& [path, lang] : cases) EXPECT_EQ(sk::lang_of(path), std::optional<std::string>(lang)) << path;
  for (const char* none : {"dockerfile", "Dockerfile.dev", "Makefile", "name.", "App.svelte", "noext"})
    EXPECT_FALSE(sk::lang_of(none)) << none;
}

TEST(SkeletonFiles, EntryMembersAndLines) {
  const std::string long_line(500, 'y');
  // Four files in one diff: a rename with a long line, a plain change, a binary, and a binary
  // under a generated path. The blanks after "f()" in the first hunk header are there to be
  // trimmed.
  const std::string diff =
      "diff --git a/old/name.ts b/new/name.ts\nsimilarity index 90%\nrename from old/name.ts\n"
      "rename to new/name.ts\nindex 1111111..2222222 100644\n--- a/old/name.ts\n+++ b/new/name.ts\n"
      "@@ -1,2 +1,2 @@ function f()   \n   keep\n-gone\n+   " +
      long_line +
      "\n"
      "diff --git a/same.rs b/same.rs\nindex 1111111..2222222 100644\n--- a/same.rs\n+++ b/same.rs\n"
      "@@ -3 +3 @@\n-a\n+b\n"
      "diff --git a/logo.png b/logo.png\nnew file mode 100644\nindex 0000000..3333333\n"
      "Binary files /dev/null and b/logo.png differ\n"
      "diff --git a/dist/app.min.js b/dist/app.min.js\nnew file mode 100644\nindex 0000000..3333333\n"
      "Binary files /dev/null and b/dist/app.min.js differ\n";
  const auto doc = skeleton_of(diff, R"([{"id":"F-z","kind":"zone","subject":"same.rs","data":{"zone":"red"}},
     {"id":"F-z2","kind":"zone","subject":"logo.png","data":{"zone":"amber"}}])");
  const auto& files = doc["files"];
  ASSERT_EQ(files.size(), 4u);
  // Pins the order of the members as well as their presence: the former path comes right after the
  // status, and no zone or generated member is written when there is nothing to say.
  EXPECT_EQ(keys_of(files[0]), (std::vector<std::string>{"path", "status", "oldPath", "lang", "hunks"}));
  EXPECT_EQ(files[0]["oldPath"], "old/name.ts");
  EXPECT_EQ(files[0]["hunks"][0]["header"], "@@ -1,2 +1,2 @@ function f()");
  const auto& lines = files[0]["hunks"][0]["lines"];
  // The first character of a diff line is its marker, so " " plus two blanks of indentation keeps
  // the two blanks. A context line has both numbers, a removed one only the old.
  EXPECT_EQ(compact(lines[0]), R"({"t":" ","code":"  keep","o":1,"n":1})");
  EXPECT_EQ(compact(lines[1]), R"({"t":"-","code":"gone","o":2})");
  // Three blanks and 296 letters make 299 characters, and the ellipsis brings the code to its
  // limit of 300.
  EXPECT_EQ(lines[2]["code"], "   " + std::string(296, 'y') + "…");
  // A header without counts stands for one line on each side, and the numbering starts at the 3 it
  // gives.
  EXPECT_EQ(
      compact(files[1]),
      R"({"path":"same.rs","status":"modified","zone":"red","lang":"rust","hunks":[{"header":"@@ -3 +3 @@","lines":[{"t":"-","code":"a","o":3},{"t":"+","code":"b","n":3}]}]})");
  // A binary file: no lines, an empty hunk list; "amber" is not a zone the files show.
  EXPECT_EQ(compact(files[2]), R"({"path":"logo.png","status":"added","hunks":[]})");
  // A generated file without hunks has no hunks member.
  EXPECT_EQ(compact(files[3]), R"({"path":"dist/app.min.js","status":"added","generated":true,"lang":"javascript"})");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonFiles, ZoneShownForAnEntryPointOrAZoneOtherThanTheDefault) {
  // The zone collector writes entry -1 when no zone entry matched (the default zone).
  struct Case {
    // The data of the zone fact as JSON; "entry" is the index of the zone rule that matched.
    const char* data;
    const char* zone;  // nullptr: no zone on the file
  } cases[] = {
      {R"({"zone":"orange","entry":-1})", nullptr},
      {R"({"zone":"orange","entry":null})", nullptr},
      {R"({"zone":"orange"})", nullptr},
      {R"({"zone":"orange","entry":0})", "orange"},
      {R"({"zone":"green","entry":2})", "green"},
      {R"({"zone":"red","entry":-1})", "red"},
      {R"({"zone":"protected","entry":-1})", "protected"},
  };
  const std::string diff =
      "diff --git a/same.rs b/same.rs\nindex 1111111..2222222 100644\n--- a/same.rs\n+++ b/same.rs\n"
      "@@ -3 +3 @@\n-a\n+b\n";
  // Orange is the default zone and is shown only when a rule matched, that is, for an entry of 0
  // or more. Index 0 is a real match, so a test for a non-zero entry would lose it. The other
  // zones say something by themselves and are shown even with -1.
  for (const auto& c : cases) {
    const auto doc =
        skeleton_of(diff, std::string(R"([{"id":"F-z","kind":"zone","subject":"same.rs","data":)") + c.data + "}]");
    const auto& f = doc["files"][0];
    if (c.zone) {
      // Reading with a default makes a missing zone fail as a comparison with the case's data in
      // the message.
      EXPECT_EQ(f.value("zone", ""), c.zone) << c.data;
    } else {
      EXPECT_FALSE(f.contains("zone")) << c.data << " gives " << compact(f);
    }
  }
}

// The former path is written only when it differs from the new one. The file is built by hand to
// hold a rename onto itself.
TEST(SkeletonFiles, RenameToTheSamePathHasNoOldPath) {
  FileDiff f = big_added("a.ts", 1);
  f.status = DiffStatus::Renamed;
  f.old_path = "a.ts";
  sk::SkeletonInput in;
  in.files.push_back(f);
  EXPECT_FALSE(sk::build(in)["files"][0].contains("oldPath"));
}

// A file the diff shows renamed or copied (git's "copy from" reads as a modification with its
// source) from code to a generated path or a lockfile's name is read as the code it was: not
// folded as generated, and among the changed code. A generated file renamed among generated
// files stays folded.
TEST(SkeletonFiles, AMovedOrCopiedFileKeepsItsFormerPathInSight) {
  // Writes a rename or copy whose hunk adds one exported constant between two kept lines. The
  // content is the same in all cases, so the two paths and the verb alone decide the outcome.
  const auto moved = [](const std::string& how, const std::string& from, const std::string& to) {
    return "diff --git a/" + from + " b/" + to + "\nsimilarity index 90%\n" + how + " from " + from + "\n" + how +
           " to " + to + "\nindex 1111111..2222222 100644\n--- a/" + from + "\n+++ b/" + to +
           "\n@@ -1,2 +1,3 @@\n keep\n+export const added = 2;\n keep\n";
  };
  const struct Case {
    const char* how;
    const char* from;
    const char* to;
    bool generated;
  } cases[] = {{"rename", "src/charge.ts", "dist/charge.ts", false},
               {"copy", "src/refund.ts", "dist/refund.ts", false},
               {"rename", "src/pins.ts", "web/yarn.lock", false},
               {"rename", "dist/app.js", "dist/v2/app.js", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " to " + c.to);
    const auto doc = skeleton_of(moved(c.how, c.from, c.to), "[]");
    ASSERT_EQ(doc["files"].size(), 1u);
    const auto& entry = doc["files"][0];
    EXPECT_EQ(entry["path"], c.to);
    // A missing member reads as false, the way the skeleton states that a file is not generated.
    EXPECT_EQ(entry.value("generated", false), c.generated) << compact(entry);
    const std::string changes = compact(doc["changes"]);
    // The two signals are opposites: a file folded as generated must be absent from the computed
    // changes, and one read as code must be named there.
    EXPECT_EQ(changes.find(c.to) != std::string::npos, !c.generated) << changes;
  }
}

TEST(SkeletonFiles, CoverageMarks) {
  // Three added files of 3, 2 and 1 lines, then a changed file whose hunk holds one context, one
  // removed and one added line.
  const std::string diff = added_file_diff("a.ts", {"1", "2", "3"}) + added_file_diff("b.ts", {"1", "2"}) +
                           added_file_diff("c.ts", {"1"}) + modified_file_diff("d.ts", 1, 1);
  // A line that is not listed may be called covered only when all changed lines could be covered:
  // 3 of 3 in a.ts, but 1 of 2 in b.ts. Entries that are not positive line numbers, such as "x"
  // and -1, are ignored.
  const auto doc = skeleton_of(diff, R"([
    {"id":"F-c1","kind":"coverage","subject":"a.ts","data":{"inReport":true,"uncoveredLines":[2,"x",-1],"coverableChanged":3,"changedLines":3}},
    {"id":"F-c2","kind":"coverage","subject":"b.ts","data":{"inReport":true,"uncoveredLines":[1],"coverableChanged":1,"changedLines":2}},
    {"id":"F-c3","kind":"coverage","subject":"c.ts","data":{"inReport":false,"uncoveredLines":[1]}},
    {"id":"F-c4","kind":"coverage","subject":"d.ts","data":{"inReport":true,"uncoveredLines":[1],"coverableChanged":1,"changedLines":1}}])");
  // Collects the marks of a file's first hunk, with "-" for a line that has none.
  auto marks = [&](std::size_t file) {
    std::vector<std::string> out;
    for (const auto& l : doc["files"][file]["hunks"][0]["lines"]) out.push_back(l.value("cov", "-"));
    return out;
  };
  EXPECT_EQ(marks(0), (std::vector<std::string>{"covered", "uncovered", "covered"}));
  EXPECT_EQ(marks(1), (std::vector<std::string>{"uncovered", "-"}));
  // The file is not in the report, so its list of uncovered lines is not used.
  EXPECT_EQ(marks(2), (std::vector<std::string>{"-"}));
  // Context and removed lines never get a mark, even when listed.
  EXPECT_EQ(marks(3), (std::vector<std::string>{"-", "-", "covered"}));
}

// An ordinary file shows at most 3000 lines and a generated one 300; the lock file counts as
// generated by its name.
TEST(SkeletonFiles, LineCapsCutLargeFiles) {
  sk::SkeletonInput in;
  in.files.push_back(big_added("big.ts", 3500));
  // Sets the counter without any removed line in the hunk. The total stays at 3500, not 3502,
  // which shows that it counts the diff's lines while the two counters are passed on as they are.
  in.files.back().removed = 2;
  in.files.push_back(big_added("package-lock.json", 500));
  const auto doc = sk::build(in);
  EXPECT_EQ(shown_lines(doc["files"][0]), 3000u);
  EXPECT_EQ(compact(doc["files"][0]["truncated"]), R"({"shown":3000,"total":3500,"added":3500,"deleted":2})");
  EXPECT_EQ(doc["files"][1]["generated"], true);
  EXPECT_EQ(shown_lines(doc["files"][1]), 300u);
  EXPECT_EQ(doc["files"][1]["truncated"]["shown"], 300);

  // The entry for the whole file applies no cap. It is made from the same input after the build,
  // so sk::build must leave the hunks in place, unlike the builds that give up the diff.
  const auto whole = sk::files::full_file(in.files[0], nullptr);
  EXPECT_EQ(shown_lines(whole), 3500u);
  EXPECT_FALSE(whole.contains("truncated"));
}

// Lines the diff read counted without keeping them are part of the file's total: the entry says
// it is cut, in the skeleton and in the whole-file entry alike.
TEST(SkeletonFiles, LinesLeftOutByTheDiffReadCountInTheTotal) {
  // The total is the lines kept plus those only counted: 3000 + 250000 = 253000 for the big file
  // and 10 + 5 = 15 for the small one. The added counters are set to match, as a diff read would
  // leave them.
  sk::SkeletonInput in;
  in.files.push_back(big_added("big.ts", 3000));
  in.files.back().cut_lines = 250000;
  in.files.back().added = 253000;
  in.files.push_back(big_added("small.ts", 10));
  in.files.back().cut_lines = 5;
  in.files.back().added = 15;
  const auto doc = sk::build(in);
  EXPECT_EQ(compact(doc["files"][0]["truncated"]), R"({"shown":3000,"total":253000,"added":253000,"deleted":0})");
  EXPECT_EQ(compact(doc["files"][1]["truncated"]), R"({"shown":10,"total":15,"added":15,"deleted":0})")
      << "a file whose own lines were cut does not say so";
  // Only the file whose lines the read left out, short of what the view may show, is a blind spot.
  std::vector<std::string> cut;
  for (const auto& b : doc["blindSpots"])
    if (b["kind"] == "diff")
      for (const auto& p : b["paths"]) cut.push_back(p.get<std::string>());
  // The 3000 lines kept of big.ts already fill what the view can show, so nothing more is lost
  // there; small.ts had room for its 5 missing lines.
  EXPECT_EQ(cut, std::vector<std::string>{"small.ts"});
  // Lifting the cap cannot bring back lines that were not kept, so even the whole-file entry has
  // to say that it is cut.
  const auto whole = sk::files::full_file(in.files[1], nullptr);
  EXPECT_EQ(shown_lines(whole), 10u);
  EXPECT_EQ(compact(whole["truncated"]), R"({"shown":10,"total":15,"added":15,"deleted":0})");
}

// Three hunks of 2000 lines against a cap of 3000: the first is whole, the second keeps 3000 -
// 2000 = 1000 lines, and the third disappears instead of staying as an empty hunk.
TEST(SkeletonFiles, CutFallsInsideAHunkAndDropsLaterHunks) {
  FileDiff f = big_added("a.ts", 2000);
  Hunk second = f.hunks[0];
  // Moves the copy's new-side numbers to 5001 through 7000 so that they do not repeat those of the
  // first hunk. Each line from the builder has a number, so reading it here is valid.
  for (auto& l : second.lines) *l.n += 5000;
  f.hunks.push_back(second);
  f.hunks.push_back(second);
  sk::SkeletonInput in;
  in.files.push_back(f);
  const auto doc = sk::build(in);
  ASSERT_EQ(doc["files"][0]["hunks"].size(), 2u);
  EXPECT_EQ(doc["files"][0]["hunks"][1]["lines"].size(), 1000u);
}

TEST(SkeletonFiles, ByteBudgetSharedByManyFiles) {
  // Twenty files estimated at 900,000 bytes each: every file gets 600,000 bytes, 2000 lines.
  const std::string text(272, 'z');
  // A line is estimated at 300 bytes, its 272 characters and 28 more, so 3000 lines make 900,000.
  // A share of 600,000 bytes then allows 600,000 / 300 = 2000 lines, below the cap of 3000 that
  // would otherwise apply.
  std::vector<FileDiff> files;
  for (int i = 0; i < 20; ++i) files.push_back(big_added("f" + std::to_string(i) + ".ts", 3000, text));
  const auto lk = sk::FactLookups{};
  auto shown = sk::files::line_plan(files, lk);
  for (auto n : shown) EXPECT_EQ(n, 2000u);
  // Many small files: the per-file budget is raised to its floor and cuts nothing.
  std::vector<FileDiff> small;
  // Twenty shares of 600,000 make 12,000,000 bytes, which is 2400 for each of 5000 files. Ten
  // lines need about 3000, so an equal share alone would cut these files; the floor keeps them
  // whole.
  for (int i = 0; i < 5000; ++i) small.push_back(big_added("s" + std::to_string(i) + ".ts", 10, text));
  shown = sk::files::line_plan(small, lk);
  for (auto n : shown) ASSERT_EQ(n, 10u);
}

// The location test depends on the line plan: a place is written only if the reader can see that
// line in the entry.
TEST(SkeletonFiles, LocationsOnlyOnShownLines) {
  // A marker on line 3200 of a file cut at 3000 lines is not located; one on line 10 is.
  sk::SkeletonInput in;
  in.files.push_back(big_added("big.ts", 3500));
  const auto facts = parse_json(R"([
    {"id":"F-1","kind":"marker","subject":"TODO","data":{"file":"big.ts","line":3200,"text":"late"}},
    {"id":"F-2","kind":"marker","subject":"TODO","data":{"file":"big.ts","line":10,"text":"early"}}])");
  // The input only points at the facts, so the parsed value must live until the build is done.
  in.facts = &facts;
  const auto doc = sk::build(in);
  const auto& items = doc["evidence"][0]["items"];
  EXPECT_FALSE(items[0].contains("at"));
  EXPECT_EQ(compact(items[1]["at"]), R"({"path":"big.ts","line":10})");
}

}  // namespace

namespace {

// The diff of one file whose lines (each with its marker) are `lines`.
std::string one_hunk_diff(std::string_view path, std::string_view header, const std::vector<std::string>& lines) {
  // The path is the same on both sides and the header is used as given, so the caller must make
  // its counts agree with the lines, each of which brings its own marker.
  std::string d = "diff --git a/" + std::string(path) + " b/" + std::string(path) +
                  "\nindex 1111111..2222222 100644\n--- a/" + std::string(path) + "\n+++ b/" + std::string(path) +
                  "\n" + std::string(header) + "\n";
  for (const auto& l : lines) d += l + "\n";
  return d;
}

// Checks that each way of producing the skeleton gives the same bytes as the plain build: entries
// written straight to text, read back piece by piece, held apart as texts, and made as texts from
// the start. The digest taken on the way must be that of the same text.
TEST(SkeletonFiles, EntriesMadeFromAGivenUpDiffWriteTheBuiltText) {
  // After the marker come 150 + 100 + 1 + 80 = 331 bytes. Of the 100 lead bytes only the last is
  // followed by a continuation byte and forms a character; the others are ill-formed, and they lie
  // across the place where a cut near 300 bytes would fall.
  const std::string long_line = "+" + std::string(150, 'a') + std::string(100, '\xC3') + "\xA9" + std::string(80, 'b');
  struct Case {
    const char* name;
    std::string diff;
    std::string facts;
  };
  // Each case reaches another part of the writer. The first has no files, so the empty list must
  // come out alike on all routes; the files of 3100 and 400 lines pass the caps of 3000 and 300,
  // so their cut marks are compared too.
  const std::vector<Case> cases = {
      {"no file at all", "", ""},
      {"coverage marks and a zone", modified_file_diff("src/a.ts", 2, 3),
       facts_doc(R"([{"id":"F-c","kind":"coverage","subject":"src/a.ts","data":{"inReport":true,"uncoveredLines":[2],
         "coverableChanged":3,"changedLines":3}},{"id":"F-z","kind":"zone","subject":"src/a.ts","data":{"zone":"red","entry":0}}])")},
      {"ill-formed UTF-8, a control character and a line past 300 bytes",
       one_hunk_diff("b.ts", "@@ -1,2 +1,3 @@",
                     {" ok", "-caf\xE9 \x01 tab\there", "+\xFF\xFEz \"quoted\" \\", long_line}),
       ""},
      {"a schedule read by the doors and the first change read by the computed changes",
       one_hunk_diff("deploy/cron.yaml",
                     "@@ -3,2 +3,3 @@ spec:", {" spec:", "+    - schedule:", "-  old: 1", "+  new: 2"}),
       ""},
      {"a file past its line cap and a generated lock file",
       added_file_diff("big.ts", std::vector<std::string>(3100, "x = 1")) +
           added_file_diff("package-lock.json", std::vector<std::string>(400, "\"v\": 1")),
       facts_doc(
           R"([{"id":"F-m","kind":"marker","subject":"TODO","data":{"file":"big.ts","line":12,"text":"later"}}])")},
      {"a rename, a deletion and a binary",
       "diff --git a/old.ts b/new.ts\nsimilarity index 90%\nrename from old.ts\nrename to new.ts\nindex 1..2 100644\n"
       "--- a/old.ts\n+++ b/new.ts\n@@ -1,1 +1,1 @@\n-a\n+b\n"
       "diff --git a/gone.ts b/gone.ts\ndeleted file mode 100644\nindex 3..0000000\n--- a/gone.ts\n+++ /dev/null\n"
       "@@ -1,1 +0,0 @@\n-gone\n"
       "diff --git a/img.png b/img.png\nindex 4..5 100644\nBinary files a/img.png and b/img.png differ\n",
       ""},
  };
  for (const Case& c : cases) {
    Fixture f(c.diff, c.facts);
    // The reference for all the comparisons below.
    const std::string built = compact(f.build());
    // Each route gets its own copy of the input, because building apart empties the hunks of the
    // files it is given. Passing f.in itself would leave the next routes nothing to read.
    sk::SkeletonInput given = f.in;
    const sk::Apart apart = sk::build_apart(given);
    std::string text;
    sk::write_compact(apart, text);
    EXPECT_EQ(text, built) << c.name << ": the text written from the entries differs from the built document's";
    // Read back piece by piece: the document its text reads as, and the digest of that text.
    sk::SkeletonInput again = f.in;
    // Filled while the pieces are read, so its value is that of the full text only once the read
    // has ended, which is why it is asked for last.
    vintrel_core::digest::Sha256 sha;
    const auto read = sk::read_back(sk::build_apart(again), &sha);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
    EXPECT_EQ(compact(read.value()), built) << c.name << ": the document read back piece by piece differs";
    EXPECT_EQ(read.value(), parse_json(built)) << c.name << ": not the document the whole text reads as";
    EXPECT_EQ(sha.hex(), vintrel_core::digest::sha256_hex(built)) << c.name << ": the digest is not the text's";
    // With the entries kept as their texts: the document without them, the texts, the digest,
    // and the text written from both.
    sk::SkeletonInput held = f.in;
    vintrel_core::digest::Sha256 held_sha;
    const auto texts = sk::read_back_apart(sk::build_apart(held), &held_sha);
    ASSERT_TRUE(texts.ok()) << c.name << ": " << texts.error().message;
    // The document keeps an empty list where the entries belong, which marks the place they are
    // put back to.
    EXPECT_EQ(texts.value().doc["files"], sk::Value::array()) << c.name << ": the entries are not held apart";
    // Putting the parsed texts back in their order must give the document that the whole text
    // reads as; this catches an entry that is lost, doubled or out of place.
    sk::Value put_back = texts.value().doc;
    for (const auto& t : texts.value().files) put_back["files"].push_back(parse_json(t));
    EXPECT_EQ(put_back, parse_json(built)) << c.name << ": the entries held apart are not the document's";
    EXPECT_EQ(held_sha.hex(), vintrel_core::digest::sha256_hex(built))
        << c.name << ": the digest apart is not the text's";
    std::string pieces;
    std::size_t count = 0;
    // The callback only joins and counts, so the result depends on the order of the calls, with
    // nothing added between pieces.
    sk::write_pieces(texts.value().doc, texts.value().files, [&](std::string_view p) {
      pieces += p;
      ++count;
    });
    EXPECT_EQ(pieces, built) << c.name << ": the text written from the entries held apart differs";
    // The shift divides by 65,536: a text of 200,000 bytes must come in at least 3 pieces, while
    // one shorter than 65,536 asks for none. This keeps a large document from being handed over as
    // one block.
    EXPECT_GE(count, pieces.size() >> 16) << c.name << ": the text came in fewer pieces than its size asks";
    // The entries made into their texts as they are made: the same texts, document and digest.
    sk::SkeletonInput made = f.in;
    vintrel_core::digest::Sha256 made_sha;
    // Here the entries become text during the build instead of during the reading, so texts,
    // document and digest are compared with the previous route as well as with the reference.
    const auto written = sk::read_back_apart(sk::build_apart_texts(made), &made_sha);
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.error().message;
    EXPECT_EQ(written.value().files, texts.value().files) << c.name << ": the texts made with the entries differ";
    EXPECT_EQ(written.value().doc, texts.value().doc) << c.name << ": the document made with the texts differs";
    EXPECT_EQ(made_sha.hex(), vintrel_core::digest::sha256_hex(built))
        << c.name << ": the digest made with the texts differs";
    // Once a file's text is made its hunks are released, so the diff and its text are not held in
    // memory together.
    for (const auto& file : made.files)
      EXPECT_TRUE(file.hunks.empty()) << c.name << ": the diff of " << file.path << " was kept beside its text";
    // The loop below indexes both lists, so their sizes must agree before it starts.
    ASSERT_EQ(given.files.size(), f.in.files.size()) << c.name;
    // Giving up the diff costs a file its hunks and nothing else checked here: the path and both
    // counters still equal those of f.in, which was not given to the routes that empty it.
    for (std::size_t i = 0; i < given.files.size(); ++i) {
      EXPECT_TRUE(given.files[i].hunks.empty()) << c.name << ": the diff of " << given.files[i].path << " was kept";
      EXPECT_EQ(given.files[i].path, f.in.files[i].path) << c.name;
      EXPECT_EQ(given.files[i].added, f.in.files[i].added) << c.name << ": " << f.in.files[i].path;
      EXPECT_EQ(given.files[i].removed, f.in.files[i].removed) << c.name << ": " << f.in.files[i].path;
    }
  }
}

}  // namespace
