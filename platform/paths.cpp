#include "paths.h"

namespace dpg {
namespace {

// Index of the last byte that is one of delimiters and no trail byte, or npos.
std::size_t LastDelimiter(std::string_view path, std::string_view delimiters,
                          const TPathRules& rules) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (delimiters.find(path[i]) != std::string_view::npos && !IsTrailByte(path, i, rules))
      return i;
  }
  return std::string_view::npos;
}

std::string_view Separators(const TPathRules& rules) {
  return rules.kind == TPathRules::Kind::Posix ? "/" : "\\:";
}

std::size_t ExtensionStart(std::string_view path, const TPathRules& rules) {
  std::string_view delimiters = rules.kind == TPathRules::Kind::Posix ? "./" : ".\\:";
  std::size_t i = LastDelimiter(path, delimiters, rules);
  return i != std::string_view::npos && path[i] == '.' ? i : path.size();
}

}  // namespace

bool TPathRules::IsLeadByte(unsigned char byte) const {
  if (kind != Kind::Windows) return false;
  switch (code_page) {
    case 932:  // Shift-JIS
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:  // GBK
    case 949:  // Unified Hangul Code
    case 950:  // Big5
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

// A run of lead-byte values always starts on a character boundary, since a
// byte that cannot lead always ends a character; so the byte after the run is
// a trail byte exactly when the run has odd length.
bool IsTrailByte(std::string_view path, std::size_t index, const TPathRules& rules) {
  std::size_t run = 0;
  while (run < index && rules.IsLeadByte(static_cast<unsigned char>(path[index - run - 1])))
    ++run;
  return run % 2 == 1;
}

std::string ChangeFileExt(std::string_view path, std::string_view extension,
                          const TPathRules& rules) {
  std::string result(path.substr(0, ExtensionStart(path, rules)));
  result += extension;
  return result;
}

std::string ExtractFileExt(std::string_view path, const TPathRules& rules) {
  return std::string(path.substr(ExtensionStart(path, rules)));
}

std::string ExtractFileName(std::string_view path, const TPathRules& rules) {
  std::size_t i = LastDelimiter(path, Separators(rules), rules);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string FirstParam(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty()) return args[i];
  }
  return {};
}

}  // namespace dpg
