// Repairing a DPG file: its streams taken from where they really start,
// cut where the file ends (the video also where a GOP list is shown to
// follow it), the header's counts and rates taken from the streams, the
// GOP list rebuilt, the version changed on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dpg_format.h"
#include "streams.h"

namespace dpg::selvik {

struct TRepairOptions {
  std::optional<int> version;  // else the input's
  std::optional<double> fps;   // else the header's, unless it is 0
  bool in_place = false;       // replace the input itself
  std::optional<std::string> thumbnail_path;  // DPG4's picture (see TMuxOptions)
};

// One field changed: its name and its values before and after.
struct TCorrection {
  std::string field;
  std::string old_value;
  std::string new_value;
};

struct TRepairResult {
  bool written = false;  // false: nothing to repair
  std::string output_path;
  std::uint64_t file_size = 0;  // of the output
  const TDPGVersion* from = nullptr;
  const TDPGVersion* to = nullptr;
  TDPGHeader header;  // as written
  std::vector<TCorrection> corrections;
};

// The output's name when none is given: NAME.fixed.dpg beside the input.
std::string DefaultRepairOutput(const std::string& input_path);

// Repairs input_path into output_path (empty: the default, or with
// in_place the input itself), through a replacing output, and checks the
// result.  A file that is already right is left alone (written stays
// false) unless another version is asked for.  A file that no repair
// makes playable (an empty block, no MPEG audio or MPEG-1 video stream
// near where its header puts them, no whole audio frame, no picture, a
// video that its version's GOP list can't hold) fails with an Exception
// that says what is wrong, at the first fault found; nothing is written
// then.
TRepairResult RepairDPG(const std::string& input_path, const std::string& output_path,
                        const TRepairOptions& options, const TStepProc& step = {},
                        const TProgressProc& progress = {});

}  // namespace dpg::selvik
