// The unified diff git prints, as the readers of a change take it: read whole by `parse` (both
// path forms) and line by line by a `Reader` keeping numbers or texts, the file diffs checked
// against each other: counts that add up, line numbers that follow their hunk, the same files
// and numbers whatever is kept, sides' texts made of the hunks' lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "fuzz/support.hpp"

namespace diff = vintrel_core::diff;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "diff reader", what); }

// Each line of `text` to `reader`, as `parse` splits it.
void feed(diff::Reader& reader, std::string_view text) {
  vintrel_fuzz::each_line(text, [&](std::string_view line) { reader.line(line); });
  reader.finish();
}

void check_file(const diff::FileDiff& f) {
  std::uint64_t added = 0, removed = 0;
  for (const auto& h : f.hunks) {
    std::uint64_t o = h.old_start, n = h.new_start;
    for (const auto& l : h.lines) {
      switch (l.t) {
        case ' ': expect(l.o && l.n, "a context line has both numbers"); break;
        case '-':
          expect(l.o && !l.n, "a removed line has its base number only");
          ++removed;
          break;
        case '+':
          expect(!l.o && l.n, "an added line has its head number only");
          ++added;
          break;
        default: expect(false, "a line is context, removed or added");
      }
      if (l.o) expect(*l.o == o++, "base numbers follow the hunk's start");
      if (l.n) expect(*l.n == n++, "head numbers follow the hunk's start");
    }
  }
  if (f.cut_lines == 0) {
    expect(added == f.added, "the added count is that of the added lines");
    expect(removed == f.removed, "the removed count is that of the removed lines");
  }
  expect(f.added_lines().size() == added, "added_lines lists every added line");
  expect(f.removed_lines().size() == removed, "removed_lines lists every removed line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto files = diff::parse(text);
  for (const auto& f : files) check_file(f);
  const auto bytes = diff::parse(text, diff::PathForm::Bytes);
  expect(bytes.size() == files.size(), "both path forms read the same files");

  std::vector<diff::ReadFile> numbers;
  diff::Reader by_numbers(diff::Keep::Numbers, diff::PathForm::Text,
                          [&](diff::ReadFile&& f) { numbers.push_back(std::move(f)); });
  feed(by_numbers, text);
  expect(numbers.size() == files.size(), "a reader keeping numbers reads the same files");
  for (std::size_t i = 0; i < files.size(); ++i) {
    expect(numbers[i].diff.path == files[i].path, "the same path whatever is kept");
    expect(numbers[i].diff.added == files[i].added && numbers[i].diff.removed == files[i].removed,
           "the same counts whatever is kept");
    expect(numbers[i].added_lines == files[i].added_lines(), "the same added numbers whatever is kept");
    expect(numbers[i].removed_lines == files[i].removed_lines(), "the same removed numbers whatever is kept");
  }

  std::vector<diff::ReadFile> texts;
  diff::Reader by_texts(diff::Keep::Texts, diff::PathForm::Text,
                        [&](diff::ReadFile&& f) { texts.push_back(std::move(f)); });
  feed(by_texts, text);
  expect(texts.size() == files.size(), "a reader keeping texts reads the same files");
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!texts[i].new_text || !texts[i].old_text) continue;
    std::size_t old_size = 0, new_size = 0;
    for (const auto& h : files[i].hunks)
      for (const auto& l : h.lines) {
        if (l.t != '+') old_size += l.code.size() + 1;
        if (l.t != '-') new_size += l.code.size() + 1;
      }
    // A side's text is its lines, each with a line feed but where a note takes it away.
    expect(texts[i].old_text->size() <= old_size, "the base text is made of the hunks' base lines");
    expect(texts[i].new_text->size() <= new_size, "the head text is made of the hunks' head lines");
  }

  std::vector<diff::FileDiff> capped;
  diff::Reader by_caps(
      diff::PathForm::Text, [&](diff::ReadFile&& f) { capped.push_back(std::move(f.diff)); },
      diff::LineCaps{64, 4096, 100});
  feed(by_caps, text);
  expect(capped.size() == files.size(), "a capped reader reads the same files");
  for (std::size_t i = 0; i < files.size(); ++i) {
    check_file(capped[i]);
    expect(capped[i].added == files[i].added && capped[i].removed == files[i].removed,
           "the counts stay exact past a cap");
  }
  return 0;
}
