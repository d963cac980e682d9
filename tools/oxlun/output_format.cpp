/*
 * Looks formats up by extension and back in the one table kOutputFormats, where the first matching
 * row wins, and cuts the extension from a path.
 */
#include "tools/oxlun/output_format.h"

#include <algorithm>
#include <cctype>

namespace oxlun::tool {

std::optional<OutputFormat> FormatOfExtension(std::string_view extension) {
  auto sameLetters = [](char a, char b) {
    // Only the argument is lowered, as the table is lower case already. The casts keep negative
    // chars out of tolower.
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  };
  for (const FormatExtension& row : kOutputFormats) {
    if (std::ranges::equal(extension, std::string_view(row.extension), sameLetters)) return row.format;
  }
  return std::nullopt;
}

const char* ExtensionOf(OutputFormat format) {
  for (const FormatExtension& row : kOutputFormats) {
    if (row.format == format) return row.extension;
  }
  return "";
}

std::string ExtensionList() {
  std::string list;
  for (const FormatExtension& row : kOutputFormats) {
    if (!list.empty()) list += ", ";
    list += row.extension;
  }
  return list;
}

std::string_view ExtensionOfPath(std::string_view path) {
  // The folder goes first, so the dot in "a.b/c" is not taken for an extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

}  // namespace oxlun::tool
