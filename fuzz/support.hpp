// What the harnesses share: the stop on a broken invariant, and a text handed to a line reader
// one line at a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vintrel_fuzz {

/// Stops the run, naming the reader and the invariant, when `ok` is false.
inline void expect(bool ok, const char* reader, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s invariant broken: %s\n", reader, what);
  std::abort();
}

/// Each line of `text`, without its line feed, to `line`, as git's patch output is read: the
/// text after the last line feed is a line too.
template <class F>
void each_line(std::string_view text, F&& line) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
  }
}

}  // namespace vintrel_fuzz
