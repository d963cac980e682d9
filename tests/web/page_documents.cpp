// Writes the documents the page test opens, and a manifest of what the page
// must show for each: the layer table as the documents were described, the
// alert, and for toggles the document built with those layers' visibility
// changed. For the page's benchmark, one painting of a given size.
//   page_documents DIR
//   page_documents --painting SIDE LAYERS OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/cases/picture_cases.h"

namespace {

using oxlun::builder::Bytes;
using oxlun::builder::DocumentSpec;

struct Toggle {
  std::vector<int> layers;  // numbered from 1 for the lowest, switched in this order
  std::string file;
};

struct PageCase {
  std::string name;
  Bytes bytes;
  std::vector<oxlun::builder::LayerSpec> listed;  // the rows the page lists
  std::string alert;                              // empty: "ready"
  std::vector<Toggle> toggles;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

DocumentSpec Painting(std::uint16_t width, std::uint16_t height, std::uint32_t seed,
                      std::uint16_t previewMax = 64) {
  const oxlun::builder::PaintingOptions options{
      .width = width, .height = height, .seed = seed, .previewMax = previewMax};
  return oxlun::builder::MakePainting(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--painting") == 0) {
    oxlun::builder::PaintingOptions options;
    options.width = options.height = static_cast<std::uint16_t>(std::atoi(argv[2]));
    options.layers = std::atoi(argv[3]);
    return oxlun::builder::WriteFile(argv[4], oxlun::builder::BuildDocument(oxlun::builder::MakePainting(options)))
               ? 0
               : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_documents DIR | --painting SIDE LAYERS OUT\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<PageCase> cases;
  std::vector<std::pair<std::string, Bytes>> extra;  // toggled documents

  // A painting with a hidden layer; one toggle off, one on, and both in turn.
  DocumentSpec painting = Painting(160, 120, 3);
  painting.layers[3].flags = 0;
  painting.layers[5].flags = 0xFF;  // visible, with bits the page must keep
  {
    PageCase c{"painting", oxlun::builder::BuildDocument(painting), painting.layers, "", {}};
    for (const std::vector<int>& layers : std::vector<std::vector<int>>{{3}, {4}, {6, 4}}) {
      DocumentSpec toggled = painting;
      std::string file = "painting-toggled";
      for (int n : layers) {
        toggled.layers[n - 1].flags ^= 1;
        file += "-" + std::to_string(n);
      }
      file += ".qln";
      extra.emplace_back(file, oxlun::builder::BuildDocument(toggled));
      c.toggles.push_back(Toggle{layers, file});
    }
    cases.push_back(c);
  }

  // Rows padded to four bytes, no preview, a hidden layer with other flag
  // bits set, an opacity above full weight.
  DocumentSpec odd = oxlun::cases::NoiseLayers(37, 23, 5);
  odd.layers[1].flags = 0xFE;
  odd.layers[2].opacity = 200;
  {
    DocumentSpec toggled = odd;
    toggled.layers[1].flags ^= 1;
    extra.emplace_back("odd-toggled-2.qln", oxlun::builder::BuildDocument(toggled));
    cases.push_back({"odd", oxlun::builder::BuildDocument(odd), odd.layers, "", {{{2}, "odd-toggled-2.qln"}}});
  }

  // A hidden layer whose stream is damaged: shown, the picture stops below
  // it; hidden again, the picture is whole.
  {
    DocumentSpec hidden = painting;
    hidden.layers[3].stream = oxlun::builder::NoiseBytes(300, 12);
    DocumentSpec shown = hidden;
    shown.layers[3].flags ^= 1;
    extra.emplace_back("hidden-damaged-toggled-4.qln", oxlun::builder::BuildDocument(shown));
    cases.push_back({"hidden-damaged", oxlun::builder::BuildDocument(hidden), hidden.layers, "",
                     {{{4}, "hidden-damaged-toggled-4.qln"}}});
  }

  DocumentSpec blank = oxlun::cases::NoiseLayers(5, 4, 6);
  blank.layers.clear();
  cases.push_back({"blank", oxlun::builder::BuildDocument(blank), {}, "", {}});

  // Cut inside the sixth layer's stream: five layers listed and composited.
  {
    Bytes whole = oxlun::builder::BuildDocument(painting);
    Bytes firstSix = oxlun::builder::BuildDocument([&] {
      DocumentSpec s = painting;
      s.layers.resize(6);
      return s;
    }());
    whole.resize(firstSix.size() - 100);
    std::vector<oxlun::builder::LayerSpec> listed(painting.layers.begin(), painting.layers.begin() + 5);
    cases.push_back({"cut", whole, listed, "corrupt data", {}});
  }

  // Cut inside the image information: nothing to composite.
  {
    Bytes head = oxlun::builder::BuildDocument(painting);
    head.resize(14);
    cases.push_back({"header-cut", head, {}, "corrupt data", {}});
  }

  // A damaged third layer: the table reads whole, the picture stops there.
  {
    DocumentSpec damaged = painting;
    damaged.layers[2].stream = oxlun::builder::NoiseBytes(300, 7);
    cases.push_back({"damaged", oxlun::builder::BuildDocument(damaged), damaged.layers, "corrupt data", {}});
  }

  {
    Bytes foreign = oxlun::builder::NoiseBytes(200, 8);
    const char png[] = "\x89PNG\r\n\x1a\n";
    std::copy(png, png + 8, foreign.begin());
    cases.push_back({"foreign", foreign, {}, "not a QLN document", {}});
  }

  // A few bytes that claim 65535 × 65535 pixels.
  {
    DocumentSpec huge;
    huge.width = huge.height = 65535;
    oxlun::builder::LayerSpec layer;
    layer.stream = oxlun::builder::NoiseBytes(8, 9);
    huge.layers.push_back(layer);
    cases.push_back({"huge", oxlun::builder::BuildDocument(huge), {}, "too large for the browser", {}});
  }

  // What a person sees in the screenshot.
  DocumentSpec showcase = Painting(1200, 900, 11, 192);
  showcase.layers[6].flags = 0;
  cases.push_back({"showcase", oxlun::builder::BuildDocument(showcase), showcase.layers, "", {}});

  std::string manifest = "[\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PageCase& c = cases[i];
    if (!oxlun::builder::WriteFile(dir + "/" + c.name + ".qln", c.bytes)) return 1;
    manifest += "  {\"name\": " + Quoted(c.name) + ", \"file\": " + Quoted(c.name + ".qln") +
                ", \"alert\": " + Quoted(c.alert) + ", \"layers\": [";
    for (std::size_t j = 0; j < c.listed.size(); ++j) {
      manifest += (j ? ", " : "") + std::string("{\"flags\": ") + std::to_string(c.listed[j].flags) +
                  ", \"opacity\": " + std::to_string(c.listed[j].opacity) + "}";
    }
    manifest += "], \"toggles\": [";
    for (std::size_t j = 0; j < c.toggles.size(); ++j) {
      manifest += (j ? ", " : "") + std::string("{\"layers\": [");
      for (std::size_t k = 0; k < c.toggles[j].layers.size(); ++k) {
        manifest += (k ? ", " : "") + std::to_string(c.toggles[j].layers[k]);
      }
      manifest += "], \"file\": " + Quoted(c.toggles[j].file) + "}";
    }
    manifest += std::string("]}") + (i + 1 < cases.size() ? ",\n" : "\n");
  }
  manifest += "]\n";
  for (const auto& [file, bytes] : extra) {
    if (!oxlun::builder::WriteFile(dir + "/" + file, bytes)) return 1;
  }
  return oxlun::builder::WriteFile(dir + "/manifest.json", Bytes(manifest.begin(), manifest.end())) ? 0 : 1;
}
