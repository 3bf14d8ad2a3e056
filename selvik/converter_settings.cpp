/*
 * Holds the table of the window's settings and turns their values into options for a run.
 * CompleteSettings fits stored values to the table, SettingArguments writes them as console
 * arguments, and WindowOptionsOf sends those through the console's own parser, so the rules for
 * values are not repeated here. The table drives each of these steps: its keys are the option
 * names, and its order is the order of the arguments.
 */
#include "converter_settings.h"

#include <algorithm>

#include "convert_modes.h"
#include "selvik_program.h"

namespace dpg::selvik {
namespace {

using ui::TSettingChoice;
using ui::TSettingDesign;
using ui::TSettingKind;

TSettingDesign Choice(const char* key, const char* label, std::vector<TSettingChoice> choices) {
  TSettingDesign design{key, label, TSettingKind::skChoice, {}, {}, {}};
  design.choices = std::move(choices);
  return design;
}

TSettingDesign Field(const char* key, const char* label, TSettingKind kind, const char* hint = "",
                     const char* filter = "") {
  return {key, label, kind, {}, hint, filter};
}

// The mnemonics leave A, C, D, Q, R, U and W to the window's own controls
// (Add, Convert and Cancel, which are never on at once, Move down, Queue,
// Remove, Move up, and the preview's position).
std::vector<TSettingDesign> MakeSettings() {
  // Each filter is made of pairs, the text shown and then its patterns, with a bar between all
  // parts.
  const char* images = "Images (*.png *.jpg *.jpeg *.bmp *.ppm)|*.png;*.jpg;*.jpeg;*.bmp;*.ppm|All files (*.*)|*.*";
  const char* subtitles = "Subtitles (*.srt *.ass *.ssa *.vtt)|*.srt;*.ass;*.ssa;*.vtt|All files (*.*)|*.*";
  using enum TSettingKind;
  // A key goes to the parser as it stands, so it has to be an option the console knows; a choice's
  // first string is that option's argument. An empty one, as in the first frame rate, leaves the
  // option out. A new label needs a mnemonic that no other label here uses.
  return {
      Choice("--dpg", "&Version:",
             {{"0", "DPG0"}, {"1", "DPG1"}, {"2", "DPG2"}, {"3", "DPG3"}, {"4", "DPG4 (with a thumbnail)"}}),
      Choice("--fps", "&Frame rate:",
             {{"", "The source's, at most 24"}, {"24", "24"}, {"20", "20"}, {"15", "15"}, {"12", "12"}, {"10", "10"}}),
      Field("--video-kbps", "Video &bitrate (kbit/s):", skText, "256"),
      Field("--size", "Target si&ze:", skText, "e.g. 180M, instead of the bitrate"),
      Choice("--quality", "Qualit&y:", {{"fast", "Fast"}, {"normal", "Normal"}, {"high", "High"}}),
      Choice("--aspect", "As&pect:", {{"fit", "Fit (black bars)"}, {"stretch", "Stretch"}, {"crop", "Crop"}}),
      Choice("--audio-rate", "Audio rat&e:",
             {{"22050", "22050 Hz"}, {"24000", "24000 Hz"}, {"32000", "32000 Hz"}, {"44100", "44100 Hz"},
              {"48000", "48000 Hz"}}),
      Field("--audio-kbps", "Aud&io bitrate (kbit/s):", skText, "128"),
      Field("--mono", "&Mono", skFlag),
      Field("--audio-track", "Audio trac&k:", skText, "the best, or a number from 0"),
      Field("--no-subtitles", "&No subtitles", skFlag),
      Field("--subtitles", "&Subtitle file:", skFile, "NAME.srt beside the video", subtitles),
      Field("--subtitle-track", "Subtitle &track:", skText, "a number from 0"),
      Field("--normalize", "Norma&lize loudness", skFlag),
      Field("--loudness", "Loudness tar&get (LUFS):", skText, "-16"),
      Field("--thumbnail", "DPG4 t&humbnail:", skFile, "the picture at 10 %", images),
      Field("--outdir", "&Output folder:", skFolder, "beside each video"),
      Field("--jobs", "&Jobs at a time:", skText, "one per core"),
  };
}

// The value a setting has until it is changed: the console's default.
std::string DefaultValue(const TSettingDesign& design) {
  // For a choice this has to be one of the offered values, since CompleteSettings doesn't check it
  // again. The frame rate's "" is one of them.
  if (design.key == "--dpg") return "2";
  if (design.key == "--quality") return "normal";
  if (design.key == "--aspect") return "fit";
  if (design.key == "--audio-rate") return "32000";
  return "";
}

bool Offered(const TSettingDesign& design, const std::string& value) {
  // Flags are "1" or empty. Text, files and folders pass unchecked here; a bad one fails when
  // WindowOptionsOf parses it.
  if (design.kind == TSettingKind::skFlag) return value.empty() || value == "1";
  if (design.kind != TSettingKind::skChoice) return true;
  return std::any_of(design.choices.begin(), design.choices.end(),
                     [&](const TSettingChoice& choice) { return choice.value == value; });
}

std::string ValueOf(const ui::TSettingValues& values, const std::string& key) {
  const auto found = values.find(key);
  // A key that is not there reads like a setting left empty, so incomplete values do no harm to
  // the callers.
  return found == values.end() ? "" : found->second;
}

// Whether a setting counts, given the others.
bool Applies(const ui::TSettingValues& values, const std::string& key) {
  // The value itself stays in the map: a loudness typed in is left out while normalizing is off,
  // and counts again once it is on.
  if (key == "--loudness") return ValueOf(values, "--normalize") == "1";
  if (key == "--thumbnail") return ValueOf(values, "--dpg") == "4";
  return true;
}

}  // namespace

const std::vector<ui::TSettingDesign>& ConverterSettings() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<TSettingDesign> settings = MakeSettings();
  return settings;
}

ui::TSettingValues CompleteSettings(const ui::TSettingValues& stored) {
  ui::TSettingValues values;
  for (const TSettingDesign& design : ConverterSettings()) {
    const auto kept = stored.find(design.key);
    // A stored frame rate of "30" is not among the choices and becomes "", the source's rate.
    // Walking the table, not the stored values, is what drops unknown keys.
    values[design.key] = kept != stored.end() && Offered(design, kept->second) ? kept->second : DefaultValue(design);
  }
  return values;
}

std::vector<std::string> SettingArguments(const ui::TSettingValues& values) {
  std::vector<std::string> arguments;
  for (const TSettingDesign& design : ConverterSettings()) {
    const std::string value = ValueOf(values, design.key);
    if (value.empty() || !Applies(values, design.key)) continue;
    arguments.push_back(design.key);
    // A flag is its name alone: "--dpg" with "2", "--fps" with "" and "--mono" with "1" give --dpg
    // 2 --mono.
    if (design.kind != TSettingKind::skFlag) arguments.push_back(value);
  }
  return arguments;
}

TWindowOptions WindowOptionsOf(const ui::TSettingValues& values) {
  // The first element stands where a command line has the program's name; the settings follow it.
  std::vector<std::string> args = {"selvik"};
  const std::vector<std::string> arguments = SettingArguments(values);
  args.insert(args.end(), arguments.begin(), arguments.end());
  TWindowOptions options;
  options.command_line = ParseCommandLine(args, ui::KnownOptions(ProgramInfo()));
  options.convert = ConvertOptionsOf(options.command_line);
  options.jobs = JobsValue(options.command_line);
  return options;
}

}  // namespace dpg::selvik
