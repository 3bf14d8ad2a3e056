// The programs' command-line options, GNU style: long options anywhere
// before "--", which ends them; every other argument is an operand (the
// file).  An option that takes a value has it in the next argument or, for
// a long option, after "=" ("--dpg 2", "--dpg=2"; "-o FILE", "-oFILE").  A file whose name starts with "-" is given as "./-name" or after
// "--".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "errors.h"

namespace dpg {

struct TOption {
  std::string name;  // "--check"
  std::string help;  // one line
  std::string argument = {};  // the value's name ("FILE"); empty for a flag
};

struct TCommandLine {
  std::vector<std::string> options;   // as given, in order
  std::vector<std::string> operands;  // as given, in order
  std::vector<std::pair<std::string, std::string>> values;  // options with a value

  bool Has(std::string_view option) const;
  // The value of the option's last use, if it was given.
  std::optional<std::string> Value(std::string_view option) const;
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
// The same, passing over what ParseCommandLine fails on (an unknown
// option, a value missing at the end): the options as far as they can be
// told, to answer a usage error in the form they ask for.
TCommandLine ParseCommandLineLeniently(const std::vector<std::string>& args,
                                       const std::vector<TOption>& known);

// The project's version, from the build.
const char* ProjectVersion();

}  // namespace dpg
