// The signatures of the image formats that visual manifests may name (PNG, JPEG, WebP), checked
// on the first bytes of a content, and the choice of the check by a path's extension.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vintrel_facts::readers::image {

using Bytes = std::span<const unsigned char>;

/// FF D8 FF.
bool is_jpeg(Bytes content);
/// 89 50 4E 47 0D 0A 1A 0A.
bool is_png(Bytes content);
/// "RIFF", any four bytes, "WEBP".
bool is_webp(Bytes content);

using Check = bool (*)(Bytes);

/// A known image format: its check and its name ("png", "jpg", "webp").
struct ImageFormat {
  Check check = nullptr;
  std::string_view name;
};

/// The format that the extension of `path` names (ASCII letters after the last ".", any case);
/// nothing for any other path.
std::optional<ImageFormat> image_format(std::string_view path);

}  // namespace vintrel_facts::readers::image
