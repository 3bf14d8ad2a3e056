// brelund's console modes: the check of DPG files against their contents
// (--check), and the report and the check as JSON for scripts (--json).
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "_dpg_const.h"
#include "dpg_check.h"
#include "options.h"

namespace dpg::brelund {

// The check's findings of one file as text lines: "FILE:OFFSET: severity:
// message [id]", then a count.
std::string CheckText(const std::string& path, const TCheckResult& result);

// One file as a JSON object: the header's fields (when it has a header of a
// known version), and with_findings the check's findings.
nlohmann::json FileJson(const std::string& path, const TCheckResult& result, bool with_findings);

// Runs --check and --json on the command line's files; returns the exit
// status: 1 when a file has an error (with --check) or no readable header
// (--json alone), else 0.
int RunConsoleModes(const TCommandLine& command_line, std::FILE* out, std::FILE* err);

}  // namespace dpg::brelund
