#include "document/layer_pixels.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "builder/document_builder.h"
#include "platform/fault_seam.h"
#include "tests/cases/stream_cases.h"
#include "tests/cases/zlib_reference.h"

namespace oxlun {
namespace {

using builder::Bytes;

// A 3 × 2 picture's buffer, reused layer after layer as the compositor and
// the converter use it.
struct Buffer {
  Bytes memory;
  LayerBuffer layer;

  Buffer() {
    std::size_t pixelBytes = 0, bufferBytes = 0;
    EXPECT_TRUE(LayerBufferSize(3, 2, pixelBytes, bufferBytes));
    memory.assign(bufferBytes, 0);
    layer = {{memory.data(), memory.size()}, pixelBytes};
  }
  Bytes Pixels() const { return Bytes(memory.begin(), memory.begin() + 24); }
};

Bytes Zlib(const Bytes& raw) { return builder::Compress(raw); }

// A stream without its last bytes: its end and its check are gone.
Bytes Cut(const Bytes& stream) { return Bytes(stream.begin(), stream.end() - 6); }

Bytes Padded(Bytes pixels) {
  pixels.resize(24, 0);
  return pixels;
}

// Each step inflates one stream over what the steps before it left.
TEST(LayerPixels, EachLayerGetsItsOwnPixelsAndTransparencyPastItsStream) {
  struct Step {
    Bytes stream;
    ResultCode code;
    std::size_t produced;
    Bytes pixels;  // expected after a success
  };
  const Bytes full = builder::NoiseBytes(24, 1);
  const Bytes other = builder::NoiseBytes(24, 2);
  const Bytes seven(full.begin(), full.begin() + 7);
  const Bytes longer = builder::NoiseBytes(24 + 16, 3);  // fills the room after the pixels exactly
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"whole, then short", {{Zlib(full), ResultCode::kSuccess, 24, full},
                             {Zlib(seven), ResultCode::kSuccess, 7, Padded(seven)}}},
      {"empty stream", {{Zlib(full), ResultCode::kSuccess, 24, full}, {Zlib({}), ResultCode::kSuccess, 0, Padded({})}}},
      {"past the pixels, within the room", {{Zlib(longer), ResultCode::kSuccess, 24, Bytes(longer.begin(), longer.begin() + 24)}}},
      {"past the room", {{Zlib(builder::NoiseBytes(24 + 17, 4)), ResultCode::kCorruptData, 0, {}}}},
      {"cut short", {{Cut(Zlib(full)), ResultCode::kCorruptData, 0, {}}}},
      {"not zlib", {{Bytes{1, 2, 3, 4}, ResultCode::kCorruptData, 0, {}}}},
      // A stream that fails after writing leaves bytes that the next short
      // layer must not show: a skipped hidden layer is followed by others.
      {"damaged, then short", {{Cut(Zlib(other)), ResultCode::kCorruptData, 0, {}},
                               {Zlib(seven), ResultCode::kSuccess, 7, Padded(seven)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      std::size_t produced = 99;
      EXPECT_EQ(InflateLayer(step.stream, buffer.layer, produced), step.code);
      EXPECT_EQ(produced, step.produced);
      if (step.code == ResultCode::kSuccess) EXPECT_EQ(buffer.Pixels(), step.pixels);
    }
  }
}

// zlib's inflate called as the layers were inflated before libdeflate: one
// call into the whole buffer. The pixels it supplied, or nothing on failure.
struct ZlibResult {
  bool inflates = false;
  Bytes pixels;
};

ZlibResult ZlibInflate(const Bytes& stream, std::size_t pixelBytes, std::size_t bufferBytes) {
  Bytes out(bufferBytes, 0);
  const cases::ZlibInflation zlib = cases::ZlibInflate(stream.data(), stream.size(), out.data(), out.size());
  EXPECT_EQ(zlib.init, Z_OK);
  if (!zlib.Inflated()) return {};
  out.resize(std::min<std::size_t>(zlib.written, pixelBytes));
  return {true, out};
}

// Each stream over a buffer full of what an earlier layer left: zlib's
// verdict, its pixels, and transparency to the end of the pixels.
TEST(LayerPixels, EveryStreamGetsZlibsVerdictAndPixels) {
  for (const cases::StreamCase& c : cases::StreamCases()) {
    SCOPED_TRACE(c.name);
    std::size_t pixelBytes = 0, bufferBytes = 0;
    ASSERT_TRUE(LayerBufferSize(c.width, c.height, pixelBytes, bufferBytes));
    const ZlibResult zlib = ZlibInflate(c.stream, pixelBytes, bufferBytes);
    ASSERT_EQ(zlib.inflates, c.inflates) << "the table's verdict is not zlib's";
    if (zlib.inflates) {
      const Bytes expected(c.output.begin(),
                           c.output.begin() + static_cast<std::ptrdiff_t>(zlib.pixels.size()));
      ASSERT_EQ(zlib.pixels, expected) << "the table's pixels are not zlib's";
    }

    Bytes memory(bufferBytes, 0xA5);
    LayerBuffer layer{{memory.data(), memory.size()}, pixelBytes};
    std::size_t produced = 99;
    const ResultCode code = InflateLayer(c.stream, layer, produced);
    EXPECT_EQ(code, c.inflates ? ResultCode::kSuccess : ResultCode::kCorruptData);
    if (code != ResultCode::kSuccess) continue;
    EXPECT_EQ(produced, zlib.pixels.size());
    Bytes pixels = zlib.pixels;
    pixels.resize(pixelBytes, 0);
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(pixelBytes)), pixels);
  }
}

TEST(LayerPixels, NoMemoryForTheDecompressorIsOutOfMemory) {
  Buffer buffer;
  platform::ArmFault(platform::Fault::kLayerStream, 1);
  std::size_t produced = 0;
  EXPECT_EQ(InflateLayer(Zlib(builder::NoiseBytes(24, 1)), buffer.layer, produced), ResultCode::kOutOfMemory);
  platform::DisarmFaults();
}

TEST(LayerPixels, BufferSize) {
  std::size_t pixels = 0, buffer = 0;
  ASSERT_TRUE(LayerBufferSize(0, 0, pixels, buffer));
  EXPECT_EQ(pixels, 0u);
  EXPECT_EQ(buffer, 16u);
  ASSERT_TRUE(LayerBufferSize(5, 3, pixels, buffer));
  EXPECT_EQ(pixels, 60u);
  EXPECT_EQ(buffer, 76u);
  // More than one inflate call can fill.
  EXPECT_FALSE(LayerBufferSize(65535, 65535, pixels, buffer));
}

}  // namespace
}  // namespace oxlun
