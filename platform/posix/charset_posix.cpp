// Character sets on POSIX: the C library's iconv, with the names it knows.
#include <iconv.h>

#include <cerrno>

#include "charset.h"

namespace dpg {

TCharsetConversion SystemCharsetToUtf8(std::string_view bytes, const std::string& charset) {
  TCharsetConversion result;
  const iconv_t handle = iconv_open("UTF-8", charset.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return result;
  result.known = true;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::string& out = result.utf8;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (bool flushed = false; !flushed;) {
    char buffer[4096];
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // Once the input is read, a call without input ends a shift state.
    const bool input_read = in_left == 0;
    const std::size_t done = input_read ? iconv(handle, nullptr, nullptr, &out_ptr, &out_left)
                                        : iconv(handle, &in, &in_left, &out_ptr, &out_left);
    const int error = errno;
    out.append(buffer, sizeof buffer - out_left);
    if (done != std::size_t(-1)) {
      flushed = input_read;
    } else if (error != E2BIG) {  // EILSEQ, or EINVAL for a character cut short at the end
      result.valid = false;
      break;
    }
  }
  iconv_close(handle);
  return result;
}

}  // namespace dpg
