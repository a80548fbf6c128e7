// Visual manifests: reading, the facts of their screens, and the checked copy of screenshots
// into the run folder (caps, kinds, containment, links); and metrics documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/reader.hpp"
#include "facts/readers/visual.hpp"

namespace {

namespace fs = std::filesystem;
namespace visual = vintrel_facts::readers::visual;
using namespace vintrel_facts::readers;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// The eight-byte PNG signature followed by filler. It passes as a PNG, so the content check looks
// at leading bytes and does not decode the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
// Starts with the JPEG marker bytes; the rest is filler. The same content also serves as the wrong
// kind of file under a .png name.
const std::string kJpg = "\xFF\xD8\xFF\xE0jpeg";

std::string reason(const FactDraft& f) { return f.data->at("reason").get<std::string>(); }

// GoogleTest builds a new fixture for each test, so the folders, the context and the budget never
// carry over. The tree folder holds the manifest's images, and the run folder receives the copies.
class VisualFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = bare_reader_ctx(tree.path().string(), FactKind::Visual);
    ctx.run_dir = run.path().string();
  }
  // Parses a manifest given as text and turns it into facts. The path needs no file behind it, but
  // its folder matters: image names are resolved against it, so by default they are looked up
  // under shots/. A second call in the same test continues with the budget the first one left.
  std::vector<FactDraft> read(const std::string& manifest, const std::string& path = "shots/manifest.json") {
    auto screens = visual::parse_manifest(manifest);
    EXPECT_TRUE(screens.ok()) << screens.error().text();
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so a failed parse is recorded above and leaves here with an empty list.
    if (!screens.ok()) return {};
    return visual::facts(*screens, path, ctx, budget);
  }
  TempDir tree;
  TempDir run;
  ReaderContext ctx;
  // Bytes that may still be copied. The copying lowers it in place, so a test can read from it how
  // much was copied.
  std::uint64_t budget = visual::kPassBudget;
};

TEST_F(VisualFacts, ScreensAddedRemovedAndChangedBeyondTheThreshold) {
  write_file(tree.path() / "shots/a-head.png", kPng);
  // The upper-case .JPEG ending checks two things: the kind is recognised whatever the case, and
  // the copy gets the ending .jpg.
  write_file(tree.path() / "shots/b-base.JPEG", kJpg);
  write_file(tree.path() / "shots/c-base.png", kPng);
  write_file(tree.path() / "shots/c-head.png", kPng);
  // Five screens for the five outcomes: added, removed, unchanged, changed, and one with no image
  // at all. The doubled backslashes are JSON escapes for a path with single ones, which must come
  // out with forward slashes.
  const auto facts = read(R"({"screens":[
    {"id":"/checkout","source":"route","head":"a-head.png","paths":["web\\pages\\checkout.tsx"]},
    {"id":"Login Flow","source":"flow","base":"b-base.JPEG"},
    {"id":"same","source":"story","base":"c-base.png","head":"c-head.png","diffRatio":0.001},
    {"id":"changed","source":"story","base":"c-base.png","head":"c-head.png","diffRatio":0.5},
    {"id":"nothing","source":"spec"}]})");
  // The screen "same" is the one without a fact: its ratio of 0.001 equals the default threshold,
  // and a change has to exceed it.
  ASSERT_EQ(facts.size(), 4u);
  const FactDraft& added = facts[0];
  EXPECT_EQ(added.kind, FactKind::Visual);
  EXPECT_EQ(added.change, Change::Added);
  EXPECT_EQ(added.source.path, "web/pages/checkout.tsx");
  // The stem is a lower-case form of the id without its leading slash, then a dash and eight more
  // characters: for /checkout that is 9 + 8 = 17 characters.
  const std::string stem = visual::screen_stem("/checkout");
  EXPECT_TRUE(stem.starts_with("checkout-")) << stem;
  EXPECT_EQ(stem.size(), std::string("checkout-").size() + 8);
  EXPECT_EQ(added.data->at("head"), "visual/" + stem + "-head.png");
  EXPECT_TRUE(added.data->at("base").is_null());
  // Compares the printed JSON and not the number, so the form in which the threshold is written is
  // fixed as well.
  EXPECT_EQ(added.data->at("threshold").dump(), "0.001");
  EXPECT_EQ(added.data->at("targeting"), "graph");
  EXPECT_EQ(read_file(run.path() / "visual" / (stem + "-head.png")), kPng);

  EXPECT_EQ(facts[1].change, Change::Removed);
  EXPECT_EQ(facts[1].data->at("base"), "visual/" + visual::screen_stem("Login Flow") + "-base.jpg");
  // This screen lists no paths, so its source falls back to the manifest.
  EXPECT_EQ(facts[1].source.path, "shots/manifest.json");
  EXPECT_EQ(facts[2].subject, "changed");
  EXPECT_EQ(facts[2].change, Change::Modified);
  EXPECT_EQ(facts[3].kind, FactKind::Unavailable);
  EXPECT_EQ(reason(facts[3]), "screen nothing: no base or head screenshot in shots/manifest.json");
  // Three PNG copies (a-head, c-base, c-head) and one JPEG. The unchanged screen names the same
  // two c files but costs nothing, so a screen without a fact is not copied.
  EXPECT_EQ(budget, visual::kPassBudget - 3 * kPng.size() - kJpg.size());

  // A configured threshold of 0 is written as the integer 0.
  ctx.config.visual = vintrel_core::model::VisualConfig{0.0};
  // The same screen and ratio that gave no fact above: 0.001 now exceeds the threshold of 0 and
  // makes one.
  const auto strict =
      read(R"({"screens":[{"id":"same","source":"story","base":"c-base.png","head":"c-head.png","diffRatio":0.001}]})");
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].data->at("threshold").dump(), "0");
}

TEST_F(VisualFacts, StemsAreSafeAndDistinct) {
  EXPECT_TRUE(visual::screen_stem("Login Flow").starts_with("login-flow-"));
  // Nothing in this id can be used in a file name, so the word "screen" takes its place.
  EXPECT_TRUE(visual::screen_stem("!!!").starts_with("screen-"));
  // Ids that differ only in punctuation need different stems, because the stem names the copied
  // file and one screen's image would otherwise overwrite the other's.
  EXPECT_NE(visual::screen_stem("a.b"), visual::screen_stem("a-b"));
  // The readable part would be 59 letters, a dash and b, 61 characters in all. Cut to 60 it ends
  // in its own dash, and the dash before the suffix follows, hence the two in a row.
  const std::string cut = visual::screen_stem(std::string(59, 'a') + " b");
  EXPECT_TRUE(cut.starts_with(std::string(59, 'a') + "--")) << cut;
}

TEST_F(VisualFacts, TooManyScreens) {
  std::string m = R"({"screens":[)";
  // Makes the ids s0 to s300, one screen over the limit. With a ratio of 0 a screen gives no fact,
  // and x.png never has to exist.
  for (int i = 0; i < 301; ++i)
    m += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) +
         R"(","source":"story","base":"x.png","head":"x.png","diffRatio":0})";
  m += "]}";
  // The 301st would be a fact of its own were it read.
  m.replace(m.rfind(R"("diffRatio":0)"), 13, R"("diffRatio":1)");
  const auto facts = read(m);
  // The single fact is the notice about the limit. Had the last screen been read, its ratio of 1
  // would have exceeded the threshold and added a second.
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "shots/manifest.json lists 301 screens: only the first 300 are read");
  EXPECT_EQ(facts[0].source.path, "shots/manifest.json");
}

TEST_F(VisualFacts, ImagesThatAreNotCopied) {
  TempDir outside;
  write_file(outside.path() / "out.png", kPng);
  write_file(tree.path() / "shots/real.png", kPng);
  // JPEG bytes under a .png name: the ending alone would let it through, so the content must be
  // compared with the kind that the name promises.
  write_file(tree.path() / "shots/fake.png", kJpg);
  // One byte over the cap of 5 * 1024 * 1024 = 5242880, while max.png below is exactly at it and
  // must still be copied.
  write_file(tree.path() / "shots/big.png", kPng + std::string(visual::kMaxImageBytes + 1 - kPng.size(), 'x'));
  write_file(tree.path() / "shots/max.png", kPng + std::string(visual::kMaxImageBytes - kPng.size(), 'x'));
  // The target is a valid image inside the tree, so nothing but the link itself can be the reason
  // for refusing it. The folder link below leads outside and is reported as that instead.
  fs::create_symlink(tree.path() / "shots/real.png", tree.path() / "shots/link.png");
  fs::create_symlink(outside.path(), tree.path() / "shots/away");
  fs::create_directories(tree.path() / "shots/dir.png");
  // A plain open for reading blocks on a pipe until something writes to it, so a copy that did so
  // before checking the kind of file would hang the test.
  ASSERT_EQ(::mkfifo((tree.path() / "shots/pipe.png").c_str(), 0600), 0);
  // The three names without a usable ending are never created, yet their message is about the kind
  // and not "not found": the ending is judged before the file is looked up. Messages repeat the
  // name as the manifest gives it.
  struct Case {
    std::string image;
    std::string error;  // empty: copied
  } cases[] = {
      {"max.png", ""},
      {"big.png", "big.png: 5242881 bytes, over the 5242880-byte cap"},
      {"fake.png", "fake.png: content is not png"},
      {"noext", "noext: not a png, jpg or webp file"},
      {"dot.", "dot.: not a png, jpg or webp file"},
      {"x.p1g", "x.p1g: not a png, jpg or webp file"},
      {"../../" + outside.path().filename().string() + "/out.png",
       "../../" + outside.path().filename().string() + "/out.png: outside the tree the manifest was produced in"},
      {(outside.path() / "out.png").string(),
       (outside.path() / "out.png").string() + ": outside the tree the manifest was produced in"},
      {"away/out.png", "away/out.png: outside the tree the manifest was produced in"},
      {"link.png", "link.png: a symlink, not followed"},
      {"missing.png", "missing.png: not found"},
      {"nodir/x.png", "nodir/x.png: not found"},
      {"dir.png", "dir.png: not a regular file"},
      {"pipe.png", "pipe.png: not a regular file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    // Filled by position, so the order of these values must follow the struct. It points to the
    // error list and the budget, which therefore have to outlive it. The stem is given directly
    // and becomes the start of the file name.
    visual::CopyContext copy{(run.path() / "visual").string(), &errors,     &budget, tree.path().string(),
                             (tree.path() / "shots").string(), "s-00000000"};
    // Returns a JSON value: the path of the copy relative to the run folder, or null with exactly
    // one message added to the list.
    const Value v = visual::copy_screenshot(copy, c.image, "head");
    if (c.error.empty()) {
      EXPECT_EQ(v, "visual/s-00000000-head.png") << c.image;
      EXPECT_TRUE(errors.empty()) << c.image << ": " << (errors.empty() ? "" : errors[0]);
    } else {
      EXPECT_TRUE(v.is_null()) << c.image;
      ASSERT_EQ(errors.size(), 1u) << c.image;
      EXPECT_EQ(errors[0], c.error);
    }
  }
  // The copy replaced nothing but its own file, and never went through the link.
  EXPECT_EQ(read_file(outside.path() / "out.png"), kPng);

  // The pass budget: once below one image's cap, nothing more is copied.
  std::uint64_t low = visual::kMaxImageBytes - 1;
  std::vector<std::string> errors;
  visual::CopyContext copy{(run.path() / "visual").string(), &errors, &low, tree.path().string(),
                           (tree.path() / "shots").string(), "s"};
  // The image has just 21 bytes and would fit in what is left. It is refused all the same, because
  // the remaining budget is held against the cap for one image and not against the size of the
  // file.
  EXPECT_TRUE(visual::copy_screenshot(copy, std::string("real.png"), "base").is_null());
  EXPECT_EQ(errors, (std::vector<std::string>{"real.png: not copied, 536870912 bytes of screenshots already copied"}));
}

TEST_F(VisualFacts, NoRunFolderAndStandardOutput) {
  write_file(tree.path() / "h.png", kPng);
  // SetUp has set the run folder, so it is taken away again here to reach the branch where there
  // is nowhere to copy to.
  ctx.run_dir.reset();
  ctx.untargeted = true;
  const auto facts = read(R"({"screens":[{"id":"x","source":"spec","head":"h.png"}]})", "<stdout of shots>");
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].source.path, ".");
  // The screen keeps its fact when its image cannot be copied: the image becomes null and the
  // cause goes into imageErrors.
  EXPECT_TRUE(facts[0].data->at("head").is_null());
  EXPECT_EQ(facts[0].data->at("imageErrors"), Value::parse(R"(["h.png: no run folder to copy it to"])"));
  EXPECT_EQ(facts[0].data->at("targeting"), "none");
  EXPECT_EQ(facts[0].data->at("targetingReason"),
            "the provider does not use {screens-of-changed}: its own list of screens ran");
}

TEST_F(VisualFacts, SourcePathsOutsideTheTreeAreNotKept) {
  // One path climbs out of the tree and one is absolute, so neither can be the source. The
  // manifest lies outside the tree too, which rules out the usual fallback and leaves ".". The
  // file h.png does not exist, and the screens still give their facts.
  const auto facts = read(R"({"screens":[
      {"id":"a","source":"spec","head":"h.png","paths":["../../etc/passwd"]},
      {"id":"b","source":"spec","head":"h.png","paths":["/abs/x.ts"]}]})",
                          "../elsewhere/manifest.json");
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].source.path, ".");
  EXPECT_EQ(facts[1].source.path, ".");
}

TEST(VisualManifests, RefusedDocuments) {
  // Each document breaks one rule: an unknown key, an unknown source, an empty id, a ratio above
  // 1, and no screens at all.
  for (const char* bad : {R"({"screens":[],"x":1})", R"({"screens":[{"id":"a","source":"photo"}]})",
                          R"({"screens":[{"id":"","source":"spec"}]})",
                          R"({"screens":[{"id":"a","source":"spec","diffRatio":2}]})", "{}"}) {
    auto r = visual::parse_manifest(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().text().starts_with("does not match visual-manifest.schema.json: ")) << r.error().text();
  }
  // Text that is not JSON fails before the schema is looked at and has its own prefix.
  EXPECT_TRUE(visual::parse_manifest("[").error().text().starts_with("not JSON: "));
  // A ratio of 1 is the upper end of the range and is still accepted, unlike the 2 above.
  auto ok = visual::parse_manifest(R"({"screens":[{"id":"a","source":"spec","diffRatio":1}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_FALSE((*ok)[0].title);
  EXPECT_EQ((*ok)[0].diff_ratio, 1.0);
}

TEST(MetricsDocuments, ReadAfterTheSchemaCheck) {
  // The key base must be present but may be null, which is read as "no earlier value". Leaving the
  // key out is refused further down, and so is a null head.
  auto ok = metrics::parse_metrics(R"({"metrics":[{"name":"bundle","base":null,"head":120,"unit":"kB"},)"
                                   R"({"name":"lcp","base":1.5,"head":2,"threshold":0.2,"better":"lower"}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_FALSE((*ok)[0].base);
  EXPECT_EQ((*ok)[0].head, 120.0);
  EXPECT_EQ((*ok)[1].base, 1.5);
  EXPECT_EQ((*ok)[1].better, vintrel_core::model::Better::Lower);
  // An empty list is a valid document, not an error.
  auto empty = metrics::parse_metrics(R"({"metrics":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // In order: base left out, head null, a negative threshold, an unknown word for better, and an
  // unknown key inside a metric and at the top level.
  for (const char* bad :
       {R"({"metrics":[{"name":"a","head":1}]})", R"({"metrics":[{"name":"a","base":1,"head":null}]})",
        R"({"metrics":[{"name":"a","base":1,"head":1,"threshold":-1}]})",
        R"({"metrics":[{"name":"a","base":1,"head":1,"better":"more"}]})",
        R"({"metrics":[{"name":"a","base":1,"head":1,"x":0}]})", R"({"metrics":[],"x":0})"}) {
    auto r = metrics::parse_metrics(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().text().starts_with("does not match metrics.schema.json: ")) << r.error().text();
  }
  // Through the front end, each metric is judged: 2 - 1.5 exceeds the threshold of 0.2.
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::Metric);
  ReaderInput in;
  in.path = "<stdout of measure>";
  in.text = R"({"metrics":[{"name":"lcp","base":1.5,"head":2,"threshold":0.2}]})";
  const auto r = read_reports({in}, ctx, Format::VintrelMetrics);
  ASSERT_EQ(r.facts.size(), 1u);
  // The metric does not say which direction is better, and the rise is still rated dangerous.
  EXPECT_EQ(r.facts[0].severity_hint, vintrel_core::model::SeverityHint::Dangerous);
  EXPECT_EQ(r.facts[0].source.path, ".");
}

}  // namespace
