#include "options.h"

#include <algorithm>

namespace dpg {

bool TCommandLine::Has(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::vector<TOption>& known) {
  TCommandLine command_line;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      command_line.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (std::any_of(known.begin(), known.end(),
                           [&](const TOption& option) { return option.name == arg; })) {
      command_line.options.push_back(arg);
    } else {
      throw EUsageError(arg.starts_with("--") ? "unrecognized option '" + arg + "'"
                                              : "invalid option -- '" + arg.substr(1) + "'");
    }
  }
  return command_line;
}

const char* ProjectVersion() { return DPG_VERSION; }

}  // namespace dpg
