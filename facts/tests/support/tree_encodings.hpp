// The encodings a change's .gitattributes can have the checkout write its files in, other than the
// bytes it commits (working-tree-encoding), for the tests of what reads the tree at head.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel_test {

struct TreeEncoding {
  const char* what;
  std::string attributes;  // the change's .gitattributes
  std::string bytes;       // the file in the working tree, as its checkout writes it
};

/// `code` (ASCII) as the checkout writes it for the files of `glob`: UTF-16LE, and UTF-16 with its mark.
inline std::vector<TreeEncoding> tree_encodings(std::string_view code, std::string_view glob) {
  std::string utf16le;
  for (const char c : code) utf16le += std::string{c, '\0'};
  const std::string g(glob);
  return {{"UTF-16LE", g + " working-tree-encoding=UTF-16LE\n", utf16le},
          {"UTF-16 with its mark", g + " working-tree-encoding=UTF-16\n", "\xFF\xFE" + utf16le}};
}

}  // namespace vintrel_test
