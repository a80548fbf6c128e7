/*
 * Checks path containment at two levels: by spelling alone, where form_of sorts a name without any
 * file being made, and against real directories and symlinks built in a TempDir. inside_tree
 * resolves a path that must exist and returns its canonical form, while within also accepts a path
 * whose last parts do not exist yet.
 */
#include "core/path.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"

namespace fs = std::filesystem;
namespace path = vintrel_core::path;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// ---------------------------------------------------------------------------------------
// Containment

TEST(FormOf, RepositoryPathSpellings) {
  using path::Form;
  struct Case {
    std::string name;
    Form form;
  };
  // The NUL cases pass an explicit length, since a plain literal would end at the first NUL.
  // "../\0" expects Parent, so a ".." part outranks a NUL byte.
  for (const Case& c : std::vector<Case>{
           {"src/a.rs", Form::Relative},
           {"./a", Form::Relative},
           {"a/", Form::Relative},
           {"a//b", Form::Relative},
           {"..a/b..", Form::Relative},
           // A backslash is a character of a name, never a separator: git holds "..\x" as a file.
           {"..\\x", Form::Relative},
           {"a\\..\\b", Form::Relative},
           {"\\lead", Form::Relative},
           {"C:\\x", Form::Relative},
           {"", Form::NotRelative},
           {"/etc/passwd", Form::NotRelative},
           {"//x", Form::NotRelative},
           {"/..", Form::NotRelative},
           {"..", Form::Parent},
           {"a/..", Form::Parent},
           {"a/../b", Form::Parent},
           {"../", Form::Parent},
           {std::string("a\0b", 3), Form::Nul},
           {std::string("\0", 1), Form::Nul},
           {std::string("../\0", 4), Form::Parent},
       }) {
    EXPECT_EQ(path::form_of(c.name), c.form) << "for the name \"" << c.name << "\" (" << c.name.size() << " bytes)";
  }
}

TEST(InsideTree, Cases) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "sub/file.txt", "x");
  write_file(dir / "outside.txt", "y");
  fs::create_symlink(dir / "outside.txt", root / "link");
  // The expected value is canonical too, so the comparison holds even if the temporary directory
  // is itself reached through a symlink.
  const auto canonical = fs::canonical(root / "sub/file.txt");

  EXPECT_EQ(path::inside_tree(root, "sub/file.txt"), canonical);
  EXPECT_FALSE(path::inside_tree(root, "../outside.txt").has_value());
  // The link's name lies under root but its target does not, and the target decides.
  EXPECT_FALSE(path::inside_tree(root, "link").has_value());
  EXPECT_FALSE(path::inside_tree(root, "missing.txt").has_value());
  EXPECT_FALSE(path::inside_tree(root, dir / "outside.txt").has_value());
  EXPECT_FALSE(path::inside_tree(dir / "nope", "x").has_value());
  EXPECT_TRUE(path::inside_tree(root, ".").has_value());
}

TEST(Within, Cases) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  fs::create_directories(dir / "rootx");
  EXPECT_TRUE(path::within(root, root / "new/dir/file.txt"));
  EXPECT_TRUE(path::within(root, root));
  // Lexically this is root/x, yet a ".." after a missing folder is refused.
  EXPECT_FALSE(path::within(root, root / "new/../x"));
  EXPECT_FALSE(path::within(root, dir / "rootx/a"));  // /a/bc is not inside /a/b
  EXPECT_FALSE(path::within(root, "no-such-folder-here/x"));
  EXPECT_FALSE(path::within(dir / "missing-root", root));
  // Through this link up/escape.txt means dir/escape.txt, outside root, even though no such file
  // exists.
  fs::create_symlink(dir.path(), root / "up");
  EXPECT_FALSE(path::within(root, root / "up/escape.txt"));
}

// 0xFF never occurs in UTF-8, so that one byte becomes U+FFFD (EF BF BD).
TEST(ToPosix, ReplacesInvalidUtf8) { EXPECT_EQ(path::to_posix(fs::path("a/\xFF.txt")), "a/\xEF\xBF\xBD.txt"); }
