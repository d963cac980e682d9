// The file formats `render` writes, and the extension that names each: -o
// picks its format by this table, and the outputs named for the inputs get
// the extension from it. A new format is one more row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oxlun::tool {

enum class OutputFormat { kPng, kBmp, kOra };

struct FormatExtension {
  const char* extension;  // lower case, with its dot
  OutputFormat format;
};

inline constexpr FormatExtension kOutputFormats[] = {
    {".png", OutputFormat::kPng},
    {".bmp", OutputFormat::kBmp},
    {".ora", OutputFormat::kOra},
};

// The format an extension (with its dot, any case) names, if the tool writes it.
std::optional<OutputFormat> FormatOfExtension(std::string_view extension);
const char* ExtensionOf(OutputFormat format);
// ".png, .bmp, .ora": the extensions -o accepts, for messages and the usage.
std::string ExtensionList();

// The last extension of a path's file name, with its dot; empty when it has
// none. A name's leading dot (".profile") starts no extension.
std::string_view ExtensionOfPath(std::string_view path);

}  // namespace oxlun::tool
