/*
 * Cuts path text at its last separator or full stop without asking the file system; only
 * FileSizeOrZero looks at a real file.
 */
#include "paths.h"

#include <filesystem>
#include <system_error>

#include "text.h"

namespace dpg {
namespace {

bool IsPosix(const TPathRules& rules) { return rules.kind == TPathRules::Kind::Posix; }

std::string_view Separators(const TPathRules& rules) { return IsPosix(rules) ? "/" : "\\/:"; }

std::size_t ExtensionStart(std::string_view path, const TPathRules& rules) {
  // Looking for both kinds at once finds whichever comes last, so a full stop in a folder's name
  // is no extension: "a/b.c" gives 3, but "a.b/c" stops at "/" and gives the length, 5. A name
  // such as ".profile" is all extension.
  std::size_t i = path.find_last_of(IsPosix(rules) ? "./" : ".\\/:");
  return i != std::string_view::npos && path[i] == '.' ? i : path.size();
}

}  // namespace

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
  std::size_t i = path.find_last_of(Separators(rules));
  // A path that ends in a separator gives an empty name.
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string FirstParam(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty()) return args[i];
  }
  return {};
}

std::uint64_t FileSizeOrZero(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(FileSystemPath(path), error);
  return error ? 0 : size;
}

}  // namespace dpg
