/*
 * Prints a report for each input, as indented text or as a line of JSON. RunInfo has Describe
 * gather a document's facts, then passes them to Text or JsonReport, and prints only a finished
 * report. A file that fails doesn't end the run: its error goes to standard error, in JSON mode to
 * standard output as well, and the exit status becomes 1.
 */
#include "tools/oxlun/info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/face.h"
#include "tools/oxlun/document_file.h"

namespace oxlun::tool {
namespace {

// Fields in the order the README lists them.
using Json = nlohmann::ordered_json;

// The depth of every picture the library hands out.
constexpr int kColourDepth = 24;

// The preview size means something only while hasPreview is true.
struct DocumentFacts {
  DocumentHeader header;
  bool hasPreview = false;
  PictureSize preview;
  std::vector<LayerInfo> layers;  // lowest first
};

// A stored preview's bytes: four a pixel, blue, green, red and one unread.
std::uint64_t PreviewBytes(const PictureSize& size) {
  // The first factor is widened so that the whole product is 64-bit: 65536 x 65536 pixels would
  // wrap to 0 in 32 bits.
  return std::uint64_t{size.width} * size.height * BytesPerPixel(ChannelOrder::kBgra);
}

// The whole document is read first, so a file that turns out damaged gets
// its error alone rather than half a report. Nothing is inflated.
ResultCode Describe(const std::string& path, DocumentFacts& out) {
  DocumentFile file;
  ResultCode code = file.Open(path, Limits{kNoLimit, kNoLimit});
  if (code != ResultCode::kSuccess) return code;
  PictureService& document = file.service();
  code = document.ReadHeader(out.header);
  if (code != ResultCode::kSuccess) return code;
  code = document.ReadPreviewSize(out.preview);
  out.hasPreview = code == ResultCode::kSuccess;
  // kNotSupported isn't a failure here: the report goes on and says that no preview is stored.
  if (code != ResultCode::kSuccess && code != ResultCode::kNotSupported) return code;
  ByteSpan bytes;
  code = document.ReadWhole(bytes);
  if (code != ResultCode::kSuccess) return code;
  out.layers.resize(out.header.layerCount);
  std::uint32_t count = 0;
  code = ReadLayers(bytes, out.layers, count);
  // Cuts the list to the layers reported, and never grows it with blank entries: with room for 3,
  // a count of 2 leaves 2 and a count of 5 leaves 3.
  out.layers.resize(std::min<std::size_t>(count, out.layers.size()));
  return code;
}

// Cuts a line off at 255 characters, so text of any length, such as a file name, is appended by
// the caller instead. The values must match the conversions in width, hence PRIu32 and the casts
// to unsigned at the calls.
std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string Text(const std::string& name, const DocumentFacts& facts) {
  std::string out = name + "\n";
  out += Format("  picture  %" PRIu32 " x %" PRIu32 " pixels, %d bits per pixel\n",
                facts.header.width, facts.header.height, kColourDepth);
  if (!facts.hasPreview) {
    out += "  preview  none stored\n";
  } else {
    out += Format("  preview  %" PRIu32 " x %" PRIu32 " pixels (%" PRIu64 " bytes)\n",
                  facts.preview.width, facts.preview.height, PreviewBytes(facts.preview));
  }
  out += Format("  layers   %zu, lowest first\n", facts.layers.size());
  if (!facts.layers.empty()) out += "    layer  shown    opacity         compressed bytes\n";
  for (const LayerInfo& layer : facts.layers) {
    // The cast below drops the decimals, so the added half rounds to the nearest percent: a
    // fraction of 0.786 becomes 79.1 and prints as 79.
    const double percent = OpacityFraction(layer.opacity) * 100 + 0.5;
    out += Format("    %5" PRIu32 "  %-7s  %3u/128 (%3u%%)  %16" PRIu32 "\n", layer.number,
                  layer.visible ? "visible" : "hidden", unsigned{layer.opacity},
                  static_cast<unsigned>(percent), layer.compressedBytes);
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
  for (const LayerInfo& layer : facts.layers) {
    layers.push_back({{"visible", layer.visible},
                      {"opacity", layer.opacity},
                      {"compressed_bytes", layer.compressedBytes}});
  }
  // Stays a JSON null when there is no preview, so the key is present in every successful report.
  Json preview = nullptr;
  if (facts.hasPreview) {
    preview = {{"width", facts.preview.width}, {"height", facts.preview.height},
               {"bytes", PreviewBytes(facts.preview)}};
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
    // Caught for each input, so a document too big for memory costs only its own report.
    try {
      DocumentFacts facts;
      code = Describe(input, facts);
      if (code == ResultCode::kSuccess) report = options.json ? JsonReport(input, facts) : Text(input, facts);
    } catch (const std::bad_alloc&) {
      code = ResultCode::kOutOfMemory;
    }
    if (code != ResultCode::kSuccess) {
      status = 1;
      if (options.json) report = JsonLine({{"file", input}, {"error", ResultText(code)}});
      // Earlier reports may still be buffered; flushing puts them before this error when both
      // streams go to one place.
      std::fflush(stdout);
      std::fprintf(stderr, "oxlun: %s: %s\n", input.c_str(), ResultText(code));
    }
    std::fputs(report.c_str(), stdout);
  }
  // A failed write may show only at this flush, and then the status is 1 even if every document
  // was read.
  if (std::fflush(stdout) != 0) {
    std::perror("oxlun: cannot write to standard output");
    return 1;
  }
  return status;
}

}  // namespace oxlun::tool
