/*
 * Turns the header at the front of a DPG file into a TDPGHeader, and that into a text report.
 * ReadDPGHeader takes the fields one after another from a stream, so the order of its reads is the
 * file layout. MakeDPGReport checks that the file exists, reads the header, has PlayTime derive
 * the duration and then formats the lines. PlayTime runs before the first line is built, so a
 * frame rate of zero ends the report with an exception.
 */
#include "_dpg_const.h"

#include <limits>

#include "errors.h"
#include "file_stream.h"
#include "paths.h"
#include "text.h"

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "the play time is computed in the 80-bit extended format");
#endif

namespace dpg {
namespace {

// Puts the value together low byte first, so the result does not depend on the machine's byte
// order: 44 50 47 30 gives 0x30475044.
std::int32_t ReadInt32(TFileStream& stream) {
  unsigned char bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 |
                                   std::uint32_t{bytes[3]} << 24);
}

}  // namespace

std::int32_t ReadDPGHeader(TDPGHeader& header, const std::string& path, std::int32_t& FileSize,
                           TFileIdentity* identity) {
  TFileStream stream(path, fmOpenRead);
  if (identity != nullptr) *identity = stream.Identity();
  // The length is cut to 32 bits and then taken as signed, so a file of 3 GiB gives -1073741824.
  FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(stream.Size()));

  const std::int32_t id = ReadInt32(stream);
  if (id != kHeaderDPG0 && id != kHeaderDPG1 && id != kHeaderDPG2) return 0;

  header.TotalFrame = ReadInt32(stream);
  // A raw value of 6144 becomes 24.0.
  header.FramePerSec = ReadInt32(stream) / 256.0;
  header.SoundRate = ReadInt32(stream);
  header.SoundChannels = ReadInt32(stream);
  header.AudioDataStart = ReadInt32(stream);
  header.AudioDataSize = ReadInt32(stream);
  header.MovieDataStart = ReadInt32(stream);
  header.MovieDataSize = ReadInt32(stream);
  if (id == kHeaderDPG2) {
    header.GOPListDataStart = ReadInt32(stream);
    header.GOPListDataSize = ReadInt32(stream);
  }
  // A DPG0 header ends after the movie size, so one more read would take in bytes behind it. In
  // DPG2 this field follows the two GOP list fields.
  header.PixelFormat = id == kHeaderDPG0 ? 3 : ReadInt32(stream);
  return id;
}

TPlayTime PlayTime(const TDPGHeader& header) {
  // Floating-point division by zero would give infinity or NaN instead of an exception, so both
  // cases are thrown by hand.
  if (header.FramePerSec == 0.0) {
    if (header.TotalFrame != 0) throw EZeroDivide();
    throw EInvalidOp();
  }
  const long double seconds =
      static_cast<long double>(header.TotalFrame) / static_cast<long double>(header.FramePerSec);
  return {seconds, seconds / 60};
}

const char* PixelFormatName(std::int32_t PixelFormat) {
  static constexpr const char* kNames[] = {"RGB15", "RGB18", "RGB21", "RGB24"};
  return PixelFormat >= 0 && PixelFormat <= 3 ? kNames[PixelFormat] : "unknown";
}

std::string MakeDPGReport(const std::string& path) {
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

  line("DPGFilename=" + ExtractFileName(path));
  line("FileSize=" + d(file_size) + "byte");
  line("");
  if (id == kHeaderDPG2) line("beta version data");
  // Undoes the little-endian read: the low byte 0x44, 'D', comes first and the version digit last.
  line("HeaderID:" + std::string{static_cast<char>(magic), static_cast<char>(magic >> 8),
                                 static_cast<char>(magic >> 16), static_cast<char>(magic >> 24)});
  line("TotalFrame=" + d(header.TotalFrame));
  line("FramePerSec=" + FormatFixed4(header.FramePerSec));
  line("TotalTime=" + FormatFixed4(play_time.Seconds) + "sec(" + FormatFixed4(play_time.Minutes) +
       "min)");
  line("SoundRate=" + d(header.SoundRate) + "Hz");
  line(header.SoundChannels != 0 ? "SoundChannels=" + d(header.SoundChannels) + "ch(s)"
                                 : "SoundChannels=Build-in mpeg1-audio-layer-2 (mp2)");
  line("AudioData=" + range(header.AudioDataStart, header.AudioDataSize));
  line("MovieData=" + range(header.MovieDataStart, header.MovieDataSize));
  line("GOPListData=" + range(header.GOPListDataStart, header.GOPListDataSize));
  line("PixelFormat=" + d(header.PixelFormat) + " " + PixelFormatName(header.PixelFormat));
  return report;
}

}  // namespace dpg
