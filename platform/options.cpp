/*
 * Sorts a program's arguments into options, their values and operands in one pass from left to
 * right. Both public parsers run ParseArguments and differ only in whether a bad argument throws
 * or is passed over. An argument is tried as an operand, as the end marker, as an exact option
 * name and last as an option with its value inside. Has and Value search the lists that this pass
 * filled.
 */
#include "options.h"

#include <algorithm>

namespace dpg {

bool TCommandLine::Has(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

std::optional<std::string> TCommandLine::Value(std::string_view option) const {
  // Searched from the back so that the last use wins: "--dpg 1 --dpg=2" gives "2".
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    if (it->first == option) return it->second;
  return std::nullopt;
}

namespace {

const TOption* FindOption(const std::vector<TOption>& known, std::string_view name) {
  for (const TOption& option : known)
    if (option.name == name) return &option;
  return nullptr;
}

// The option that takes a value which arg carries too: "--name=value" or
// "-nvalue"; nullptr when arg is no such use.
const TOption* OptionWithInlineValue(const std::vector<TOption>& known, const std::string& arg,
                                     std::string& value) {
  // A long option splits at its first "=", a short one after two characters. "--dpg=2" splits at 5
  // and the value starts at 6; "-oFILE" splits at 2 and the value starts there. "--dpg=" gives an
  // empty value, while "-o" alone has nothing after the split and is refused.
  const std::size_t split = arg.starts_with("--") ? arg.find('=') : 2;
  if (split == std::string::npos || split >= arg.size()) return nullptr;
  const TOption* option = FindOption(known, std::string_view(arg).substr(0, split));
  if (option == nullptr || option->argument.empty()) return nullptr;
  value = arg.substr(arg.starts_with("--") ? split + 1 : split);
  return option;
}

}  // namespace

namespace {

// strict: an unknown option or a missing value fails; else it is passed over.
TCommandLine ParseArguments(const std::vector<std::string>& args, const std::vector<TOption>& known,
                            bool strict) {
  TCommandLine command_line;
  bool options_ended = false;
  std::string value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are operands too, as both are shorter than two characters.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      command_line.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (const TOption* option = FindOption(known, arg)) {
      // Checked before the option is recorded, so the lenient parse drops an option without its
      // value entirely and Has() does not report it.
      if (!option->argument.empty() && i + 1 >= args.size()) {
        if (strict) throw EUsageError("option '" + arg + "' requires an argument");
        continue;
      }
      command_line.options.push_back(arg);
      // The next argument is taken whatever it looks like: in "-o --" the "--" is the value and
      // does not end the options.
      if (!option->argument.empty()) command_line.values.emplace_back(arg, args[++i]);
    } else if (const TOption* with_value = OptionWithInlineValue(known, arg, value)) {
      // The known name is stored, not the argument, so Has("-o") also finds "-oFILE".
      command_line.options.push_back(with_value->name);
      command_line.values.emplace_back(with_value->name, value);
    } else if (strict) {
      throw EUsageError(arg.starts_with("--") ? "unrecognized option '" + arg + "'"
                                              : "invalid option -- '" + arg.substr(1) + "'");
    }
  }
  return command_line;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::vector<TOption>& known) {
  return ParseArguments(args, known, true);
}

TCommandLine ParseCommandLineLeniently(const std::vector<std::string>& args,
                                       const std::vector<TOption>& known) {
  return ParseArguments(args, known, false);
}

const char* ProjectVersion() { return DPG_VERSION; }

}  // namespace dpg
