#include "tools/oxlun/info.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "document/document_view.h"
#include "document/result_code.h"
#include "plugin/run_on_document.h"

namespace oxlun::tool {
namespace {

// The depth of every picture the library hands out.
constexpr int kColourDepth = 24;

std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// The whole report is gathered first, so a file that turns out damaged
// prints its error alone rather than half a table.
ResultCode Describe(DocumentView view, const std::string& name, std::string& out) {
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  DocumentHeader header;
  PreviewBlock preview;
  LayerTable table;
  ResultCode code = GetHeader(view, header);
  if (code == ResultCode::kSuccess) code = GetPreviewBlock(view, preview);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, header, table);
  if (code != ResultCode::kSuccess) return code;

  out = name + "\n";
  out += Format("  picture  %" PRIu32 " x %" PRIu32 " pixels, %d bits per pixel\n", header.width,
                header.height, kColourDepth);
  if (preview.length == 0) {
    out += "  preview  none stored\n";
  } else {
    out += Format("  preview  %" PRIu32 " x %" PRIu32 " pixels (%" PRIu32 " bytes)\n",
                  preview.width, preview.height, preview.length);
  }
  out += Format("  layers   %" PRIu32 ", lowest first\n", table.count);
  if (table.count != 0) out += "    layer  shown    opacity         compressed bytes\n";
  std::uint32_t index = 0;
  return WalkLayers(view, table, [&](const LayerEntry& entry) {
    ++index;
    // Opacity is in 128ths of full weight.
    out += Format("    %5" PRIu32 "  %-7s  %3u/128 (%3u%%)  %16zu\n", index,
                  entry.IsVisible() ? "visible" : "hidden", unsigned{entry.opacity},
                  (unsigned{entry.opacity} * 100 + 64) / 128, entry.stream.size());
    return ResultCode::kSuccess;
  });
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  int status = 0;
  for (const std::string& input : options.inputs) {
    std::string report;
    ResultCode code;
    try {
      code = RunOnDocument(input.c_str(), 0, 0, [&](DocumentView view) {
        return Describe(view, input, report);
      });
    } catch (const std::bad_alloc&) {
      code = ResultCode::kOutOfMemory;
    }
    if (code == ResultCode::kSuccess) {
      std::fputs(report.c_str(), stdout);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "oxlun: %s: %s\n", input.c_str(), ResultText(code));
      status = 1;
    }
  }
  return status;
}

}  // namespace oxlun::tool
