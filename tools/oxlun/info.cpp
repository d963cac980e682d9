#include "tools/oxlun/info.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/document_view.h"
#include "document/result_code.h"
#include "plugin/run_on_document.h"

namespace oxlun::tool {
namespace {

// Fields in the order the README lists them.
using Json = nlohmann::ordered_json;

// The depth of every picture the library hands out.
constexpr int kColourDepth = 24;

struct LayerFacts {
  bool visible;
  unsigned opacity;  // in 128ths of full weight
  std::size_t compressedBytes;
};

struct DocumentFacts {
  DocumentHeader header;
  PreviewBlock preview;
  std::vector<LayerFacts> layers;  // lowest first
};

// The whole document is read first, so a file that turns out damaged gets
// its error alone rather than half a report.
ResultCode Describe(DocumentView view, DocumentFacts& out) {
  if (!HasPrefix(view)) return ResultCode::kNotSupported;
  LayerTable table;
  ResultCode code = GetHeader(view, out.header);
  if (code == ResultCode::kSuccess) code = GetPreviewBlock(view, out.preview);
  if (code == ResultCode::kSuccess) code = GetLayerTable(view, out.header, table);
  if (code != ResultCode::kSuccess) return code;
  return WalkLayers(view, table, [&](const LayerEntry& entry) {
    out.layers.push_back({entry.IsVisible(), unsigned{entry.opacity}, entry.stream.size()});
    return ResultCode::kSuccess;
  });
}

std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string Text(const std::string& name, const DocumentFacts& facts) {
  std::string out = name + "\n";
  out += Format("  picture  %" PRIu32 " x %" PRIu32 " pixels, %d bits per pixel\n",
                facts.header.width, facts.header.height, kColourDepth);
  if (facts.preview.length == 0) {
    out += "  preview  none stored\n";
  } else {
    out += Format("  preview  %" PRIu32 " x %" PRIu32 " pixels (%" PRIu32 " bytes)\n",
                  facts.preview.width, facts.preview.height, facts.preview.length);
  }
  out += Format("  layers   %zu, lowest first\n", facts.layers.size());
  if (!facts.layers.empty()) out += "    layer  shown    opacity         compressed bytes\n";
  std::size_t index = 0;
  for (const LayerFacts& layer : facts.layers) {
    out += Format("    %5zu  %-7s  %3u/128 (%3u%%)  %16zu\n", ++index,
                  layer.visible ? "visible" : "hidden", layer.opacity,
                  (layer.opacity * 100 + 64) / 128, layer.compressedBytes);
  }
  return out;
}

// One line of JSON. File names are bytes, not always UTF-8: what isn't
// becomes U+FFFD, so the line stays valid JSON.
std::string JsonLine(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string JsonReport(const std::string& name, const DocumentFacts& facts) {
  Json layers = Json::array();
  for (const LayerFacts& layer : facts.layers) {
    layers.push_back({{"visible", layer.visible},
                      {"opacity", layer.opacity},
                      {"compressed_bytes", layer.compressedBytes}});
  }
  Json preview = nullptr;
  if (facts.preview.length != 0) {
    preview = {{"width", facts.preview.width}, {"height", facts.preview.height},
               {"bytes", facts.preview.length}};
  }
  return JsonLine({{"file", name},
                   {"width", facts.header.width},
                   {"height", facts.header.height},
                   {"depth", kColourDepth},
                   {"preview", preview},
                   {"layers", layers}});
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  int status = 0;
  for (const std::string& input : options.inputs) {
    std::string report;
    ResultCode code;
    try {
      DocumentFacts facts;
      code = RunOnDocument(input.c_str(), 0, 0, [&](DocumentView view) { return Describe(view, facts); });
      if (code == ResultCode::kSuccess) report = options.json ? JsonReport(input, facts) : Text(input, facts);
    } catch (const std::bad_alloc&) {
      code = ResultCode::kOutOfMemory;
    }
    if (code != ResultCode::kSuccess) {
      status = 1;
      if (options.json) report = JsonLine({{"file", input}, {"error", ResultText(code)}});
      std::fflush(stdout);
      std::fprintf(stderr, "oxlun: %s: %s\n", input.c_str(), ResultText(code));
    }
    std::fputs(report.c_str(), stdout);
  }
  if (std::fflush(stdout) != 0) {
    std::perror("oxlun: cannot write to standard output");
    return 1;
  }
  return status;
}

}  // namespace oxlun::tool
