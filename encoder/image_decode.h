// A single picture (PNG, JPEG, BMP, ... anything FFmpeg's libraries read)
// decoded to RGB, for a DPG4 file's thumbnail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dpg::encoder {

struct TDecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top down
};

// Decodes the first picture of the file.  Throws dpg::Exception (or a file
// error) naming the file: one FFmpeg can't open, one without a picture, one
// whose picture doesn't decode, or is larger than largest_side either way or
// than largest_pixels in all (refused before it is decoded: the decoder is
// told the limit).
TDecodedImage DecodeImageFile(const std::string& path, int largest_side, std::int64_t largest_pixels);

}  // namespace dpg::encoder
