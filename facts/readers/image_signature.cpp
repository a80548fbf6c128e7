/*
 * Maps a path's extension to an image format paired with the check that tests content for that
 * format's leading bytes; the path lookup itself reads no content.
 */
#include "facts/readers/image_signature.hpp"

#include <algorithm>
#include <array>

namespace vintrel_facts::readers::image {

namespace {

template <std::size_t N>
bool starts_with(Bytes content, std::size_t at, const std::array<unsigned char, N>& sig) {
  // The size test comes first, so content shorter than `at + N` gives false and std::equal never
  // reads past its end.
  return content.size() >= at + N && std::equal(sig.begin(), sig.end(), content.begin() + at);
}

}  // namespace

bool is_jpeg(Bytes content) {
  static constexpr std::array<unsigned char, 3> kSig = {0xFF, 0xD8, 0xFF};
  return starts_with(content, 0, kSig);
}

bool is_png(Bytes content) {
  static constexpr std::array<unsigned char, 8> kSig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return starts_with(content, 0, kSig);
}

bool is_webp(Bytes content) {
  static constexpr std::array<unsigned char, 4> kRiff = {0x52, 0x49, 0x46, 0x46};
  static constexpr std::array<unsigned char, 4> kWebp = {0x57, 0x45, 0x42, 0x50};
  // Bytes 4 to 7 lie between the two marks and are not compared, so they may hold anything.
  return content.size() >= 12 && starts_with(content, 0, kRiff) && starts_with(content, 8, kWebp);
}

std::optional<ImageFormat> image_format(std::string_view path) {
  const auto dot = path.rfind('.');
  // A name without a dot, or ending in one, has no extension.
  if (dot == std::string_view::npos || dot + 1 == path.size()) return std::nullopt;
  std::string ext;
  // Lowercases ASCII letters and gives up on anything else, so for "v1.x/logo" the text after the
  // last dot, "x/logo", stops at the slash.
  for (char c : path.substr(dot + 1)) {
    if (c >= 'A' && c <= 'Z') ext += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') ext += c;
    else return std::nullopt;
  }
  if (ext == "png") return ImageFormat{is_png, "png"};
  if (ext == "jpg" || ext == "jpeg") return ImageFormat{is_jpeg, "jpg"};
  if (ext == "webp") return ImageFormat{is_webp, "webp"};
  return std::nullopt;
}

}  // namespace vintrel_facts::readers::image
