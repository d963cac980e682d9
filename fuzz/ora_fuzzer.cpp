// The converter's OpenRaster writer on any bytes: it fails with a message, or
// writes an archive that libzip opens whole, the mimetype first, holding every
// image stack.xml names, the same bytes on one thread as on three.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "hosts/document_source.h"
#include "hosts/picture_service.h"
#include "tools/oxlun/ora_writer.h"

namespace {

using oxlun::tool::OraSettings;

// Documents may claim up to 65535 × 65535 pixels; the fuzzer explores the
// document and the writer, not how much memory the machine has.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 14;

// Aborting is what makes the fuzzer keep the input as a crash; a plain return would pass for
// success.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ora_fuzzer: %s\n", what);
  std::abort();
}

struct Written {
  bool ok = false;
  std::string error;
  std::string bytes;
};

// Runs the writer once into memory. The calling thread counts as one of threads, so 1 gives a
// budget of 0 and 3 a budget of 2; passing 0 would wrap around.
Written Write(const std::uint8_t* data, std::size_t size, unsigned threads) {
  oxlun::MemorySource source({data, size});
  oxlun::PictureService document(source, oxlun::Limits{kMaxPixels, oxlun::kNoLimit});
  oxlun::tool::ThreadBudget budget(threads - 1);
  const char* tmp = std::getenv("TMPDIR");
  const OraSettings settings{"archive", tmp != nullptr ? tmp : "/tmp", 0, 1, &budget};
  char* memory = nullptr;
  std::size_t length = 0;
  std::FILE* out = nullptr;
  const oxlun::tool::OpenOutput open = [&](std::string& error) {
    out = open_memstream(&memory, &length);
    if (out == nullptr) error = "no memory stream";
    return out;
  };
  std::vector<std::string> notes;
  Written written;
  written.ok = oxlun::tool::WriteOra(document, settings, open, notes, written.error);
  // Closing comes before memory and length are used, since a memory stream settles both only when
  // flushed or closed. If the writer failed before calling open, out and memory are still null and
  // bytes stays empty.
  if (out != nullptr && std::fclose(out) != 0) Fail("the memory stream failed");
  if (memory != nullptr) written.bytes.assign(memory, length);
  std::free(memory);
  return written;
}

// Reads as many bytes as the directory entry states; a short read or libzip's -1 both differ from
// that size and abort.
std::string ReadEntry(zip_t* zip, const char* name) {
  zip_stat_t st;
  if (zip_stat(zip, name, 0, &st) != 0) Fail("an entry is missing");
  std::string bytes(st.size, '\0');
  zip_file_t* file = zip_fopen(zip, name, 0);
  if (file == nullptr) Fail("an entry doesn't open");
  const zip_int64_t got = zip_fread(file, bytes.data(), st.size);
  zip_fclose(file);
  if (got != static_cast<zip_int64_t>(st.size)) Fail("an entry doesn't read whole");
  return bytes;
}

void CheckArchive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must outlive
  // the archive handle.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (zip == nullptr) Fail("libzip can't open the archive");
  // The count is tested first, so entry 0 exists by the time its name is compared. Five is the
  // least possible: one image besides the four fixed entries.
  if (zip_get_num_entries(zip, 0) < 5 || std::strcmp(zip_get_name(zip, 0, 0), "mimetype") != 0 ||
      ReadEntry(zip, "mimetype") != "image/openraster") {
    Fail("the mimetype isn't first");
  }
  const std::string xml = ReadEntry(zip, "stack.xml");
  std::size_t images = 0;
  // Each pass moves at past the five characters of src=" to the start of the name, and the next
  // search goes on from there, so no attribute is counted twice.
  for (std::size_t at = 0; (at = xml.find("src=\"", at)) != std::string::npos; ++images) {
    at += 5;
    const std::size_t end = xml.find('"', at);
    if (end == std::string::npos) Fail("stack.xml is cut");
    if (ReadEntry(zip, xml.substr(at, end - at).c_str()).compare(1, 3, "PNG") != 0) {
      Fail("a layer isn't a PNG");
    }
  }
  // The stack's images, the stack, the mimetype, the composite and the thumbnail.
  if (images + 4 != static_cast<std::size_t>(zip_get_num_entries(zip, 0))) {
    Fail("the entries aren't the stack's");
  }
  // The contents are dropped; the calls matter because ReadEntry aborts when an entry is missing
  // or doesn't read whole.
  ReadEntry(zip, "mergedimage.png");
  ReadEntry(zip, "Thumbnails/thumbnail.png");
  zip_discard(zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Written one = Write(data, size, 1);
  // Refusing the input is a valid outcome as long as there is a message; the run on three threads
  // is then skipped.
  if (!one.ok) {
    if (one.error.empty()) Fail("a failure without a message");
    return 0;
  }
  CheckArchive(one.bytes);
  const Written three = Write(data, size, 3);
  if (!three.ok || three.bytes != one.bytes) Fail("threads changed the archive");
  return 0;
}
