// The property handler as Explorer uses it for the Dimensions, Width, Height,
// Bit depth and Kind columns and the details pane: found through the
// PropertyHandlers key of this program's bitness, given a stream on the
// file, and asked for every property it lists. Each answer is the header's;
// documents it can't read fail Initialize with the codec's HRESULT; nothing
// written reaches the file, and the file is free once Initialize returns.
#include <gtest/gtest.h>
#include <windows.h>
#include <propsys.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cases/desktop_cases.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/wic/shell_client.h"

namespace oxlun::shell_test {
namespace {

// The keys as the system's property schema defines them.
constexpr GUID kImageSummary = {
    0x6444048f, 0x4c8b, 0x11d1, {0x8b, 0x70, 0x08, 0x00, 0x36, 0xb1, 0x1a, 0x03}};
constexpr PROPERTYKEY kHorizontalSize = {kImageSummary, 3};
constexpr PROPERTYKEY kVerticalSize = {kImageSummary, 4};
constexpr PROPERTYKEY kBitDepth = {kImageSummary, 7};
constexpr PROPERTYKEY kDimensions = {kImageSummary, 13};
constexpr PROPERTYKEY kKind = {
    {0x1e3ee840, 0xbc2b, 0x476c, {0x82, 0x37, 0x2a, 0xcd, 0x1a, 0x83, 0x9b, 0x22}}, 3};
constexpr PROPERTYKEY kTitle = {
    {0xf29f85e0, 0x4ff9, 0x1068, {0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9}}, 2};

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

class Value {
 public:
  Value() { PropVariantInit(&v); }
  ~Value() { PropVariantClear(&v); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  PROPVARIANT v;
};

struct PropertyCase {
  std::string name;
  Bytes document;
  std::int32_t code;  // the plug-in's code for the header
  std::uint32_t width, height;
};

// The header table's documents, and the damaged ones, whose header the
// plug-in's GetPictureInfo reads: where the damage lies past the header the
// properties are still the header's, since nothing else is read.
std::vector<PropertyCase> PropertyCases(const host::Plugin& plugin) {
  std::vector<PropertyCase> all;
  for (const cases::PictureInfoCase& c : cases::PictureInfoCases()) {
    all.push_back({c.name, c.document, c.code, static_cast<std::uint32_t>(c.width),
                   static_cast<std::uint32_t>(c.height)});
  }
  for (const cases::DamagedCase& c : cases::DamagedDocuments()) {
    const wic_test::PluginPicture info = wic_test::FromPlugin(plugin, c.document, true);
    all.push_back({c.name, c.document, info.info, static_cast<std::uint32_t>(info.infoWidth),
                   static_cast<std::uint32_t>(info.infoHeight)});
  }
  all.push_back({"an empty file", {}, 2, 0, 0});
  all.push_back({"the magic alone", cases::Text("QUILDOC"), 3, 0, 0});
  return all;
}

class PropertyHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = host::LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << host::PluginPath();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(ClassFromKey(HKEY_LOCAL_MACHINE, kPropertyHandlers, clsid_));
  }
  void TearDown() override { CoUninitialize(); }

  static inline host::Plugin plugin_;
  CLSID clsid_{};
  host::TempFolder folder_;
};

TEST_F(PropertyHandlerTest, RegisteredForTheOutOfProcessHost) {
  EXPECT_EQ(ClassValue(clsid_, L"\\InprocServer32", L"ThreadingModel"), L"Both");
  // Left to process isolation: a handler that opts out says so here.
  HKEY key = nullptr;
  wchar_t text[64] = {};
  StringFromGUID2(clsid_, text, 64);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text).c_str(), 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_NE(RegQueryValueExW(key, L"DisableProcessIsolation", nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(PropertyHandlerTest, EveryPropertyIsTheHeaders) {
  for (const PropertyCase& c : PropertyCases(plugin_)) {
    SCOPED_TRACE(c.name);
    const host::HostPath path = folder_.File(L"painting.qln");
    ASSERT_TRUE(host::WriteHostFile(path, c.document));
    Com<IPropertyStore> store;
    const HRESULT hr = CreateOnFile(clsid_, path, STGM_READ, store);
    EXPECT_EQ(hr, ExpectedHresult(c.code)) << Hex(hr);
    // The handler keeps nothing of the file once Initialize returned.
    EXPECT_TRUE(FileIsFree(path));
    if (c.code != 0 || FAILED(hr)) {
      if (store) {
        DWORD count = 99;
        EXPECT_TRUE(FAILED(store->GetCount(&count)));
        EXPECT_EQ(count, 0u);
      }
      continue;
    }

    DWORD count = 0;
    ASSERT_EQ(store->GetCount(&count), S_OK);
    std::vector<PROPERTYKEY> listed(count);
    for (DWORD i = 0; i < count; ++i) EXPECT_EQ(store->GetAt(i, &listed[i]), S_OK);
    PROPERTYKEY past;
    EXPECT_EQ(store->GetAt(count, &past), E_INVALIDARG);
    for (const PROPERTYKEY& want :
         {kHorizontalSize, kVerticalSize, kDimensions, kBitDepth, kKind}) {
      EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                              [&](const PROPERTYKEY& k) { return SameKey(k, want); }),
                1)
          << "pid " << want.pid;
    }
    EXPECT_EQ(count, 5u);

    Value width, height, dimensions, depth, kind, title;
    ASSERT_EQ(store->GetValue(kHorizontalSize, &width.v), S_OK);
    EXPECT_EQ(width.v.vt, VT_UI4);
    EXPECT_EQ(width.v.ulVal, c.width);
    ASSERT_EQ(store->GetValue(kVerticalSize, &height.v), S_OK);
    EXPECT_EQ(height.v.vt, VT_UI4);
    EXPECT_EQ(height.v.ulVal, c.height);
    ASSERT_EQ(store->GetValue(kDimensions, &dimensions.v), S_OK);
    ASSERT_EQ(dimensions.v.vt, VT_LPWSTR);
    EXPECT_EQ(std::wstring(dimensions.v.pwszVal),
              std::to_wstring(c.width) + L" x " + std::to_wstring(c.height));
    ASSERT_EQ(store->GetValue(kBitDepth, &depth.v), S_OK);
    EXPECT_EQ(depth.v.vt, VT_UI4);
    EXPECT_EQ(depth.v.ulVal, 24u);
    ASSERT_EQ(store->GetValue(kKind, &kind.v), S_OK);
    ASSERT_EQ(kind.v.vt, VT_VECTOR | VT_LPWSTR);
    ASSERT_EQ(kind.v.calpwstr.cElems, 1u);
    EXPECT_EQ(std::wstring(kind.v.calpwstr.pElems[0]), L"picture");
    // A property it doesn't have is empty, as in any store.
    EXPECT_EQ(store->GetValue(kTitle, &title.v), S_OK);
    EXPECT_EQ(title.v.vt, VT_EMPTY);
  }
}

// A painting's layers and preview are not read: the stream is left just past
// the header, the magic, N and the three sizes, 18 bytes in.
TEST_F(PropertyHandlerTest, ReadsTheHeaderAlone) {
  const Bytes document = cases::Painting(97, 61, 5, 32, 3);
  Com<IStream> stream;
  *stream.put() = SHCreateMemStream(document.data(), static_cast<UINT>(document.size()));
  ASSERT_TRUE(stream);
  Com<IPropertyStore> store;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyStore,
                                         store.put_void())));
  Com<IInitializeWithStream> init;
  ASSERT_EQ(store->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  ASSERT_EQ(init->Initialize(stream.get(), STGM_READ), S_OK);
  ULARGE_INTEGER at{};
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_LE(at.QuadPart, 18u);
  Value width;
  ASSERT_EQ(store->GetValue(kHorizontalSize, &width.v), S_OK);
  EXPECT_EQ(width.v.ulVal, 97u);
}

TEST_F(PropertyHandlerTest, NothingCanBeWritten) {
  const Bytes document = cases::PlainDocument(640, 480);
  const host::HostPath path = folder_.File(L"painting.qln");
  ASSERT_TRUE(host::WriteHostFile(path, document));
  // Explorer asks for a read-write store before it lets anyone edit.
  Com<IPropertyStore> store;
  ASSERT_EQ(CreateOnFile(clsid_, path, STGM_READWRITE, store), S_OK);
  Com<IPropertyStoreCapabilities> capabilities;
  ASSERT_EQ(store->QueryInterface(IID_IPropertyStoreCapabilities, capabilities.put_void()), S_OK);
  Value other;
  other.v.vt = VT_UI4;
  other.v.ulVal = 1;
  for (const PROPERTYKEY& key :
       {kHorizontalSize, kVerticalSize, kDimensions, kBitDepth, kKind, kTitle}) {
    SCOPED_TRACE("pid " + std::to_string(key.pid));
    EXPECT_EQ(capabilities->IsPropertyWritable(key), S_FALSE);
    EXPECT_EQ(store->SetValue(key, other.v), STG_E_ACCESSDENIED);
  }
  EXPECT_EQ(store->Commit(), STG_E_ACCESSDENIED);
  Value width;
  ASSERT_EQ(store->GetValue(kHorizontalSize, &width.v), S_OK);
  EXPECT_EQ(width.v.ulVal, 640u);
  store.Reset();

  Com<IStream> stream;
  ASSERT_EQ(OpenStream(path, STGM_READ, stream), S_OK);
  Bytes after(document.size() + 1);
  ULONG got = 0;
  ASSERT_TRUE(SUCCEEDED(stream->Read(after.data(), static_cast<ULONG>(after.size()), &got)));
  after.resize(got);
  EXPECT_EQ(after, document);
}

TEST_F(PropertyHandlerTest, InitializedOnce) {
  const host::HostPath path = folder_.File(L"painting.qln");
  ASSERT_TRUE(host::WriteHostFile(path, cases::PlainDocument(3, 2)));
  Com<IPropertyStore> store;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyStore,
                                         store.put_void())));
  DWORD count = 9;
  EXPECT_TRUE(FAILED(store->GetCount(&count)));
  Com<IInitializeWithStream> init;
  ASSERT_EQ(store->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  EXPECT_EQ(init->Initialize(nullptr, STGM_READ), E_INVALIDARG);
  Com<IStream> stream;
  ASSERT_EQ(OpenStream(path, STGM_READ, stream), S_OK);
  EXPECT_EQ(init->Initialize(stream.get(), STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(stream.get(), STGM_READ),
            HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  // The handler took no reference it kept: the stream's last one is ours.
  EXPECT_EQ(stream.get()->AddRef(), 2u);
  EXPECT_EQ(stream.get()->Release(), 1u);
}

}  // namespace
}  // namespace oxlun::shell_test
