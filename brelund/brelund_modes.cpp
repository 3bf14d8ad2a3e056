#include "brelund_modes.h"

#include <algorithm>

#include "file_stream.h"
#include "text.h"
#include "ui_console.h"

namespace dpg::brelund {
namespace {

// The header alone, for the report's fields: as the check reads it, from
// one open that takes no lock, but without looking at the blocks.
TCheckResult ReadHeaderOnly(const std::string& path) {
  TCheckResult result;
  try {
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    result.version = ReadHeader(stream, result.header, result.file_size, /*accepted_only=*/false);
    if (result.version != nullptr) result.header_id = result.version->magic;
  } catch (const Exception& e) {
    result.findings.push_back({TSeverity::Error, "cannot-read", std::nullopt, e.Message()});
  }
  return result;
}

nlohmann::json Block(std::int32_t start, std::int32_t size) {
  return {{"start", start}, {"size", size}};
}

// A name that is no valid UTF-8 can't go into JSON as it is: its bad bytes
// become U+FFFD when the document is printed, and "file_hex" keeps the
// bytes exactly, as the file system has them.
void AddFileName(nlohmann::json& object, const std::string& path) {
  object["file"] = path;
  const std::string native = NativePath(path);
  bool valid_utf8 = true;
  try {
    (void)nlohmann::json(path).dump();
  } catch (const nlohmann::json::type_error&) {
    valid_utf8 = false;
  }
  // Also when the file system's bytes are not the name's UTF-8 (another
  // locale's encoding).
  if (valid_utf8 && native == path) return;
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : native) hex.append({kDigits[c >> 4], kDigits[c & 15]});
  object["file_hex"] = hex;
}

}  // namespace

std::string CheckText(const std::string& path, const TCheckResult& result) {
  const std::string name = EscapedText(path);
  std::string text;
  int counts[3] = {};
  for (const TFinding& f : result.findings) {
    ++counts[static_cast<int>(f.severity)];
    text += name;
    if (f.offset) text.append(":").append(std::to_string(*f.offset));
    text.append(": ").append(SeverityName(f.severity)).append(": ").append(EscapedText(f.message));
    text.append(" [").append(f.id).append("]\n");
  }
  auto count = [](int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  text += name + ": " + count(counts[0], "error") + ", " + count(counts[1], "warning") + ", " +
          std::to_string(counts[2]) + " info" + "\n";
  return text;
}

nlohmann::json FileJson(const std::string& path, const TCheckResult& result, bool with_findings) {
  nlohmann::json object;
  AddFileName(object, path);
  object["file_size"] = result.file_size;
  if (result.header_id != 0) {
    const TDPGHeader& h = result.header;
    object["report_file_size"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(result.file_size));
    object["version"] = result.version->name;
    object["header_id"] = result.header_id;
    object["total_frame"] = h.TotalFrame;
    object["frame_rate"] = h.FramePerSec;
    object["sound_rate"] = h.SoundRate;
    object["sound_channels"] = h.SoundChannels;
    object["audio"] = Block(h.AudioDataStart, h.AudioDataSize);
    object["video"] = Block(h.MovieDataStart, h.MovieDataSize);
    object["gop_list"] = Block(h.GOPListDataStart, h.GOPListDataSize);
    object["pixel_format"] = h.PixelFormat;
    object["pixel_format_name"] = PixelFormatName(h.PixelFormat);
    object["play_time_seconds"] =
        h.FramePerSec != 0 ? nlohmann::json(static_cast<double>(PlayTime(h).Seconds)) : nullptr;
  } else {
    // As the report says it, unless the file could not be read at all.
    object["error"] = kNoDPGFile;
    for (const TFinding& f : result.findings)
      if (f.id == "cannot-read" || f.id == "short-header") object["error"] = f.message;
  }
  if (with_findings) {
    nlohmann::json findings = nlohmann::json::array();
    for (const TFinding& f : result.findings) {
      nlohmann::json finding = {{"severity", SeverityName(f.severity)}, {"id", f.id}};
      finding["offset"] = f.offset ? nlohmann::json(*f.offset) : nullptr;
      finding["message"] = f.message;
      findings.push_back(finding);
    }
    object["findings"] = findings;
  }
  return object;
}

int RunConsoleModes(const TCommandLine& command_line, std::FILE* out, std::FILE*) {
  const bool check = command_line.Has("--check"), json = command_line.Has("--json");
  if (command_line.operands.empty()) throw EUsageError("--check and --json need a FILE");
  int status = 0;
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& path : command_line.operands) {
    const TCheckResult result = check ? CheckDPGFile(path) : ReadHeaderOnly(path);
    if (check ? result.HasErrors() : result.header_id == 0) status = 1;
    if (json)
      files.push_back(FileJson(path, result, check));
    else
      ui::WriteAll(out, CheckText(path, result));
  }
  if (json)
    ui::WriteAll(out, (files.size() == 1 ? files[0] : files)
                          .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                      "\n");
  return status;
}

}  // namespace dpg::brelund
