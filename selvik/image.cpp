/*
 * Reads a picture into 8-bit RGB for a thumbnail. The first two bytes decide the way: "P6" is read
 * here, number by number and then row by row, and other files go to the encoder's decoder, or are
 * refused in a build without it. Both ways have the same size limits. For a PPM, the limits and
 * the file's length are checked before the pixels get their memory, so this order has to stay.
 */
#include "image.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "errors.h"
#include "file_stream.h"

#if DPG_WITH_ENCODER
#include "image_decode.h"
#endif

namespace dpg::selvik {
namespace {

// Bounds the memory an image takes (its RGB alone is 3 bytes a pixel):
// larger ones are refused before their pixels are read.
constexpr int kLargestSide = 16384;
// Needed beside the limit for a side: 16384 x 16384 would be 268 million pixels. At 50 million the
// RGB takes 150 MB.
constexpr std::int64_t kLargestPixels = 50'000'000;

[[noreturn]] void RefuseSize(const std::string& path, int width, int height, const std::string& why) {
  throw Exception("\"" + AbsolutePath(path) + "\": a picture of " + std::to_string(width) + "x" +
                  std::to_string(height) + " can't be used as a thumbnail: " + why + ".");
}

// Reads the next number of a PPM header, after white space and comments.
int HeaderNumber(TFileStream& stream, const std::string& path) {
  // Reads one character at a time and stops just after the one that ends the number, so the next
  // call, or the pixels, start at the right byte.
  char c = 0;
  auto next = [&] {
    if (stream.Read(&c, 1) != 1) throw EReadError(path, TFileErrc::EndOfFile);
  };
  next();
  while (std::isspace(static_cast<unsigned char>(c)) || c == '#') {
    if (c == '#')
      while (c != '\n') next();
    next();
  }
  long value = 0;
  if (!std::isdigit(static_cast<unsigned char>(c)))
    throw Exception("\"" + AbsolutePath(path) + "\" is no binary PPM image: its header is damaged.");
  while (std::isdigit(static_cast<unsigned char>(c))) {
    value = value * 10 + (c - '0');
    // Checked at each digit, so value can't overflow however many digits follow. 65535 is also the
    // largest sample that two bytes hold.
    if (value > 65535) throw Exception("\"" + AbsolutePath(path) + "\": a PPM header number is too large.");
    next();
  }
  // One white-space character ends the number (and, after the last one, the header).
  return static_cast<int>(value);
}

}  // namespace

TRGBImage ReadImageFile(const std::string& path) {
  TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
  std::uint8_t magic[8] = {};
  const std::size_t got = stream.Read(magic, sizeof magic);
  if (got < 2 || magic[0] != 'P' || magic[1] != '6') {
#if DPG_WITH_ENCODER
    encoder::TDecodedImage decoded = encoder::DecodeImageFile(path, kLargestSide, kLargestPixels);
    return {decoded.width, decoded.height, std::move(decoded.rgb)};
#else
    throw Exception("\"" + AbsolutePath(path) +
                    "\" is no binary PPM (P6) image; this build of selvik reads PPM images only.");
#endif
  }
  // The probe read up to 8 bytes; the header's numbers start right after the two of "P6".
  stream.Seek(2, TSeekOrigin::soBeginning);
  TRGBImage image;
  image.width = HeaderNumber(stream, path);
  image.height = HeaderNumber(stream, path);
  const int max_value = HeaderNumber(stream, path);
  if (image.width <= 0 || image.height <= 0 || max_value <= 0)
    throw Exception("\"" + AbsolutePath(path) + "\": a PPM image of " + std::to_string(image.width) +
                    "x" + std::to_string(image.height) + " with samples up to " +
                    std::to_string(max_value) + " can't be used.");
  if (image.width > kLargestSide || image.height > kLargestSide ||
      std::int64_t(image.width) * image.height > kLargestPixels)
    RefuseSize(path, image.width, image.height,
               "at most " + std::to_string(kLargestSide) + " pixels a side and " +
                   std::to_string(kLargestPixels / 1'000'000) + " megapixels are");
  // The header's size against the file's: a short file that claims a
  // large picture costs nothing.
  const std::size_t row_samples = 3 * static_cast<std::size_t>(image.width);
  const int sample_bytes = max_value > 255 ? 2 : 1;
  // Counted in 64 bits. A 640x480 picture with samples up to 255 needs 1920 * 1 * 480 = 921,600
  // bytes.
  const std::int64_t needed = std::int64_t(row_samples) * sample_bytes * image.height;
  const std::int64_t present = stream.Size() - stream.Position();
  if (present < needed)
    RefuseSize(path, image.width, image.height,
               "its pixels take " + std::to_string(needed) + " bytes, but only " + std::to_string(present) +
                   " follow the header");
  // Row by row, so that only the RGB takes memory.
  image.pixels.resize(row_samples * image.height);
  std::vector<std::uint8_t> raw(row_samples * sample_bytes);
  for (int row = 0; row < image.height; ++row) {
    stream.ReadBuffer(raw.data(), raw.size());
    std::uint8_t* target = image.pixels.data() + row * row_samples;
    for (std::size_t i = 0; i < row_samples; ++i) {
      // Two-byte samples have the high byte first. A sample above the header's maximum is cut to
      // it, or its scaled value would not fit a byte.
      const unsigned value = std::min<unsigned>(sample_bytes == 2 ? raw[2 * i] << 8 | raw[2 * i + 1] : raw[i],
                                                static_cast<unsigned>(max_value));
      // Adding half the maximum rounds to the nearest: 512 of 1023 gives (130560 + 511) / 1023 =
      // 128. With a maximum of 255 samples stay as they are.
      target[i] = static_cast<std::uint8_t>((value * 255 + max_value / 2) / max_value);
    }
  }
  return image;
}

}  // namespace dpg::selvik
