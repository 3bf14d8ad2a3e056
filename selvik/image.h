// Pictures for the thumbnail of DPG4 files: binary PPM (P6) images.
#pragma once

#include <string>

#include "dpg_writer.h"

namespace dpg::selvik {

// Reads a binary PPM file (P6, 8 or 16 bits per sample).  Other images,
// and PNG in particular, fail with an Exception that says so; so do files
// that end early (EReadError) or whose size is unreasonable.
TRGBImage ReadImageFile(const std::string& path);

}  // namespace dpg::selvik
