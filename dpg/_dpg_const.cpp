/*
 * Turns the header of a DPG file into a text report. MakeDPGReport gets the header from
 * ReadDPGHeader, works out the play time and appends the report line by line. A missing file and
 * an unaccepted magic come back as fixed texts, while read errors and a frame rate of 0 leave as
 * exceptions.
 */
#include "_dpg_const.h"

#include <limits>

#include "errors.h"
#include "file_stream.h"
#include "paths.h"
#include "text.h"

#if defined(__x86_64__) || defined(__i386__)
// Where long double has fewer bits, the last digits of the play time could differ, so such a build
// stops here.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the play time is computed in the 80-bit extended format");
#endif

namespace dpg {

std::int32_t ReadDPGHeader(TDPGHeader& header, const std::string& path, std::int32_t& FileSize,
                           TFileIdentity* identity) {
  TFileStream stream(path, fmOpenRead);
  if (identity != nullptr) *identity = stream.Identity();
  // The size is the caller's also when the header turns out short.
  std::uint64_t size = 0;
  // The destructor stores the size on each way out of the function, also when ReadHeader throws;
  // an assignment after the call would be skipped then.
  struct TStoreSize {
    std::uint64_t& size;
    std::int32_t& FileSize;
    // Lengths from 2 GiB on wrap: 3 GiB (3221225472) becomes -1073741824.
    ~TStoreSize() { FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(size)); }
  } store_size{size, FileSize};
  const TDPGVersion* version = ReadHeader(stream, header, size, /*accepted_only=*/true);
  return version != nullptr ? version->magic : 0;
}

TPlayTime PlayTime(const TDPGHeader& header) {
  // Tested before the division, which in floating point could yield an infinity or a NaN instead
  // of an error.
  if (header.FramePerSec == 0.0) {
    if (header.TotalFrame != 0) throw EZeroDivide();
    throw EInvalidOp();
  }
  // Both operands are widened first, so the division runs in long double: 1000 frames at 20 per
  // second give 50 seconds, or 0.8333 minutes.
  const long double seconds =
      static_cast<long double>(header.TotalFrame) / static_cast<long double>(header.FramePerSec);
  return {seconds, seconds / 60};
}

const char* PixelFormatName(std::int32_t PixelFormat) {
  static constexpr const char* kNames[] = {"RGB15", "RGB18", "RGB21", "RGB24"};
  // The check guards the array index, so the known formats have to be the numbers 0 to 3.
  return IsKnownPixelFormat(PixelFormat) ? kNames[PixelFormat] : "unknown";
}

std::string MakeDPGReport(const std::string& path, bool name_escaped) {
  if (!FileExists(path)) return kFileNotFound;
  TDPGHeader header{};
  std::int32_t file_size = 0;
  const std::int32_t id = ReadDPGHeader(header, path, file_size);
  if (id == 0) return kNoDPGFile;
  const TPlayTime play_time = PlayTime(header);

  auto d = [](std::int32_t value) { return std::to_string(value); };
  auto range = [&](std::int32_t start, std::int32_t size) { return d(start) + "->" + d(size) + "byte"; };
  const auto magic = static_cast<std::uint32_t>(id);
  std::string report;
  auto line = [&](const std::string& text) { report += text + "\r\n"; };

  const std::string name = ExtractFileName(path);
  line("DPGFilename=" + (name_escaped ? EscapedText(name) : name));
  line("FileSize=" + d(file_size) + "byte");
  line("");
  // An id other than 0 is the magic of an accepted version, which this lookup relies on finding.
  if (FindDPGVersion(id)->has_gop_list) line("beta version data");
  // The lowest byte is the first character: 0x30475044 prints as DPG0.
  line("HeaderID:" + std::string{static_cast<char>(magic), static_cast<char>(magic >> 8),
                                 static_cast<char>(magic >> 16), static_cast<char>(magic >> 24)});
  line("TotalFrame=" + d(header.TotalFrame));
  line("FramePerSec=" + FormatFixed4(header.FramePerSec));
  line("TotalTime=" + FormatFixed4(play_time.Seconds) + "sec(" + FormatFixed4(play_time.Minutes) +
       "min)");
  line("SoundRate=" + d(header.SoundRate) + "Hz");
  // A channel count of 0 marks MPEG audio, so it is not printed as a number.
  line(header.SoundChannels != 0 ? "SoundChannels=" + d(header.SoundChannels) + "ch(s)"
                                 : "SoundChannels=Build-in mpeg1-audio-layer-2 (mp2)");
  line("AudioData=" + range(header.AudioDataStart, header.AudioDataSize));
  line("MovieData=" + range(header.MovieDataStart, header.MovieDataSize));
  line("GOPListData=" + range(header.GOPListDataStart, header.GOPListDataSize));
  line("PixelFormat=" + d(header.PixelFormat) + " " + PixelFormatName(header.PixelFormat));
  return report;
}

}  // namespace dpg
