#include "_dpg_const.h"

#include "file_stream.h"

namespace dpg {
namespace {

std::int32_t ReadInt32(TFileStream& stream) {
  unsigned char bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 |
                                   std::uint32_t{bytes[3]} << 24);
}

}  // namespace

std::int32_t ReadDPGHeader(TDPGHeader& header, const std::string& path, std::int32_t& FileSize) {
  TFileStream stream(path, fmOpenRead);
  FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(stream.Size()));

  const std::int32_t id = ReadInt32(stream);
  if (id != kHeaderDPG0 && id != kHeaderDPG1 && id != kHeaderDPG2) return 0;

  header.TotalFrame = ReadInt32(stream);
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
  header.PixelFormat = id == kHeaderDPG0 ? 3 : ReadInt32(stream);
  return id;
}

}  // namespace dpg
