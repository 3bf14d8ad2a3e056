/*
 * Turns parsed options into one mux or repair run and reports how it went. RunConsoleModes passes
 * what is neither on to RunConvert; otherwise Mux or Repair checks the options, fills the option
 * struct for its library call and returns a TSummary with the result as both JSON and text, one of
 * which is printed to out. Steps and progress go to err through one TConsoleSteps. A usage fault
 * leaves as EUsageError; another exception becomes an error line, with --json a failure object as
 * well, and exit status 1.
 */
#include "selvik_modes.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "errors.h"
#include "paths.h"
#include "text.h"
#include "convert_modes.h"
#include "mode_support.h"
#include "ui_console.h"

namespace dpg::selvik {
namespace {

// The steps on stderr; their line ends also when the work fails, before the
// error is told.
struct TConsoleSteps : ui::TStepLines {
  explicit TConsoleSteps(std::FILE* err) : TStepLines(err, ui::IsTerminal(err)) {}
  ~TConsoleSteps() { EndLine(); }
};

// A missing --dpg stays apart from any number: Mux then keeps the version TMuxOptions starts with,
// while Repair hands the empty optional on to RepairDPG.
std::optional<int> VersionValue(const TCommandLine& command_line) {
  if (!command_line.Value("--dpg")) return std::nullopt;
  return NumberValue(command_line, "--dpg", 0, 4);
}

std::optional<double> FpsValue(const TCommandLine& command_line) {
  if (!command_line.Value("--fps")) return std::nullopt;
  return NumberValue(command_line, "--fps", 1.0 / 256, 8e6);
}

// The options of encoding videos have nothing to do in the other modes.
void RefuseEncodingOptions(const TCommandLine& command_line, const char* mode) {
  RefuseOptions(command_line, mode,
                {"--aspect", "--gop", "--bframes", "--video-kbps", "--quality", "--audio-rate",
                 "--audio-kbps", "--mono", "--audio-track", "--jobs", "--passes", "--size", "--start",
                 "--duration", "--end", "--outdir", "--normalize", "--loudness", "--subtitles",
                 "--subtitle-track", "--no-subtitles", "--subtitle-scale", "--subtitle-charset"});
}

// What a mode made, for stdout: as JSON, or as text.
struct TSummary {
  nlohmann::json json;
  std::string text;
};

// The returned function refers to steps and does not copy it, so steps must outlive the call that
// uses the function.
TStepProc StepsOn(ui::TStepLines& steps) {
  return [&steps](const std::string& text) { steps.Step(EscapedText(text)); };
}

TSummary Mux(const TCommandLine& command_line, ui::TStepLines& steps) {
  // A command line with both modes comes here, since RunConsoleModes looks for --mux first, and
  // this refusal of --repair ends it. The refusals run before MuxDPG is called, so a contradictory
  // command line writes nothing.
  RefuseOptions(command_line, "--mux", {"--repair", "--in-place"});
  RefuseEncodingOptions(command_line, "--mux");
  if (command_line.operands.size() != 2) throw EUsageError("--mux takes a VIDEO and an AUDIO file");
  const std::string& video = command_line.operands[0];
  const std::string& audio = command_line.operands[1];
  TMuxOptions options;
  options.version = VersionValue(command_line).value_or(options.version);
  options.fps = FpsValue(command_line);
  if (command_line.Value("--frames"))
    options.frames = NumberValue(command_line, "--frames", 1, std::numeric_limits<std::int32_t>::max());
  options.thumbnail_path = command_line.Value("--thumbnail");
  // Tested on the settled version, after --dpg or the default has been applied, so --thumbnail
  // with --dpg 3 is a usage error.
  if (options.thumbnail_path && options.version != 4)
    throw EUsageError("--thumbnail needs --dpg 4: only DPG4 files have a thumbnail");
  // FailureJson works out the default name in the same way, so a failure names the file this run
  // would have written. Change both together.
  const std::string output = command_line.Value("-o").value_or(DefaultMuxOutput(video));
  const TMuxResult result = MuxDPG(
      video, audio, output, options, StepsOn(steps),
      [&](std::uint64_t done, std::uint64_t total) { steps.Progress(done, total); });
  return {MuxJson(result), "Wrote " + EscapedText(result.output_path) + " (" + SizeText(result.file_size) +
                               "): " + result.version->name + ", " +
                               std::to_string(result.header.TotalFrame) + " frames.\n"};
}

TSummary Repair(const TCommandLine& command_line, ui::TStepLines& steps) {
  RefuseOptions(command_line, "--repair", {"--mux", "--frames"});
  RefuseEncodingOptions(command_line, "--repair");
  if (command_line.operands.size() != 1) throw EUsageError("--repair takes one FILE");
  // Each of the two names a target of its own, so neither could win quietly.
  if (command_line.Has("--in-place") && command_line.Value("-o"))
    throw EUsageError("--in-place and -o can't be used together");
  const std::string& input = command_line.operands[0];
  TRepairOptions options;
  options.version = VersionValue(command_line);
  options.fps = FpsValue(command_line);
  options.in_place = command_line.Has("--in-place");
  options.thumbnail_path = command_line.Value("--thumbnail");
  const TRepairResult result = RepairDPG(
      input, command_line.Value("-o").value_or(""), options, StepsOn(steps),
      [&](std::uint64_t done, std::uint64_t total) { steps.Progress(done, total); });
  std::string text;
  for (const TCorrection& c : result.corrections)
    text += c.field + ": " + c.old_value + " -> " + c.new_value + "\n";
  // A file that needs no repair is a success too: the text names the input, and RunConsoleModes
  // still returns 0.
  text += result.written
              ? "Wrote " + EscapedText(result.output_path) + " (" + SizeText(result.file_size) + ").\n"
              : EscapedText(input) + ": nothing to repair.\n";
  return {RepairJson(input, result), text};
}

// Looks for --mux before --repair, in the order RunConsoleModes does, so a failure is reported
// under the mode that ran.
const char* ModeName(const TCommandLine& command_line) {
  return command_line.Has("--mux") ? "mux" : command_line.Has("--repair") ? "repair" : "convert";
}

// A failure as JSON: the mode, the files it was given as far as they are
// known, and the error.
nlohmann::json FailureJson(const TCommandLine& command_line, const std::string& message) {
  const std::string mode = ModeName(command_line);
  const std::vector<std::string>& operands = command_line.operands;
  nlohmann::json json = {{"mode", mode}, {"written", false}};
  // The counts are tested because usage errors come here too, and a wrong number of operands may
  // be the very fault. With one operand after --mux no file is named, and operands[1] is not
  // touched.
  if (mode == "mux" && operands.size() == 2) {
    AddName(json, "video", operands[0]);
    AddName(json, "audio", operands[1]);
    AddName(json, "file", command_line.Value("-o").value_or(DefaultMuxOutput(operands[0])));
  } else if (mode != "mux" && operands.size() == 1) {
    AddName(json, "input", operands[0]);
    // For a repair or a conversion the output is named when -o gave it; no default is worked out
    // here.
    if (const auto output = command_line.Value("-o")) AddName(json, "file", *output);
  }
  json["error"] = message;
  return json;
}

}  // namespace

void RefuseOptions(const TCommandLine& command_line, const char* mode,
                   std::initializer_list<const char*> refused) {
  // Stops at the first refused option it finds, in the list's order, so the message names one:
  // "option '--gop' can't be used with --repair".
  for (const char* option : refused)
    if (command_line.Has(option))
      throw EUsageError(std::string("option '") + option + "' can't be used with " + mode);
}

void PrintJson(std::FILE* out, const nlohmann::json& json) {
  // The replace handler writes U+FFFD for bytes that are not UTF-8. The library's default handler
  // would throw on them, and one odd file name would then lose the whole report.
  ui::WriteAll(out, json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Stores the path under key, and adds key_hex with its exact bytes when it is not valid UTF-8,
// because PrintJson's replacement characters can't be turned back into the name.
void AddName(nlohmann::json& object, const std::string& key, const std::string& path) {
  object[key] = path;
  // The dump serves as a UTF-8 test: its text is dropped, and the strict default handler throws
  // type_error on a bad sequence.
  try {
    (void)nlohmann::json(path).dump();
  } catch (const nlohmann::json::type_error&) {
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    // The loop variable is unsigned so that bytes above 127 don't give a negative index. Byte 0xE9
    // gives 14 and 9, which append "e9".
    for (unsigned char c : path) hex.append({kDigits[c >> 4], kDigits[c & 15]});
    object[key + "_hex"] = hex;
  }
}

nlohmann::json HeaderJson(const TDPGVersion& version, const TDPGHeader& h) {
  return {{"version", version.name},
          {"total_frame", h.TotalFrame},
          {"frame_rate", h.FramePerSec},
          {"sound_rate", h.SoundRate},
          {"sound_channels", h.SoundChannels},
          {"audio", {{"start", h.AudioDataStart}, {"size", h.AudioDataSize}}},
          {"video", {{"start", h.MovieDataStart}, {"size", h.MovieDataSize}}},
          {"gop_list", {{"start", h.GOPListDataStart}, {"size", h.GOPListDataSize}}},
          {"pixel_format", h.PixelFormat}};
}

const char* ThumbnailName(TThumbnailSource source) {
  switch (source) {
    case TThumbnailSource::ImageFile: return "image";
    case TThumbnailSource::Picture: return "picture";
    case TThumbnailSource::Black: return "black";
    // None leaves the switch and returns a null pointer, which MuxJson writes as JSON null.
    case TThumbnailSource::None: break;
  }
  return nullptr;
}

std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

nlohmann::json MuxJson(const TMuxResult& result) {
  nlohmann::json json = {{"mode", "mux"}, {"written", true}};
  AddName(json, "file", result.output_path);
  json["file_size"] = result.file_size;
  json["header"] = HeaderJson(*result.version, result.header);
  json["gop_entries"] = result.gop_entries;
  const char* thumbnail = ThumbnailName(result.thumbnail);
  // The null pointer is sorted out before a JSON string is made, since a string can't be built
  // from it.
  json["thumbnail"] = thumbnail != nullptr ? nlohmann::json(thumbnail) : nullptr;
  return json;
}

nlohmann::json RepairJson(const std::string& input_path, const TRepairResult& result) {
  nlohmann::json json = {{"mode", "repair"}, {"written", result.written}};
  AddName(json, "input", input_path);
  // The output's name, size and header are added for a written file alone, and result.to is
  // dereferenced just then. Readers of the JSON should look at "written" first.
  if (result.written) {
    AddName(json, "file", result.output_path);
    json["file_size"] = result.file_size;
    json["header"] = HeaderJson(*result.to, result.header);
  }
  // Made an array from the start, so that no corrections print as [] and not as null.
  nlohmann::json corrections = nlohmann::json::array();
  for (const TCorrection& c : result.corrections)
    corrections.push_back({{"field", c.field}, {"old", c.old_value}, {"new", c.new_value}});
  json["corrections"] = corrections;
  return json;
}

int RunConsoleModes(const TCommandLine& command_line, std::FILE* out, std::FILE* err) {
  if (command_line.Has("--window"))
    throw EUsageError("--window takes files only: the window's settings are chosen in it");
  if (!command_line.Has("--mux") && !command_line.Has("--repair")) return RunConvert(command_line, out, err);
  const bool json = command_line.Has("--json");
  // Declared outside the try block, so the handler below can still write its error line through
  // it.
  TConsoleSteps steps(err);
  TSummary summary;
  try {
    summary = command_line.Has("--mux") ? Mux(command_line, steps) : Repair(command_line, steps);
  } catch (const EUsageError&) {
    // Passed on to the caller and not reported here as a failed run; PrintUsageErrorJson makes the
    // JSON for this case.
    throw;
  } catch (const std::exception& e) {
    steps.WriteLine("selvik: " + EscapedText(e.what()));
    if (json) PrintJson(out, FailureJson(command_line, e.what()));
    return 1;
  }
  // Ends the step line before the summary, which would otherwise follow on the same line where
  // both streams share a terminal.
  steps.EndLine();
  if (json)
    PrintJson(out, summary.json);
  else
    ui::WriteAll(out, summary.text);
  return 0;
}

void PrintUsageErrorJson(const TCommandLine& command_line, const std::string& message, std::FILE* out) {
  if (!command_line.Has("--json")) return;
  nlohmann::json json = FailureJson(command_line, message);
  // Sets a wrong command line apart from a run that failed, whose object lacks this key.
  json["usage_error"] = true;
  PrintJson(out, json);
}

}  // namespace dpg::selvik
