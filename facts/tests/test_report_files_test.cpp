/*
 * Checks how file names written in a test report become attachments that can be shown. resolve
 * looks for a listed name inside one artifact folder and answers with a path and size or with a
 * problem; attachment adds the name, kind and content type to that answer. Cypress screenshots,
 * which no report lists, are collected from the folder and matched to a case by title and spec.
 * Every path handed out is relative to the folder, with the caller's label in front when there is
 * one.
 */
#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "facts/test_report/files.hpp"

namespace fs = std::filesystem;
namespace tr = vintrel_facts::test_report;
using tr::AttachmentKind;
using tr::AttachmentProblem;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {
// Turns either outcome into one string, "path size" or the problem's word, so that a table row can
// state both with the same field.
std::string resolved(const fs::path& folder, std::string_view root, std::string_view listed) {
  const auto r = tr::files::resolve(folder, root, listed);
  if (const auto* a = std::get_if<tr::files::Accepted>(&r)) return a->path + " " + std::to_string(a->size);
  return std::string(tr::to_string(std::get<AttachmentProblem>(r)));
}
}  // namespace

TEST(AttachmentFiles, Resolve) {
  TempDir dir;
  const auto folder = dir / "art";
  write_file(folder / "test-results/shot.png", "png");
  write_file(folder / "junit/trace.zip", "zip");
  write_file(dir / "secret.png", "s");
  write_file(folder / "big.png", "");
  // One byte over the cap is refused and exactly the cap is accepted, so the limit is inclusive.
  // Resizing sets the length without writing the content.
  fs::resize_file(folder / "big.png", tr::kAttachmentCap + 1);
  write_file(folder / "cap.png", "");
  fs::resize_file(folder / "cap.png", tr::kAttachmentCap);
  // Neither link may be followed. The first points at a file inside the folder and is refused all
  // the same; the second would lead up to secret.png through a path that looks internal.
  fs::create_symlink(folder / "test-results/shot.png", folder / "link.png");
  fs::create_directories(folder / "sub");
  fs::create_directory_symlink(dir.path(), folder / "sub/up");
  struct Case {
    const char* root;
    const char* listed;
    std::string want;
  };
  // An absolute path names a place on the CI machine, so its tail is what finds the file:
  // /builds/group/project/test-results/shot.png ends at test-results/shot.png, for Windows
  // separators too. If no tail exists, the answer is "outside". A relative name may climb from
  // root as long as it stays in the folder: "../test-results/shot.png" from junit does,
  // "../secret.png" from the top does not. A folder is no attachment and reads as "absent".
  const Case cases[] = {
      {"junit", "/builds/group/project/test-results/shot.png", "test-results/shot.png 3"},
      {"junit", "/builds/group/project/test-results/none.png", "outside"},
      {"junit", "C:\\ci\\test-results\\shot.png", "test-results/shot.png 3"},
      {"junit", " trace.zip ", "junit/trace.zip 3"},
      {"junit", "../test-results/shot.png", "test-results/shot.png 3"},
      {"junit", "test-results/shot.png", "test-results/shot.png 3"},
      {"", "../secret.png", "outside"},
      {"", "missing.png", "absent"},
      {"", "link.png", "outside"},
      {"", "sub/up/secret.png", "outside"},
      {"", "big.png", "tooLarge"},
      {"", "cap.png", "cap.png 20971520"},
      {"", "test-results", "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(folder, c.root, c.listed), c.want) << c.listed;
  EXPECT_EQ(resolved(dir / "nothing", "", "x.png"), "absent");

  // The label is joined to the path as seen from the folder, not from the report's own place:
  // junit/../test-results becomes test-results behind "ci/11/junit".
  const auto a = tr::files::attachment(folder, "ci/11/junit", "junit", "..\\test-results\\shot.png");
  EXPECT_EQ(a, (tr::Attachment{"shot.png", "ci/11/junit/test-results/shot.png", AttachmentKind::Image, "image/png", 3,
                               std::nullopt}));
  // A refused file keeps its name, kind and type, so it can still be listed, but has a problem
  // instead of a path and size.
  const auto big = tr::files::attachment(folder, "", "", "big.png");
  EXPECT_EQ(big, (tr::Attachment{"big.png", std::nullopt, AttachmentKind::Image, "image/png", std::nullopt,
                                 AttachmentProblem::TooLarge}));
}

TEST(AttachmentFiles, KindsAndNormalForm) {
  using P = std::pair<AttachmentKind, std::optional<std::string>>;
  // The extension decides, whatever its case. Without one, as in README or "x.", the kind is
  // Other.
  EXPECT_EQ(tr::files::kind_of("SHOT.PNG"), (P{AttachmentKind::Image, "image/png"}));
  EXPECT_EQ(tr::files::kind_of("a.JPeG"), (P{AttachmentKind::Image, "image/jpeg"}));
  EXPECT_EQ(tr::files::kind_of("trace.zip"), (P{AttachmentKind::Trace, std::nullopt}));
  EXPECT_EQ(tr::files::kind_of("out.log"), (P{AttachmentKind::Text, std::nullopt}));
  EXPECT_EQ(tr::files::kind_of("v.webm"), (P{AttachmentKind::Video, std::nullopt}));
  EXPECT_EQ(tr::files::kind_of("README"), (P{AttachmentKind::Other, std::nullopt}));
  EXPECT_EQ(tr::files::kind_of("x."), (P{AttachmentKind::Other, std::nullopt}));
  EXPECT_EQ(tr::normalize_relative("a/./b/../c"), "a/c");
  // An empty result is a valid path, the folder itself, and differs from no value, which means
  // that the path climbs out, is absolute or starts with a drive letter.
  EXPECT_EQ(tr::normalize_relative("a/.."), "");
  EXPECT_EQ(tr::normalize_relative("../a"), std::nullopt);
  EXPECT_EQ(tr::normalize_relative("/a"), std::nullopt);
  EXPECT_EQ(tr::normalize_relative("C:a"), std::nullopt);
}

TEST(CypressShots, BelongToTheirCase) {
  TempDir dir;
  const auto shot = "screenshots/login.cy.ts/login -- shows an error (failed).png";
  write_file(dir / shot, "png!");
  write_file(dir / "screenshots/login.cy.ts/login -- shows an error.png", "p");
  write_file(dir / "screenshots/signup.cy.ts/signup -- shows an error (failed).png", "p");
  // Two decoys: a screenshots folder under node_modules, which is not searched, and a file that
  // merely has the folder's name.
  write_file(dir / "node_modules/screenshots/x (failed).png", "p");
  write_file(dir / "screenshots.png", "p");
  const auto shots = tr::files::cypress_shots(dir.path());
  EXPECT_EQ(shots, (std::vector<std::string>{"screenshots/login.cy.ts/login -- shows an error (failed).png",
                                             "screenshots/login.cy.ts/login -- shows an error.png",
                                             "screenshots/signup.cy.ts/signup -- shows an error (failed).png"}));
  // The spec is compared by its file name, so cypress/e2e/login.cy.ts meets the folder
  // login.cy.ts. Of that spec's two pictures, just the one marked (failed) is given.
  const auto of = tr::files::cypress_shots_of(shots, " shows an error ", "cypress/e2e/login.cy.ts", dir.path(), "ci/7");
  ASSERT_EQ(of.size(), 1u);
  EXPECT_EQ(of[0], (tr::Attachment{"login -- shows an error (failed).png", std::string("ci/7/") + shot,
                                   AttachmentKind::Image, "image/png", 4, std::nullopt}));
  // The title may carry the suite in front, with a space where the file name has " -- ".
  EXPECT_EQ(tr::files::cypress_shots_of(shots, "login shows an error", "login.cy.ts", dir.path(), "").size(), 1u);
  EXPECT_EQ(tr::files::cypress_shots_of(shots, "shows an error", "other.cy.ts", dir.path(), "").size(), 0u);
  // Without a spec name both failed screenshots match the title.
  EXPECT_EQ(tr::files::cypress_shots_of(shots, "shows an error", std::nullopt, dir.path(), "").size(), 2u);
  // Nothing stands before the (failed) mark here. An empty title would be the end of every title,
  // so it must match none.
  EXPECT_FALSE(tr::files::shot_matches("x", "a/ (failed).png"));
  EXPECT_TRUE(tr::files::shot_matches("suite test", "s/suite -- test (failed).png"));
}
