// selvik's console mode for videos: each input encoded into a DPG file,
// several at a time, with a progress line per input on stderr and a
// summary per file on stdout, as text or JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert.h"
#include "options.h"

namespace dpg::selvik {

// The encoding options of a command line (EUsageError for a bad value).
TConvertOptions ConvertOptionsOf(const TCommandLine& command_line);

// How many inputs are encoded at a time: --jobs, else one per core (at
// most 16).
int JobsValue(const TCommandLine& command_line);

// The outputs of the command line's operands, in their order: beside each
// (or -o, or in --outdir, which must be a folder).  Two inputs that would
// share an output fail with EUsageError.
std::vector<std::string> OutputsOf(const TCommandLine& command_line);

// Jobs side by side share the cores: each encodes with its share of them.
void ShareCores(TConvertOptions& options, int jobs);

// One input of the convert mode: a DPG file is refused (it is repaired,
// not converted), anything else goes to ConvertToDPG.
TConvertResult ConvertVideo(const std::string& input, const std::string& output, const TConvertOptions& options,
                            const TStepProc& step = {}, const encoder::TEncodeProgress& progress = {});

// A video's summary as JSON.
nlohmann::json ConvertJson(const std::string& input_path, const TConvertResult& result);

// Converts every operand; returns 0 when all were written, else 1 (each
// failure named on err).  Usage faults fail with EUsageError.
int RunConvert(const TCommandLine& command_line, std::FILE* out, std::FILE* err);

// Whether a command line without options is for this mode on the console:
// no display, and an operand that is an existing file but no DPG file.
bool ConvertWithoutOptions(const TCommandLine& command_line);

}  // namespace dpg::selvik
