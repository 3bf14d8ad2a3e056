// The programs' command-line options, GNU style: long options anywhere
// before "--", which ends them; every other argument is an operand (the
// file).  A file whose name starts with "-" is given as "./-name" or after
// "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace dpg {

struct TOption {
  std::string name;  // "--check"
  std::string help;  // one line
};

struct TCommandLine {
  std::vector<std::string> options;   // as given, in order
  std::vector<std::string> operands;  // as given, in order

  bool Has(std::string_view option) const;
};

// An option that the program does not know, or a mode used wrongly.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// Splits the arguments after the program's own path; an option outside
// known fails with EUsageError.
TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::vector<TOption>& known);

// The project's version, from the build.
const char* ProjectVersion();

}  // namespace dpg
