// Writing extracted entries below the destination without following any symbolic link.
#include "core/forge/unzip_detail.hpp"

#include "core/file.hpp"

namespace vintrel_core::forge::unzip::detail {

std::optional<std::string> write_entry(const std::filesystem::path& destination, const std::string& rel,
                                       std::string_view data) {
  // The writer reports which stage failed, and the message is chosen from that.
  const auto written = file::write_below(destination, rel, data);
  if (written) return std::nullopt;
  const auto target = destination / rel;
  switch (written.error().at) {
    // This text is built from the path inside the archive, while the other messages give the full
    // path on disk.
    case file::BelowFailure::At::Name: return written.error().text(rel);
    case file::BelowFailure::At::Folder:
      // For "a/b.txt" the message names the folder "a" below the destination, the entry's direct
      // parent.
      return "cannot create " + target.parent_path().string() + ": " + written.error().why;
    case file::BelowFailure::At::File: break;
  }
  return "cannot write " + target.string() + ": " + written.error().why;
}

}  // namespace vintrel_core::forge::unzip::detail
