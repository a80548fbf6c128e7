#include "core/forge/unzip.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/exec.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace unzip = vintrel_core::forge::unzip;
using vintrel_test::python_zip;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

std::uint32_t get32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
// Offset of the first central directory header.
std::size_t central(const std::string& b) { return get32(b, b.size() - 22 + 16); }

std::string result(const unzip::UnzipLimits& limits, std::string_view bytes, const fs::path& dest) {
  auto r = unzip::unzip(bytes, dest, limits);
  if (!r) return "err " + r.error();
  std::string s = "ok";
  for (const auto& p : *r) s += " " + p;
  return s;
}

// Every entry below `root`, as sorted relative paths.
std::string tree(const fs::path& root) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    all.push_back(fs::relative(it->path(), root).string());
  std::sort(all.begin(), all.end());
  std::string s;
  for (const auto& p : all) s += " " + p;
  return s;
}

}  // namespace

TEST(Unzip, NamesAndFolders) {
  TempDir dir;
  const auto bytes = python_zip(dir, R"(
for n in ['../evil', '/etc/x', 'C:x', 'a/../../b', '\\abs', 'a/./b/../c', 'folder/', 'd/e.txt', 'x/../y']:
    z.writestr(n, 'data of ' + n)
info = zipfile.ZipInfo('exec.sh')
info.external_attr = 0o100755 << 16
z.writestr(info, 'run')
)");
  const auto dest = dir / "out";
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, bytes, dest), "ok a/c d/e.txt y exec.sh");
  EXPECT_EQ(read_file(dest / "a/c"), "data of a/./b/../c");
  EXPECT_FALSE(fs::exists(dir / "evil"));
  EXPECT_FALSE(fs::exists(dest / "folder"));
  struct stat st {};
  ASSERT_EQ(::stat((dest / "exec.sh").c_str(), &st), 0);
  const auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
}

// An archive is extracted whole or not at all. What can be told from its entries (a second entry
// of one path, which would replace the first without a word; a name no file may have) refuses it
// before anything is written; what its data gets wrong takes back the files written before.
TEST(Unzip, AnArchiveIsRefusedWhole) {
  TempDir dir;
  const auto repeated = python_zip(dir, R"(
import warnings
warnings.simplefilter('ignore')
z.writestr('report/junit.xml', 'failing')
z.writestr('other.txt', 'o')
z.writestr('report/./junit.xml', 'passing')
z.writestr('after.txt', 'a')
)");
  const auto git = python_zip(dir,
                              "z.writestr('junit/a.xml', 'a')\nz.writestr('junit/b.xml', 'b')\n"
                              "z.writestr('.git/config', '[core]')");
  const auto git_below = python_zip(dir, "z.writestr('a.xml', 'a')\nz.writestr('sub/.GIT/hooks/x', 'h')");
  std::string crc = python_zip(dir, "z.writestr('a.txt', 'one')\nz.writestr('b/c.txt', 'two')");
  // The second entry's checksum, in its central header.
  crc[central(crc) + 46 + 5 + 16] ^= 1;
  struct Case {
    const char* name;
    const std::string& bytes;
    std::string want;
  };
  const Case cases[] = {
      {"a path twice", repeated, "err zip entry report/./junit.xml (#2) repeats report/junit.xml; nothing written"},
      {"git's folder after two reports", git,
       "err refused the path \".git/config\": the component \".git\" (git's own) is refused; nothing written"},
      {"git's folder below, in capitals", git_below,
       "err refused the path \"sub/.GIT/hooks/x\": the component \".GIT\" (git's own) is refused; nothing written"},
      {"a checksum wrong after a file written", crc,
       "err zip entry b/c.txt: CRC-32 mismatch; the 1 file(s) written before it removed"},
  };
  for (const auto& c : cases) {
    const auto dest = dir / (std::string("out-") + c.name);
    EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, c.bytes, dest), c.want) << c.name;
    EXPECT_FALSE(fs::exists(dest)) << c.name << ": the archive left" << tree(dest);
  }
  // In a folder that was there, only what the archive wrote goes.
  const auto there = dir / "there";
  write_file(there / "mine.txt", "kept");
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, crc, there),
            "err zip entry b/c.txt: CRC-32 mismatch; the 1 file(s) written before it removed");
  EXPECT_EQ(tree(there), " mine.txt");
}

TEST(Unzip, SymlinkEntriesAndLinksInTheDestination) {
  TempDir dir;
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  write_file(dir / "src/target.txt", "secret");
  fs::create_symlink("target.txt", dir / "src/link");
  vintrel_core::exec::ExecOptions o;
  o.cwd = dir / "src";
  ASSERT_TRUE(
      vintrel_core::exec::run("zip", {"-q", "-y", (dir / "l.zip").string(), "link", "target.txt"}, o).success());
  const auto dest = dir / "out";
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, read_file(dir / "l.zip"), dest), "ok target.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link")));

  // Links already in the destination are never followed, for a folder or for the file.
  const auto bytes = python_zip(dir, "z.writestr('sub/x', 'X')\nz.writestr('f', 'F')");
  const auto dest2 = dir / "out2";
  fs::create_directories(dest2);
  fs::create_directory_symlink(outside, dest2 / "sub");
  const auto r = result(unzip::ARTIFACT_LIMITS, bytes, dest2);
  EXPECT_TRUE(r.starts_with("err cannot create " + (dest2 / "sub").string() + ": ")) << r;
  fs::remove(dest2 / "sub");
  write_file(outside / "f", "keep");
  fs::create_symlink(outside / "f", dest2 / "f");
  const auto r2 = result(unzip::ARTIFACT_LIMITS, bytes, dest2);
  EXPECT_TRUE(r2.starts_with("err cannot write " + (dest2 / "f").string() + ": ")) << r2;
  EXPECT_EQ(read_file(outside / "f"), "keep");
  EXPECT_EQ(tree(outside), " f");
}

TEST(Unzip, RawChecks) {
  TempDir dir;
  const auto good = python_zip(dir, "z.writestr('a.txt', 'hello')");
  std::string commented = python_zip(dir, "z.writestr('a.txt', 'hello')\nz.comment = b'c' * 65535");
  std::string far = good + std::string(65536, 'z');
  std::string count_ffff = good;
  count_ffff[count_ffff.size() - 22 + 10] = '\xff';
  count_ffff[count_ffff.size() - 22 + 11] = '\xff';
  std::string locator = good;
  put32(locator, locator.size() - 22 - 20, 0x07064b50);
  std::string entry64 = good;
  put32(entry64, central(entry64) + 24, 0xFFFFFFFF);
  const auto dest = dir / "out";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "err not a zip archive (no end of central directory)"},
      {"21 bytes", std::string(21, '\0'), "err not a zip archive (no end of central directory)"},
      {"long comment", commented, "ok a.txt"},
      {"record too far back", far, "err not a zip archive (no end of central directory)"},
      {"count 0xFFFF", count_ffff, "err zip64 archives are not supported"},
      {"zip64 locator", locator, "err zip64 archives are not supported"},
      {"zip64 entry", entry64, "err zip64 entry a.txt is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, c.bytes, dest), c.want) << c.name;
}

TEST(Unzip, EntryData) {
  TempDir dir;
  const auto stored = python_zip(dir, "z.writestr('a.txt', 'hello')");
  const auto deflated = python_zip(dir, "z.writestr('b.bin', b'\\0' * 1048576, zipfile.ZIP_DEFLATED)");
  std::string longer = stored;
  put32(longer, central(longer) + 24, 4);
  std::string bomb = deflated;
  put32(bomb, central(bomb) + 24, 1000);
  std::string shorter = deflated;
  put32(shorter, central(shorter) + 24, 1048577);
  std::string crc = stored;
  crc[central(crc) + 16] ^= 1;
  std::string encrypted = stored;
  encrypted[central(encrypted) + 8] |= 1;
  std::string corrupt = deflated;
  const auto local = get32(corrupt, central(corrupt) + 42);
  // A final block of the reserved type.
  corrupt[local + 30 + 5] = '\x07';
  std::string bad_local = stored;
  put32(bad_local, 0, 0);
  const auto dest = dir / "out";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"stored", stored, "ok a.txt"},
      {"deflated", deflated, "ok b.bin"},
      {"longer than declared", longer, "err zip entry a.txt is +5 bytes, declares 4"},
      {"inflates past declared", bomb, "err zip entry b.bin is +1001 bytes, declares 1000"},
      {"shorter than declared", shorter, "err zip entry b.bin is 1048576 bytes, declares 1048577"},
      {"flipped crc", crc, "err zip entry a.txt: CRC-32 mismatch"},
      {"encrypted", encrypted, "err zip entry a.txt is encrypted"},
      {"bad local header", bad_local, "err zip entry a.txt: bad local header"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dest);
    EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, c.bytes, dest), c.want) << c.name;
    if (c.want.starts_with("err")) {
      EXPECT_FALSE(fs::exists(dest)) << c.name;
    }
  }
  fs::remove_all(dest);
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, corrupt, dest), "err zip entry b.bin: corrupt compressed data");
  EXPECT_FALSE(fs::exists(dest));
}

TEST(Unzip, Caps) {
  TempDir dir;
  const unzip::UnzipLimits small{10, 20, 3};
  const auto fits = python_zip(dir, "z.writestr('a', 'x' * 10)\nz.writestr('b/', '')\nz.writestr('c', 'y' * 10)");
  const auto entry_over = python_zip(dir, "z.writestr('a', 'x' * 11)");
  const auto total_over = python_zip(
      dir, "z.writestr('a', 'x' * 10)\nz.writestr('../s', 'z' * 10)\nz.writestr('c', 'y' * 10)\nz.writestr('d', 'w')");
  const auto four = python_zip(dir, "for i in range(4): z.writestr(str(i), 'q')");
  const auto third_bad =
      python_zip(dir, "z.writestr('one', '1')\nz.writestr('two', '2')\nz.writestr('three', 'x' * 11)");
  struct Case {
    const char* name;
    const std::string& bytes;
    std::string want;
    std::string files;
  };
  const Case cases[] = {
      {"exact caps pass", fits, "ok a c", " a c"},
      {"entry cap", entry_over, "err zip entry a declares 11 bytes, more than 10", ""},
      // The count is checked before any size.
      {"count before sizes", total_over, "err zip archive has 4 entries, more than 3", ""},
      {"entry count", four, "err zip archive has 4 entries, more than 3", ""},
      {"third entry fails", third_bad, "err zip entry three declares 11 bytes, more than 10", ""},
  };
  for (const auto& c : cases) {
    const auto dest = dir / (std::string("out-") + c.name);
    EXPECT_EQ(result(small, c.bytes, dest), c.want) << c.name;
    EXPECT_EQ(tree(dest), c.files) << c.name;
  }
  const unzip::UnzipLimits total{10, 20, 10};
  EXPECT_EQ(result(total, total_over, dir / "t"), "err zip archive expands past 20 bytes");
}

// Archives extracted one after the other share one budget: the archive that would pass it
// fails with the budget's text, whatever its own size.
TEST(Unzip, ArchivesOfOneRunShareOneBudget) {
  TempDir dir;
  const auto ten = python_zip(dir, "z.writestr('a', 'x' * 6)\nz.writestr('b', 'y' * 4)");
  unzip::ExtractBudget budget(25);
  struct Case {
    const char* name;
    std::string want;
    std::string files;
  };
  const Case cases[] = {
      {"first", "ok a b", " a b"},
      {"second", "ok a b", " a b"},
      // 20 bytes taken: the archive's 10 do not fit the 5 left.
      {"third", "err the artifacts of this run expand past 25 bytes in all", ""},
      {"fourth", "err the artifacts of this run expand past 25 bytes in all", ""},
  };
  for (const auto& c : cases) {
    const auto dest = dir / c.name;
    auto r = unzip::unzip(ten, dest, unzip::ARTIFACT_LIMITS, &budget);
    std::string got = r ? "ok" : "err " + r.error();
    if (r)
      for (const auto& p : *r) got += " " + p;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(tree(dest), c.files) << c.name;
  }
  // Without a budget only the archive's own caps hold.
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, ten, dir / "alone"), "ok a b");
}

TEST(Unzip, ArtifactEntryCount) {
  TempDir dir;
  const auto limit = python_zip(dir, "for i in range(20000): z.writestr('f/%d' % i, '')");
  const auto over = python_zip(dir, "for i in range(20001): z.writestr('f/%d' % i, '')");
  EXPECT_EQ(result(unzip::ARTIFACT_LIMITS, over, dir / "over"), "err zip archive has 20001 entries, more than 20000");
  EXPECT_FALSE(fs::exists(dir / "over"));
  auto r = unzip::unzip(limit, dir / "limit", unzip::ARTIFACT_LIMITS);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 20000u);
}

TEST(Unzip, FromFileAndNames) {
  TempDir dir;
  write_file(dir / "a.zip", python_zip(dir, "z.writestr('r/x.xml', '<x/>')"));
  auto r = unzip::unzip_file(dir / "a.zip", dir / "out", unzip::ARTIFACT_LIMITS);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir / "out/r/x.xml"), "<x/>");
  EXPECT_EQ(unzip::entry_name_text("caf\x82.txt"), "café.txt");
  EXPECT_EQ(unzip::entry_name_text("\xff"), "\u00a0");
  EXPECT_EQ(unzip::entry_name_text("ok/é"), "ok/é");
  EXPECT_EQ(unzip::safe_relative_path("a\\b"), "a/b");
  EXPECT_EQ(unzip::safe_relative_path(std::string("a\0b", 3)), "");
  EXPECT_EQ(unzip::safe_relative_path("./."), "");
}
