// `oxlun render --ora`, run as a process; the archives are read back with
// libzip, their stack with libxml2 and their pictures with libpng, and held
// against the documents' own layers and what the exports give.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "builder/painting.h"
#include "tests/test_files.h"
#include "tests/tools/tool_runner.h"

namespace oxlun::testing {
namespace {

using builder::Bytes;
using builder::DocumentSpec;
using builder::LayerSpec;

// One file of an archive; method holds libzip's number for its compression, so a test can tell
// stored entries from deflated ones.
struct Entry {
  std::string name;
  std::int32_t method = -1;
  Bytes data;
};

// Stays not ok unless the archive opened and each entry was read in full, so tests check ok before
// they look at the entries.
struct Archive {
  bool ok = false;
  std::vector<Entry> entries;  // in the archive's order

  // Returns the first entry of that name, or null. The pointer goes into entries, so it lasts only
  // as long as this archive is neither changed nor destroyed.
  const Entry* Find(const std::string& name) const {
    for (const Entry& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
};

Archive ReadArchive(const std::string& path) {
  Archive archive;
  int error = 0;
  // ZIP_CHECKCONS has libzip check the archive's structure more strictly and refuse to open it if
  // the records disagree, so a null here can also mean a malformed archive.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return archive;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  bool ok = true;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t st;
    zip_file_t* file = nullptr;
    // The order matters: the entry is opened only if its details could be read, and file is still
    // null when the first call fails.
    ok = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
         (file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)) != nullptr;
    if (!ok) break;
    Entry entry{st.name, st.comp_method, Bytes(st.size)};
    // A short read or an error returns something other than the full size; that clears ok and ends
    // the loop, after the file handle is closed.
    ok = zip_fread(file, entry.data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_fclose(file);
    archive.entries.push_back(std::move(entry));
  }
  zip_close(zip);
  archive.ok = ok;
  return archive;
}

// The attributes of one element in the stack, by name, plus its own tag name under "element".
struct StackLayer {
  std::map<std::string, std::string> attributes;
  // A missing attribute reads as "(none)", so it differs from an empty one and shows up plainly
  // when a comparison fails. It also makes lookups possible on a const object, which the map's own
  // operator[] doesn't allow.
  std::string operator[](const std::string& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? "(none)" : it->second;
  }
};

// ok means that the root was an image element with a stack element inside it; well-formed XML of
// another shape leaves it false.
struct Stack {
  bool ok = false;
  std::string width, height;
  std::vector<StackLayer> layers;  // as listed, topmost first
};

// xmlGetProp returns a copy that the caller owns, so the text is taken over into a std::string
// before xmlFree releases it.
std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return "(none)";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The type is tested first because the spaces and line ends between elements are nodes too, of
// type text.
bool Named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Parses the bytes from memory, takes the size from the image element and then lists the children
// of its stack element in document order. Everything is copied into strings, so nothing in the
// result refers to the tree once that is freed.
Stack ParseStack(const Bytes& xml) {
  Stack stack;
  // The options keep the parser off the network and silence its error reports; a document that
  // doesn't parse is signalled by the null alone.
  xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()),
                              "stack.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  if (doc == nullptr) return stack;
  xmlNode* image = xmlDocGetRootElement(doc);
  if (image != nullptr && Named(image, "image")) {
    stack.width = Attribute(image, "w");
    stack.height = Attribute(image, "h");
    for (xmlNode* child = image->children; child != nullptr; child = child->next) {
      if (!Named(child, "stack")) continue;
      stack.ok = true;
      for (xmlNode* layer = child->children; layer != nullptr; layer = layer->next) {
        // Skips text nodes but no element, whatever its name. An unexpected element thus ends up
        // in the list, where the count or the check on "element" exposes it.
        if (layer->type != XML_ELEMENT_NODE) continue;
        StackLayer entry;
        entry.attributes["element"] = reinterpret_cast<const char*>(layer->name);
        for (xmlAttr* a = layer->properties; a != nullptr; a = a->next) {
          entry.attributes[reinterpret_cast<const char*>(a->name)] =
              Attribute(layer, reinterpret_cast<const char*>(a->name));
        }
        stack.layers.push_back(std::move(entry));
      }
    }
  }
  xmlFreeDoc(doc);
  return stack;
}

// The layer as an OpenRaster reader should get it: RGBA rows, the document's
// first stored row at the bottom, what the stream lacks transparent, opacity
// above full weight folded into alpha.
Bytes ExpectedLayer(const LayerSpec& layer, std::uint32_t width, std::uint32_t height) {
  // Starts as all zeros, so pixels that a short stream doesn't reach keep an alpha of 0 and come
  // out transparent.
  Bytes stored(std::size_t{width} * height * 4, 0);
  // Copies the smaller of the two sizes, so a short layer isn't read past its end and a long one
  // doesn't overflow the picture.
  std::copy_n(layer.pixels.begin(), std::min(layer.pixels.size(), stored.size()), stored.begin());
  Bytes rgba;
  // Counts down without going below zero inside the loop, which matters for an unsigned y: a
  // height of 3 visits rows 2, 1 and 0, so the last stored row comes out first.
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &stored[(std::size_t{y} * width + x) * 4];
      unsigned alpha = p[3];
      // At opacity 200 an alpha of 100 becomes 100 × 200 / 128 = 156, while 200 would give 312 and
      // is held at 255. Up to 128 the alpha stays as stored, since the stack's opacity attribute
      // carries the weight.
      if (layer.opacity > 128) alpha = std::min(255u, alpha * layer.opacity / 128);
      // The document stores blue, green, red, alpha; the first and third bytes change places to
      // give RGBA.
      rgba.insert(rgba.end(), {p[2], p[1], p[0], static_cast<std::uint8_t>(alpha)});
    }
  }
  return rgba;
}

// Takes pixels and leaves the stream to the builder; Undecodable below sets the stream itself.
// Visibility is the lowest flag bit.
LayerSpec Layer(std::uint8_t opacity, bool visible, Bytes pixels) {
  LayerSpec layer;
  layer.opacity = opacity;
  layer.flags = visible ? 1 : 0;
  layer.pixels = std::move(pixels);
  return layer;
}

// A layer whose stream is given as raw bytes that fail to decode. The tests use it both ways:
// hidden, it is left out with a warning; visible, it fails the whole document.
LayerSpec Undecodable(bool visible) {
  LayerSpec layer = Layer(128, visible, {});
  layer.stream = Bytes{0x78, 0x9c, 0xff, 0xff, 0x00, 0x13};
  return layer;
}

DocumentSpec Document(std::uint16_t width, std::uint16_t height, std::vector<LayerSpec> layers) {
  DocumentSpec spec;
  spec.width = width;
  spec.height = height;
  spec.layers = std::move(layers);
  spec.infoLength = 80;  // past the smallest file the library opens
  return spec;
}

// Four bytes for each pixel. Tests give their layers different seeds, so that pictures stored
// under the wrong layer would not match.
Bytes Noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  return builder::NoiseBytes(std::size_t{width} * height * 4, seed);
}

// Counts line ends, so a last line without one is not counted.
int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Every layer's pixels, the stack, the composite and the thumbnail, for a
// table of documents converted in one run of several jobs.
TEST(Ora, ArchiveHoldsEveryLayerTheStackAndTheComposite) {
  struct Case {
    const char* name;
    DocumentSpec spec;
    // The expected attribute text, which is opacity / 128 to three decimals. Its length also sets
    // how many layers the checks below look for, so it needs one item for each layer of the spec,
    // an empty one included.
    std::vector<std::string> opacities;  // by document layer, lowest first; "" = left out
  };
  // Opacities 128, 64 (hidden), 0, 200 (folded, saturating) and 100 over a
  // stream that stops a row and two pixels in, at an odd width.
  Bytes shortStream = Noise(5, 3, 9);
  // Keeps 7 of the 15 pixels, 28 bytes out of 60: the whole first stored row and two pixels of the
  // second.
  shortStream.resize((5 + 2) * 4);
  Bytes solidWithPreview = builder::SolidPixels(7, 4, 10, 20, 30, 255);
  DocumentSpec withPreview = Document(7, 4, {Layer(96, true, solidWithPreview)});
  withPreview.previewWidth = 3;
  withPreview.previewHeight = 2;
  // A colour unlike the layer's, so that a thumbnail made from the composite would not pass for
  // the stored preview.
  withPreview.previewPixels = builder::SolidPixels(3, 2, 200, 150, 100, 0);
  // In the first row 100 / 128 = 0.78125 gives 0.781 and 1 / 128 = 0.0078 gives 0.008. Opacity 200
  // is listed as 1.000, because the part above full weight has gone into the alpha.
  const Case cases[] = {
      {"mixed layers",
       Document(5, 3, {Layer(128, true, Noise(5, 3, 1)), Layer(64, false, Noise(5, 3, 2)),
                       Layer(0, true, Noise(5, 3, 3)), Layer(200, true, Noise(5, 3, 4)),
                       Layer(100, true, shortStream), Layer(1, true, Noise(5, 3, 5))}),
       {"1.000", "0.500", "0.000", "1.000", "0.781", "0.008"}},
      {"1 x 1", Document(1, 1, {Layer(128, true, {9, 8, 7, 6})}), {"1.000"}},
      {"a hidden layer that does not inflate",
       Document(4, 4, {Layer(128, true, Noise(4, 4, 6)), Undecodable(false), Layer(32, false, Noise(4, 4, 7))}),
       {"1.000", "", "0.250"}},
      {"no layers", Document(3, 2, {}), {}},
      {"a stored preview", withPreview, {"0.750"}},
  };
  TempDir dir;
  // There is no -o or -d, so each archive is written beside its document, as docN.ora.
  std::vector<std::string> args = {"render", "--ora", "-j", "4"};
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    inputs.push_back(dir.Write("doc" + std::to_string(i) + ".qln", builder::BuildDocument(cases[i].spec)));
    args.push_back(inputs.back());
  }
  ToolResult run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  // The only line allowed on stderr for all five documents. Index 2 is the row with the hidden
  // undecodable layer, and "Layer 2" counts from 1, so it is layers[1].
  EXPECT_EQ(run.err, "oxlun: " + inputs[2] + ": Layer 2 (hidden) is left out: corrupt data\n");

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::uint32_t width = c.spec.width, height = c.spec.height;
    Archive archive = ReadArchive(dir.path() + "/doc" + std::to_string(i) + ".ora");
    ASSERT_TRUE(archive.ok);

    // The entries, in order; mimetype first and stored, as file-type sniffers read it.
    std::vector<std::string> names = {"mimetype", "stack.xml"};
    // Archive order runs from the topmost layer down. A left-out layer keeps its number, so the
    // third case expects layer3.png followed directly by layer1.png.
    for (std::size_t k = c.opacities.size(); k-- > 0;) {
      if (!c.opacities[k].empty()) names.push_back("data/layer" + std::to_string(k + 1) + ".png");
    }
    names.insert(names.end(), {"data/background.png", "mergedimage.png", "Thumbnails/thumbnail.png"});
    std::vector<std::string> found;
    for (const Entry& entry : archive.entries) found.push_back(entry.name);
    EXPECT_EQ(found, names);
    ASSERT_FALSE(archive.entries.empty());
    EXPECT_EQ(archive.entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(std::string(archive.entries[0].data.begin(), archive.entries[0].data.end()),
              "image/openraster");
    const Bytes file = ReadBytes(dir.path() + "/doc" + std::to_string(i) + ".ora");
    // Guards the fixed range read on the next line.
    ASSERT_GT(file.size(), 54u);
    // A ZIP local header is 30 bytes long, followed by the name and then the data. With 8 bytes of
    // name and 16 of content, the text ends at 54 only if there is no extra field between them and
    // the content is stored plainly.
    EXPECT_EQ(std::string(file.begin() + 30, file.begin() + 54), "mimetypeimage/openraster");

    const Entry* xml = archive.Find("stack.xml");
    ASSERT_NE(xml, nullptr);
    Stack stack = ParseStack(xml->data);
    ASSERT_TRUE(stack.ok);
    EXPECT_EQ(stack.width, std::to_string(width));
    EXPECT_EQ(stack.height, std::to_string(height));
    std::vector<std::size_t> listed;  // document layers, topmost first
    for (std::size_t k = c.opacities.size(); k-- > 0;) {
      if (!c.opacities[k].empty()) listed.push_back(k);
    }
    // One more than the document's own layers, for the white background at the bottom of the
    // stack.
    ASSERT_EQ(stack.layers.size(), listed.size() + 1);
    for (std::size_t n = 0; n < listed.size(); ++n) {
      // n is the place in the stack, from the top; k is the place in the document, from the
      // bottom. Names and file names use k + 1, and a left-out layer makes the two drift apart.
      const std::size_t k = listed[n];
      const LayerSpec& spec = c.spec.layers[k];
      SCOPED_TRACE("layer " + std::to_string(k + 1));
      const StackLayer& layer = stack.layers[n];
      EXPECT_EQ(layer["element"], "layer");
      EXPECT_EQ(layer["name"], "Layer " + std::to_string(k + 1));
      EXPECT_EQ(layer["src"], "data/layer" + std::to_string(k + 1) + ".png");
      EXPECT_EQ(layer["x"], "0");
      EXPECT_EQ(layer["y"], "0");
      EXPECT_EQ(layer["opacity"], c.opacities[k]);
      EXPECT_EQ(layer["visibility"], (spec.flags & 1) != 0 ? "visible" : "hidden");
      // Looked up through the src attribute, so the link between the stack and the stored files is
      // tested too.
      const Entry* png = archive.Find(layer["src"]);
      ASSERT_NE(png, nullptr);
      DecodedPng decoded = DecodePng(png->data, true);
      ASSERT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.colourType, 6);  // RGBA
      EXPECT_EQ(decoded.bitDepth, 8);
      EXPECT_EQ(decoded.width, width);
      EXPECT_EQ(decoded.height, height);
      // Exact equality, alpha included: the layer is stored unblended, and its opacity up to full
      // weight must not have touched the pixels.
      EXPECT_EQ(decoded.pixels, ExpectedLayer(spec, width, height));
    }
    const StackLayer& background = stack.layers.back();
    EXPECT_EQ(background["name"], "Background");
    EXPECT_EQ(background["opacity"], "1.000");
    EXPECT_EQ(background["visibility"], "visible");
    EXPECT_EQ(background["x"] + "," + background["y"], "0,0");
    const Entry* white = archive.Find(background["src"]);
    ASSERT_NE(white, nullptr);
    DecodedPng decodedWhite = DecodePng(white->data, true);
    ASSERT_TRUE(decodedWhite.ok);
    EXPECT_EQ(decodedWhite.width, width);
    EXPECT_EQ(decodedWhite.height, height);
    // Opaque white over the full size of the picture: 0xFF in all four channels.
    EXPECT_EQ(decodedWhite.pixels, Bytes(std::size_t{width} * height * 4, 0xFF));

    // The expected composite comes from the bitmap export of the same document, so the archive's
    // merged picture is held to what other hosts are given.
    const HostBitmap picture = GetBitmap(inputs[i], false);
    ASSERT_EQ(picture.code, 0);
    DecodedPng merged = DecodePng(archive.Find("mergedimage.png")->data);
    ASSERT_TRUE(merged.ok);
    EXPECT_EQ(merged.width, width);
    EXPECT_EQ(merged.height, height);
    EXPECT_EQ(merged.pixels, TopDownRgb(picture));

    // These pictures fit the thumbnail: the stored preview if any, else the composite.
    const HostBitmap preview = GetBitmap(inputs[i], true);
    DecodedPng thumbnail = DecodePng(archive.Find("Thumbnails/thumbnail.png")->data);
    ASSERT_TRUE(thumbnail.ok);
    // A code other than 0 means that no preview came back, and the composite is expected instead.
    // Only the last case stores one.
    EXPECT_EQ(thumbnail.pixels, TopDownRgb(preview.code == 0 ? preview : picture));
  }
}

// A picture larger than the thumbnail, without a preview that fits, is
// scaled to fit 256 × 256 with its shape kept. Left half and right half are
// different colours, so each side of the thumbnail must keep its own.
TEST(Ora, ThumbnailIsTheCompositeScaledDownWithoutASmallPreview) {
  struct Case {
    const char* name;
    std::uint16_t width, height;
    std::uint16_t previewWidth, previewHeight;  // 0: none stored
    std::uint32_t thumbnailWidth, thumbnailHeight;
  };
  // The longer side becomes 256 and the other follows: 300 × 256 / 600 = 128, and 40 × 256 / 300 =
  // 34.1 gives 34. The second preview is 257 high, one row too many to be used as it is. For the
  // sliver, 1 × 256 / 1000 falls below one pixel and is raised to 1.
  const Case cases[] = {
      {"wide, no preview", 600, 300, 0, 0, 256, 128},
      {"tall, preview too large", 40, 300, 30, 257, 34, 256},
      {"a sliver", 1000, 1, 0, 0, 256, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const bool left = x < c.width / 2u;
        // The bytes go in as blue, green, red, alpha, so the left half is red and the right half
        // blue. The checks below read RGB.
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(left ? 0 : 255), 0,
                                     static_cast<std::uint8_t>(left ? 255 : 0), 255});
      }
    }
    DocumentSpec spec = Document(c.width, c.height, {Layer(128, true, pixels)});
    spec.previewWidth = c.previewWidth;
    spec.previewHeight = c.previewHeight;
    // Green, which occurs nowhere in the layer, so using the oversized preview would show at once.
    spec.previewPixels = builder::SolidPixels(c.previewWidth, c.previewHeight, 0, 255, 0, 0);
    TempDir dir;
    const std::string input = dir.Write("a.qln", builder::BuildDocument(spec));
    // Asks for the archive through the .ora extension alone, without --ora.
    ToolResult run = RunTool({"render", input, "-o", dir.path() + "/a.ora"});
    ASSERT_EQ(run.status, 0) << run.err;
    Archive archive = ReadArchive(dir.path() + "/a.ora");
    ASSERT_TRUE(archive.ok);
    DecodedPng thumbnail = DecodePng(archive.Find("Thumbnails/thumbnail.png")->data);
    ASSERT_TRUE(thumbnail.ok);
    EXPECT_EQ(thumbnail.width, c.thumbnailWidth);
    EXPECT_EQ(thumbnail.height, c.thumbnailHeight);
    // Each row is checked at its outer edges and near the middle, leaving out columns half - 1 and
    // half, where scaling may mix the two colours. At a width of 34 the columns checked are 0, 15,
    // 18 and 33.
    const std::uint32_t half = thumbnail.width / 2;
    for (std::uint32_t y = 0; y < thumbnail.height; ++y) {
      const std::uint8_t* row = &thumbnail.pixels[std::size_t{y} * thumbnail.width * 3];
      EXPECT_EQ(Bytes(row, row + 3), (Bytes{255, 0, 0})) << y;
      EXPECT_EQ(Bytes(row + (half - 2) * 3, row + (half - 1) * 3), (Bytes{255, 0, 0})) << y;
      EXPECT_EQ(Bytes(row + (half + 1) * 3, row + (half + 2) * 3), (Bytes{0, 0, 255})) << y;
      EXPECT_EQ(Bytes(row + (thumbnail.width - 1) * 3, row + thumbnail.width * 3), (Bytes{0, 0, 255})) << y;
    }
  }
}

// What fails a PNG fails an archive the same way: one line, status 1, and
// nothing written, an earlier archive kept as it was.
TEST(Ora, ADocumentThatCannotBeRenderedWritesNothing) {
  struct Case {
    const char* name;
    DocumentSpec spec;
    std::vector<std::string> options;
    const char* message;
  };
  // The first row differs from the left-out layer of the earlier test only in being visible, and
  // that is enough to fail the document. In the second, 30 × 20 = 600 pixels is one more than the
  // limit allows.
  const Case cases[] = {
      {"a visible layer that does not inflate",
       Document(4, 4, {Layer(128, true, Noise(4, 4, 1)), Undecodable(true)}), {}, "corrupt data"},
      {"over the pixel limit", Document(30, 20, {Layer(128, true, Noise(30, 20, 1))}),
       {"--max-pixels", "599"}, "more than the limit of 599 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.Write("a.qln", builder::BuildDocument(c.spec));
    // Placed where the new archive would go. It needn't be a real archive, since only its bytes
    // are compared afterwards.
    const Bytes earlier(1000, 0x5a);
    dir.Write("a.ora", earlier);
    std::vector<std::string> args = {"render", "--ora", input};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("oxlun: " + input + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir.path() + "/a.ora"), earlier);
    // The full listing also catches a temporary or partly written file left behind.
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.ora", "a.qln"}));
  }
}

// However many threads encode the layers, and whichever finishes first, the
// archives are the same to the byte, and so are the lines about left-out
// layers: one archive alone on eight threads, three at once sharing them,
// and each on one thread.
TEST(Ora, ThreadsDoNotChangeTheArchive) {
  builder::PaintingOptions options{.width = 120, .height = 90, .layers = 12, .seed = 3, .previewMax = 40};
  DocumentSpec many = builder::MakePainting(options);
  DocumentSpec gaps = builder::MakePainting(options);
  // These become layers 2, 5 and 10 in the messages. Being hidden, they cost a warning each and
  // not the document.
  for (std::size_t k : {1u, 4u, 9u}) gaps.layers[k] = Undecodable(false);
  const DocumentSpec specs[] = {many, gaps, Document(3, 2, {})};
  TempDir dir;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < std::size(specs); ++i) {
    inputs.push_back(dir.Write("doc" + std::to_string(i) + ".qln", builder::BuildDocument(specs[i])));
  }
  struct Run {
    std::string folder;
    std::string err;
  };
  // Renders the files into a folder of their own under dir and returns stderr. It uses EXPECT
  // because the fatal ASSERT can't be used in a function that returns a value.
  auto render = [&](const std::string& folder, const char* jobs, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"render", "--ora", "-j", jobs, "-d", dir.path() + "/" + folder};
    args.insert(args.end(), files.begin(), files.end());
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.err;
  };
  std::string serialErr;
  // One process and one thread for each document, with the messages joined in input order. This is
  // the reference for the runs below.
  for (const std::string& input : inputs) serialErr += render("serial", "1", {input});
  // Three lines, one for each undecodable layer of the second document. Without this check, the
  // comparison below could pass with both sides empty.
  EXPECT_EQ(std::count(serialErr.begin(), serialErr.end(), '\n'), 3) << serialErr;
  // Three documents on eight threads must report in the order of the inputs, not in the order in
  // which layers finish.
  EXPECT_EQ(render("together", "8", inputs), serialErr);
  EXPECT_EQ(render("alone", "8", {inputs[0]}), "");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "/doc" + std::to_string(i) + ".ora";
    SCOPED_TRACE(name);
    const Bytes serial = ReadBytes(dir.path() + "/serial" + name);
    ASSERT_TRUE(ReadArchive(dir.path() + "/serial" + name).ok);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole archives.
    EXPECT_TRUE(serial == ReadBytes(dir.path() + "/together" + name));
    // Only the first document was rendered into "alone".
    if (i == 0) EXPECT_TRUE(serial == ReadBytes(dir.path() + "/alone" + name));
  }
}

// --compression sets zlib's level for every PNG in the archive: other bytes,
// the same pictures.
TEST(Ora, CompressionChangesTheBytesNotThePictures) {
  const DocumentSpec spec = builder::MakePainting({.width = 90, .height = 60, .layers = 3, .previewMax = 30});
  TempDir dir;
  const std::string input = dir.Write("a.qln", builder::BuildDocument(spec));
  ASSERT_EQ(RunTool({"render", input, "-o", dir.path() + "/default.ora"}).status, 0);
  // Level 0 makes zlib store the data without compressing it, which gives the largest contrast
  // with the default level.
  ASSERT_EQ(RunTool({"render", input, "--compression", "0", "-o", dir.path() + "/stored.ora"}).status, 0);
  const Archive compressed = ReadArchive(dir.path() + "/default.ora");
  const Archive stored = ReadArchive(dir.path() + "/stored.ora");
  ASSERT_TRUE(compressed.ok);
  ASSERT_TRUE(stored.ok);
  ASSERT_EQ(compressed.entries.size(), stored.entries.size());
  for (std::size_t i = 0; i < compressed.entries.size(); ++i) {
    const Entry& a = compressed.entries[i];
    const Entry& b = stored.entries[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.name, b.name);
    // The length is tested first, because size() - 4 would wrap around for a shorter name. The
    // entries that aren't PNGs, mimetype and stack.xml, must not depend on the level at all.
    if (a.name.size() < 4 || a.name.compare(a.name.size() - 4, 4, ".png") != 0) {
      EXPECT_EQ(a.data, b.data);
      continue;
    }
    // Holds for every PNG in the archive, background and thumbnail included, so a picture that
    // ignored the option would fail here.
    EXPECT_LT(a.data.size(), b.data.size());
    const DecodedPng pa = DecodePng(a.data, true);
    const DecodedPng pb = DecodePng(b.data, true);
    ASSERT_TRUE(pa.ok && pb.ok);
    EXPECT_EQ(pa.pixels, pb.pixels);
  }
}

// The converter's peak memory does not grow with the number of layers: each
// thread that encodes holds one layer's pixels at a time, besides the
// composite. On one thread, one layer against sixteen; on four, four layers
// (enough to keep every thread busy) against sixteen.
TEST(Ora, MemoryDoesNotGrowWithTheLayers) {
  // wait4 reports the resource use of this one child, so the peaks of other runs don't mix in. On
  // Linux ru_maxrss is in KiB. Any failure gives -1, written as a long to match the other return,
  // and the ASSERT_GT checks below catch it.
  auto peakKilobytes = [](const std::string& input, const std::string& output, const char* jobs) {
    const pid_t pid = StartTool({"render", input, "-o", output, "-j", jobs});
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1L;
    return usage.ru_maxrss;
  };
  const std::uint16_t side = 512;
  TempDir dir;
  auto document = [&](int layers) {
    std::vector<LayerSpec> specs;
    for (int i = 0; i < layers; ++i) {
      // Solid, so that the document is small: the converter maps it, and its
      // pages count in the peak.
      specs.push_back(Layer(100, i % 3 != 2, builder::SolidPixels(side, side, 10, 20, static_cast<std::uint8_t>(i), 200)));
    }
    return builder::BuildDocument(Document(side, side, specs));
  };
  struct Case {
    const char* jobs;
    int fewLayers;
  };
  const std::string many = dir.Write("many.qln", document(16));
  // The smaller document has as many layers as there are jobs, so both runs can keep all their
  // threads busy and differ only in the layers still waiting.
  for (const Case c : {Case{"1", 1}, Case{"4", 4}}) {
    SCOPED_TRACE(std::string("-j ") + c.jobs);
    // Replaces the file of the previous round; the document with sixteen layers is written once
    // and shared.
    const std::string few = dir.Write("few.qln", document(c.fewLayers));
    // The layers more would hold that many times side² × 4 bytes more.
    const long margin = (16L - c.fewLayers) * side * side * 4 / 1024 / 2;  // half of that, in KiB
    const long fewPeak = peakKilobytes(few, dir.path() + "/few.ora", c.jobs);
    const long manyPeak = peakKilobytes(many, dir.path() + "/many.ora", c.jobs);
    ASSERT_GT(fewPeak, 0);
    ASSERT_GT(manyPeak, 0);
    // Printed on success too, so the log shows how close the peaks come to the margin.
    std::printf("-j %s: peak %ld KiB with %d layers, %ld KiB with 16\n", c.jobs, fewPeak, c.fewLayers, manyPeak);
    EXPECT_LT(manyPeak - fewPeak, margin) << fewPeak << " KiB with " << c.fewLayers << " layers, "
                                         << manyPeak << " KiB with 16";
  }
}

}  // namespace
}  // namespace oxlun::testing
