/*
 * Describes selvik to the shared program code: its name, synopsis, help text, option table and the
 * functions to call. ProgramInfo gathers these in one TProgramInfo, with RunConsoleModes as the
 * function that runs the options and further functions for a start without options, for usage
 * errors and for the version details. Those details come from LibrariesText, whose answer depends
 * on whether DPG_WITH_ENCODER built the encoder in.
 */
#include "selvik_program.h"

#include "convert_modes.h"
#include "selvik_modes.h"

#if DPG_WITH_ENCODER
#include "libraries.h"
#endif

namespace dpg::selvik {
namespace {

#if DPG_WITH_ENCODER
// "FFmpeg 5.1.6: libavformat 59.27.100, ...", "libass 0.17.1: text
// subtitles", "dav1d (in FFmpeg): AV1 video", "libass: none, so no text
// subtitles".
std::string LibraryLine(const encoder::TLibrary& library) {
  // Two special values are told apart: "none" is a library that is absent, an empty version one
  // that comes inside FFmpeg. Testing "none" first keeps it from being printed as a version
  // number, as in "libass none: text subtitles".
  if (library.version == "none") return library.name + ": none, so no " + library.use;
  const std::string version = library.version.empty() ? " (in FFmpeg)" : " " + library.version;
  return library.name + version + ": " + library.use;
}
#endif

std::string LibrariesText() {
#if DPG_WITH_ENCODER
  std::string text = "Libraries:\n";
  // A failure while listing becomes a line of the text itself, after the heading, so the caller
  // still gets something to print.
  try {
    for (const encoder::TLibrary& library : encoder::Libraries()) text += "  " + LibraryLine(library) + "\n";
  } catch (const std::exception& e) {
    text += std::string("  ") + e.what() + "\n";
  }
  return text;
#else
  return "Built without the encoder (FFmpeg's libraries): videos are not converted.\n";
#endif
}

}  // namespace

// An option's third string names the value it takes, as FILE for -o; an entry without one, such as
// --mono, is a plain switch. The ranges and defaults in the help are words only and must be kept
// in step with the code that reads the values: --dpg's 0 to 4 stands again in VersionValue. An
// option for videos alone also belongs in the list of RefuseEncodingOptions, or --mux and --repair
// would take it without a word.
ui::TProgramInfo ProgramInfo() {
  ui::TProgramInfo info{
      "selvik",
      "[OPTION]... VIDEO...\n  or:  selvik --mux VIDEO.m1v AUDIO.mp2 [OPTION]...\n"
      "  or:  selvik --repair FILE.dpg [OPTION]...\n  or:  selvik --window [FILE]...\n  or:  selvik [FILE.dpg]",
      "Make DPG video files: encode any video (MP4, MKV, AVI, WebM, ...) into\n"
      "VIDEO.dpg, 256x192 MPEG-1 video with MPEG audio Layer II; join an MPEG-1\n"
      "video stream and an MPEG audio Layer II stream (--mux); or write a correct\n"
      "DPG file from a broken one (--repair).  Every file written is checked as\n"
      "brelund --check checks it.  Without options a DPG FILE is repaired into\n"
      "FILE.fixed.dpg; without FILE, or when FILE names no file, ask for one\n"
      "(with a display: open the converter window).",
      {{"--window", "open the converter window with the FILEs queued (needs a display)"},
       {"--mux", "join VIDEO and AUDIO into VIDEO.dpg"},
       {"--repair", "repair FILE into FILE.fixed.dpg; exit 0 when it needs nothing"},
       {"-o", "write to FILE instead (a single input)", "FILE"},
       {"--dpg", "the version to write: 0 to 4 (default 2; --repair: the input's)", "N"},
       {"--fps", "the frame rate (videos: the source's, at most 24; --mux: the video's;"
                 " --repair: the header's)", "RATE"},
       {"--frames", "the frame count (--mux; default: the video's pictures)", "N"},
       {"--thumbnail", "DPG4's thumbnail from a PPM image (with the encoder: PNG and others; default: videos the"
                       " picture at 10 %, --mux black)", "IMAGE"},
       {"--in-place", "--repair: replace FILE itself once the repair is complete"},
       {"--aspect", "videos: fit (black bars, default), stretch or crop to 256x192", "MODE"},
       {"--gop", "videos: pictures per GOP, each after a sequence header (default 12)", "N"},
       {"--bframes", "videos: B-pictures between references, 0 to 4 (default 0)", "N"},
       {"--video-kbps", "videos: the average video bitrate (default 256)", "KBPS"},
       {"--quality", "videos: fast, normal (default) or high motion search and decisions", "Q"},
       {"--passes", "videos: 2 for two-pass rate control (default 1)", "N"},
       {"--size", "videos: make the file this size (bytes, or with K, M or G: 180M); two passes", "SIZE"},
       {"--start", "videos: begin at TIME (seconds or [HH:]MM:SS[.mmm])", "TIME"},
       {"--duration", "videos: encode TIME of the video", "TIME"},
       {"--end", "videos: end at TIME of the video", "TIME"},
       {"--outdir", "videos: write the DPG files into DIR", "DIR"},
       {"--normalize", "videos: bring the sound to a loudness (EBU R128, -16 LUFS; true peak -1 dBTP)"},
       {"--loudness", "videos: the loudness --normalize aims at, -40 to -5 LUFS (default -16)", "LUFS"},
       {"--subtitles", "videos: burn in the subtitles of FILE (default: NAME.srt/.ass/.ssa/.vtt or NAME.LANG.srt"
                       " beside the video)", "FILE"},
       {"--subtitle-track", "videos: burn in the video's N-th subtitle track, from 0", "N"},
       {"--no-subtitles", "videos: no subtitles, even beside the video"},
       {"--subtitle-scale", "videos: the subtitles' size, times the default (0.25 to 4)", "X"},
       {"--subtitle-charset", "videos: the encoding of a subtitle file that is not UTF-8 (CP1252, SHIFT_JIS, GBK)",
        "NAME"},
       {"--audio-rate", "videos: 22050, 24000, 32000 (default), 44100 or 48000 Hz", "HZ"},
       {"--audio-kbps", "videos: the audio bitrate, Layer II's: 32 to 192 with --mono, 64 to 384 in stereo "
                        "(default 128)",
        "KBPS"},
       {"--mono", "videos: mono audio (default: stereo unless the source is mono)"},
       {"--audio-track", "videos: the N-th audio stream, from 0 (default: the best)", "N"},
       {"--jobs", "videos: encode N at a time (default: the number of cores)", "N"},
       {"--json", "print what was written or repaired as JSON"}},
      RunConsoleModes};
  // These members are set by name after the braces, so they don't depend on their order in
  // TProgramInfo.
  info.console_without_options = ConvertWithoutOptions;
  // RunConsoleModes throws usage errors without printing them; this function gives them their JSON
  // form, and does nothing when --json is absent.
  info.usage_error_output = PrintUsageErrorJson;
  info.window_options = {"--window"};
  // The function is handed over and not called here, so building the description doesn't query the
  // libraries.
  info.version_details = LibrariesText;
  return info;
}

}  // namespace dpg::selvik
