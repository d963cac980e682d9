#include "hosts/picture_service.h"

#include <gtest/gtest.h>

#include "builder/document_builder.h"
#include "tests/cases/preview_cases.h"

namespace oxlun {
namespace {

// A preview that claims more pixels than the document holds, from a source
// whose length is known: the service answers 3 rather than asking the source
// for bytes past its end for ever.
TEST(PictureService, APreviewPastAKnownEndIsCorrupt) {
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
    builder::Bytes document = builder::BuildDocument(cases::PreviewSpec(4, 4, builder::NoiseBytes(64, 3)));
    document.resize(cases::kPreviewPixelsAt + 64 - cut);
    MemorySource source(ByteSpan(document.data(), document.size()));
    PictureService service(source);
    PictureSize size;
    EXPECT_EQ(service.ReadPreviewSize(size), cut == 0 ? ResultCode::kSuccess : ResultCode::kCorruptData)
        << "cut by " << cut;
    PictureChoice choice;
    EXPECT_EQ(service.Choose(PictureSize{2, 2}, choice), ResultCode::kSuccess);
    EXPECT_EQ(choice.kind, cut == 0 ? PictureKind::kPreview : PictureKind::kComposite);
  }
}

}  // namespace
}  // namespace oxlun
