// Image signatures chosen by extension, and the blanking of path placeholders.
#include <gtest/gtest.h>

#include "facts/consumers/path_placeholder.hpp"
#include "facts/readers/image_signature.hpp"

namespace {

namespace image = vintrel_facts::readers::image;

// Passes pointer and length, so a zero byte does not end the data. The string must outlive the use
// of the result, as it does when both stand in one expression.
image::Bytes bytes(const std::string& s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

TEST(ImageSignatures, FirstBytesOnly) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  EXPECT_TRUE(image::is_png(bytes(png)));
  EXPECT_TRUE(image::is_png(bytes(png + "anything")));
  EXPECT_FALSE(image::is_png(bytes(png.substr(0, 7))));
  // Eight bytes long, but the last is a carriage return where the signature has a line feed.
  EXPECT_FALSE(image::is_png(bytes(png.substr(0, 7) + "\r")));
  EXPECT_FALSE(image::is_jpeg(bytes("\xFF\xD8")));
  EXPECT_TRUE(image::is_jpeg(bytes("\xFF\xD8\xFF")));
  EXPECT_TRUE(image::is_jpeg(bytes("\xFF\xD8\xFF\xE0rest")));
  // The explicit length keeps the leading zero byte. These four bytes between RIFF and WEBP may
  // hold anything, but all twelve must be there: eleven are refused below.
  const std::string webp = std::string("RIFF") + std::string("\x00\x01\xFF\x7F", 4) + "WEBP";
  EXPECT_TRUE(image::is_webp(bytes(webp)));
  EXPECT_FALSE(image::is_webp(bytes(webp.substr(0, 11))));
  EXPECT_FALSE(image::is_webp(bytes("RIFF1234WAVE")));
  EXPECT_FALSE(image::is_webp(bytes("RIFX1234WEBP")));
  for (auto check : {image::is_png, image::is_jpeg, image::is_webp}) EXPECT_FALSE(check(bytes("")));
}

TEST(ImageSignatures, ChosenByExtension) {
  for (const char* ok : {"a.PNG", "b.Jpeg", "c.WebP", "d.jpg"}) EXPECT_TRUE(image::image_format(ok).has_value()) << ok;
  EXPECT_EQ(image::image_format("b.JPEG")->name, "jpg");
  // The extension must match whole, and a dot in a folder name, as in shots.v2/home, starts none.
  for (const char* refused : {"a.gif", "a.svg", "a.jpe", "a.png2", "a.p\xC3\xA9g", "shot", "shot.", "shots.v2/home"})
    EXPECT_FALSE(image::image_format(refused).has_value()) << refused;
  EXPECT_FALSE(image::image_format("shot.png")->check(bytes(""))) << "an empty png";
  EXPECT_FALSE(image::image_format("a.jpg")->check(bytes(std::string("\x89PNG\r\n\x1a\n", 8)))) << "a png named jpg";
  EXPECT_TRUE(image::image_format("b.JPEG")->check(bytes("\xFF\xD8\xFF\xE0")));
}

TEST(PathPlaceholders, EachBecomesOneSpace) {
  // A placeholder runs from an opening brace to the next closing one, even over a line break, so
  // "{a{b}" is a single space. A brace without its partner stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"GET /users", "GET /users"},
      {"GET /users/{id}", "GET /users/ "},
      {"/orders/{orderId}/items/{itemId}", "/orders/ /items/ "},
      {"a{b}c", "a c"},
      {"{a}{b}", "  "},
      {"{}", " "},
      {"{a{b}", " "},
      {"{a}b}", " b}"},
      {"{id", "{id"},
      {"{a\nb}", " "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vintrel_facts::consumers::blank_path_placeholders(in), want) << in;
}

}  // namespace
