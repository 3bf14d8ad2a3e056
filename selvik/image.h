// Pictures for the thumbnail of DPG4 files: binary PPM (P6) images, and
// with the encoder built in any picture FFmpeg's libraries read (PNG, ...).
#pragma once

#include <string>

#include "dpg_writer.h"

namespace dpg::selvik {

// Reads a binary PPM file (P6, 8 or 16 bits per sample) itself; other
// images go to FFmpeg's decoders when the encoder is built in, else fail
// with an Exception that says this build reads PPM only.  Files that end
// early (EReadError) or whose size is unreasonable fail too.
TRGBImage ReadImageFile(const std::string& path);

}  // namespace dpg::selvik
