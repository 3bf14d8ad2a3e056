// selvik's console modes: --mux and --repair, their options, the steps on
// stderr and the summary on stdout, as text or JSON; with --json every
// failure is a JSON object on stdout too.
#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

#include "mux.h"
#include "options.h"
#include "repair.h"

namespace dpg::selvik {

// What was written or repaired, as JSON.
nlohmann::json MuxJson(const TMuxResult& result);
nlohmann::json RepairJson(const std::string& input_path, const TRepairResult& result);

// Runs the mode the options choose; returns the exit status (0 written or
// nothing to repair).  Usage faults fail with EUsageError, others with the
// error that stopped the run.
int RunConsoleModes(const TCommandLine& command_line, std::FILE* out, std::FILE* err);

// With --json, a usage error as a JSON object on out: the mode, the files
// as far as they are known, "error" and "usage_error".
void PrintUsageErrorJson(const TCommandLine& command_line, const std::string& message, std::FILE* out);

}  // namespace dpg::selvik
