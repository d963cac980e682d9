// Writes the documents the Python package's tests open, and manifest.json
// saying what each must give: the shared tables' documents with their codes,
// the cut-at-every-length sweep with its expectations, documents described
// layer by layer with each layer's stored pixels beside them, documents with
// layers switched in the description (never by flipping the document's
// bytes), and the folders the Pillow and batch tests use.
//   python_documents DIR
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/cases/truncation_cases.h"

namespace {

using nlohmann::json;
using oxlun::builder::Bytes;
using oxlun::builder::DocumentSpec;
namespace fs = std::filesystem;

fs::path gDir;

bool Write(const std::string& name, const Bytes& bytes) {
  const fs::path path = gDir / name;
  fs::create_directories(path.parent_path());
  if (oxlun::builder::WriteFile(path.string(), bytes)) return true;
  std::fprintf(stderr, "python_documents: cannot write %s\n", path.c_str());
  return false;
}

DocumentSpec Painting(std::uint16_t width, std::uint16_t height, std::uint32_t seed, int layers = 8,
                      std::uint16_t previewMax = 64) {
  const oxlun::builder::PaintingOptions options{
      .width = width, .height = height, .layers = layers, .seed = seed, .previewMax = previewMax};
  return oxlun::builder::MakePainting(options);
}

// A document whose layers are listed with what the document stores for each:
// its flags, opacity and, unless `damaged`, its pixels exactly (width × height
// × 4 bytes of BGRA as stored, the first stored row first; what the stream
// doesn't supply is zero).
bool LayeredCase(json& list, const std::string& name, const DocumentSpec& spec,
                 const std::vector<bool>& damaged = {}) {
  json layers = json::array();
  const std::size_t bytes = std::size_t{spec.width} * spec.height * 4;
  for (std::size_t i = 0; i < spec.layers.size(); ++i) {
    const auto& layer = spec.layers[i];
    json entry = {{"flags", layer.flags}, {"opacity", layer.opacity}};
    if (i < damaged.size() && damaged[i]) {
      entry["damaged"] = true;
    } else {
      Bytes pixels = layer.pixels;
      pixels.resize(bytes, 0);
      const std::string file = "layers/" + name + "." + std::to_string(i + 1) + ".bgra";
      if (!Write(file, pixels)) return false;
      entry["pixels"] = file;
    }
    layers.push_back(entry);
  }
  const std::string file = "layers/" + name + ".qln";
  list.push_back({{"name", name}, {"file", file}, {"width", spec.width}, {"height", spec.height},
                  {"layers", layers}});
  return Write(file, oxlun::builder::BuildDocument(spec));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: python_documents DIR\n");
    return 2;
  }
  gDir = argv[1];
  json manifest;

  // The shared tables, with the codes the exports give.
  int n = 0;
  for (const auto& c : oxlun::cases::PictureCases()) {
    const std::string file = "pictures/" + std::to_string(++n) + ".qln";
    if (!Write(file, c.document)) return 1;
    manifest["pictures"].push_back({{"name", c.name}, {"file", file}, {"code", c.code},
                                    {"width", c.width}, {"height", c.height}});
  }
  n = 0;
  for (const auto& c : oxlun::cases::PreviewCases()) {
    const std::string file = "previews/" + std::to_string(++n) + ".qln";
    if (!Write(file, c.document)) return 1;
    manifest["previews"].push_back({{"name", c.name}, {"file", file}, {"code", c.code},
                                    {"width", c.width}, {"height", c.height}});
  }

  // Cut at every length: what a document of that many bytes, in memory, gives.
  const oxlun::cases::TruncationSweep sweep;
  if (!Write("cut/whole.qln", sweep.document())) return 1;
  json cuts = json::array();
  for (std::size_t size = 0; size <= sweep.document().size(); ++size) {
    const oxlun::cases::CutExpectation e = sweep.Expected(size, false);
    cuts.push_back({{"info", e.infoCode}, {"picture", e.pictureCode}, {"preview", e.previewCode},
                    {"kept", e.layersKept ? json(*e.layersKept) : json(nullptr)}});
  }
  manifest["cut"] = {{"file", "cut/whole.qln"}, {"sizes", cuts}};

  // Layers as stored.
  json& layered = manifest["layered"];
  if (!LayeredCase(layered, "painting", Painting(37, 23, 3))) return 1;
  DocumentSpec mixed = Painting(64, 48, 5);
  mixed.layers[2].flags = 0;
  mixed.layers[3].opacity = 255;  // above full weight
  mixed.layers[5].opacity = 0;
  mixed.layers[6].flags = 0xFF;   // visible, with bits nobody reads
  if (!LayeredCase(layered, "hidden layers and extreme opacities", mixed)) return 1;
  DocumentSpec shortOnes = oxlun::cases::NoiseLayers(10, 6, 5);
  shortOnes.layers[1].pixels.resize(10 * 6 * 4 / 2 + 2);
  shortOnes.layers[2].pixels.resize(10 * 6 * 4 - 1);
  if (!LayeredCase(layered, "streams that inflate short", shortOnes)) return 1;
  DocumentSpec garbage = oxlun::cases::NoiseLayers(9, 5, 3);
  garbage.layers[1].flags = 0;
  garbage.layers[1].stream = oxlun::builder::NoiseBytes(70, 4);
  if (!LayeredCase(layered, "hidden layer with a garbage stream", garbage, {false, true, false})) return 1;
  DocumentSpec one = oxlun::cases::NoiseLayers(1, 7, 8);
  if (!LayeredCase(layered, "one pixel wide", one)) return 1;
  DocumentSpec none = oxlun::cases::NoiseLayers(6, 4, 1);
  none.layers.clear();
  if (!LayeredCase(layered, "no layers", none)) return 1;

  // Layers switched: the document, and the document described with those
  // layers' visibility changed.
  DocumentSpec switched = Painting(160, 120, 3);
  switched.layers[3].flags = 0;
  switched.layers[5].flags = 0xFF;
  if (!Write("switched/painting.qln", oxlun::builder::BuildDocument(switched))) return 1;
  for (const std::vector<int>& layers : std::vector<std::vector<int>>{{4}, {3}, {6, 4}, {1, 2, 3, 4, 5, 6, 7, 8}}) {
    DocumentSpec toggled = switched;
    std::string file = "switched/toggled";
    json hidden = json::array(), shown = json::array();
    for (int k : layers) {
      toggled.layers[k - 1].flags ^= 1;
      ((switched.layers[k - 1].flags & 1) ? hidden : shown).push_back(k);
      file += "-" + std::to_string(k);
    }
    file += ".qln";
    if (!Write(file, oxlun::builder::BuildDocument(toggled))) return 1;
    manifest["switched"].push_back({{"file", "switched/painting.qln"}, {"hidden", hidden},
                                    {"shown", shown}, {"expected", file}});
  }

  // For Pillow: a square painting whose 64 × 64 preview answers a small
  // draft; one whose preview is noise, so that a picture made from it can't
  // pass for the composite; one that claims 65535 × 65535 pixels.
  if (!Write("pillow/square.qln", oxlun::builder::BuildDocument(Painting(300, 300, 7, 5, 64)))) return 1;
  {
    DocumentSpec noisy = Painting(97, 61, 9, 4, 32);
    noisy.previewPixels = oxlun::builder::NoiseBytes(noisy.previewPixels.size(), 5);
    if (!Write("pillow/noisy-preview.qln", oxlun::builder::BuildDocument(noisy))) return 1;
    noisy.previewWidth = noisy.previewHeight = 0;
    noisy.previewPixels.clear();
    if (!Write("pillow/no-preview.qln", oxlun::builder::BuildDocument(noisy))) return 1;
    DocumentSpec huge;
    huge.width = huge.height = 65535;
    huge.layers.push_back(oxlun::builder::LayerSpec{});
    huge.layers[0].pixels = oxlun::builder::SolidPixels(2, 2, 0, 0, 0, 255);
    if (!Write("pillow/huge.qln", oxlun::builder::BuildDocument(huge))) return 1;
    DocumentSpec damaged = Painting(120, 80, 4, 5);
    damaged.layers[3].stream = oxlun::builder::Compress(damaged.layers[3].pixels);
    (*damaged.layers[3].stream)[damaged.layers[3].stream->size() / 2] ^= 0x55;
    if (!Write("pillow/damaged.qln", oxlun::builder::BuildDocument(damaged))) return 1;
  }

  // Large enough that compositing it takes a while, for the threads.
  if (!Write("threads/large.qln", oxlun::builder::BuildDocument(Painting(1024, 1024, 30, 8, 128)))) return 1;

  // For the batch: paintings in a folder and a subfolder, a damaged one, a
  // cut one, a foreign file, and one with a hidden damaged layer and a layer
  // above full weight, for the OpenRaster writer.
  for (int i = 0; i < 12; ++i) {
    const std::string file = std::string(i < 9 ? "batch/" : "batch/more/") + "painting-" +
                             std::to_string(i + 1) + ".qln";
    if (!Write(file, oxlun::builder::BuildDocument(Painting(480, 360, 100 + i, 6, 128)))) return 1;
  }
  {
    DocumentSpec damaged = Painting(200, 150, 20, 4);
    damaged.layers[2].stream = oxlun::builder::NoiseBytes(500, 21);
    if (!Write("batch/damaged.qln", oxlun::builder::BuildDocument(damaged))) return 1;
    Bytes cut = oxlun::builder::BuildDocument(Painting(200, 150, 22, 4));
    cut.resize(cut.size() / 2);
    if (!Write("batch/cut.qln", cut)) return 1;
    if (!Write("batch/foreign.qln", oxlun::builder::NoiseBytes(300, 23))) return 1;
    DocumentSpec ora = Painting(300, 200, 24, 6, 256);
    ora.layers[2].flags = 0;
    ora.layers[2].stream = oxlun::builder::NoiseBytes(300, 25);
    ora.layers[4].opacity = 200;
    ora.layers[5].flags = 0;
    if (!Write("ora/layers.qln", oxlun::builder::BuildDocument(ora))) return 1;
    if (!Write("ora/large-preview.qln", oxlun::builder::BuildDocument(Painting(640, 400, 26, 3, 320)))) return 1;
    if (!Write("ora/no-preview.qln", oxlun::builder::BuildDocument([] {
          DocumentSpec s = Painting(530, 270, 27, 3);
          s.previewWidth = s.previewHeight = 0;
          s.previewPixels.clear();
          return s;
        }()))) {
      return 1;
    }
  }

  std::FILE* out = std::fopen((gDir / "manifest.json").c_str(), "w");
  if (out == nullptr) return 1;
  const std::string text = manifest.dump(1);
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
