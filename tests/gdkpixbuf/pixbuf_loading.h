// Loading through gdk-pixbuf as GTK programs do, and what the tests of the
// loader module compare: pictures, errors, and what gdk-pixbuf's signals said.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "builder/document_builder.h"
#include "tests/cases/desktop_cases.h"

namespace oxlun::testing {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;

struct ErrorPtr {
  GError* error = nullptr;
  ErrorPtr() = default;
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() {
    if (error != nullptr) g_error_free(error);
  }
};

cases::Picture FromPixbuf(const GdkPixbuf* pixbuf);

// gdk-pixbuf's own scaling, which its loader applies to a picture of another size.
cases::Picture Scaled(const cases::Picture& picture, int width, int height);

// What gdk-pixbuf's loader signalled during one load.
struct Signals {
  int sizePrepared = 0;            // how often
  int announcedWidth = 0;          // what size-prepared said
  int announcedHeight = 0;
  std::size_t announcedAfter = 0;  // bytes written when it said it
  int areaPrepared = 0;
  int preparedWidth = 0;           // the loader's pixbuf when area-prepared came
  int preparedHeight = 0;
  // The bounds of every area-updated together.
  int updatedLeft = 0, updatedTop = 0, updatedRight = 0, updatedBottom = 0;
  int areaUpdated = 0;
};

struct LoadOptions {
  std::vector<std::size_t> chunks{4096};  // the sizes of the writes, cycled
  int width = 0;                          // set_size, when non-zero
  int height = 0;
  const char* type = nullptr;  // a loader for this format, else gdk-pixbuf sniffs
  Signals* signals = nullptr;
  std::size_t* failedAfter = nullptr;  // the bytes written when a write failed
};

// Feeds the document to a GdkPixbufLoader in writes of `chunks`.
cases::Picture LoadThroughLoader(const builder::Bytes& document, const LoadOptions& options,
                                 GError** error);
cases::Picture LoadFile(const std::string& path, GError** error);

// gdk_pixbuf_new_from_file puts the file's name before the loader's words.
enum class Wording { kLoaders, kNamingTheFile };

void ExpectError(const GError* error, GdkPixbufError code, const char* message,
                 Wording wording = Wording::kLoaders);

// Under valgrind the process reads every library's debugging information
// itself, which /proc/self/io counts too.
bool UnderValgrind();

// gdk-pixbuf reads its loader cache and GIO its MIME database on first use,
// and the module is loaded with the first document: a count of what a load
// reads starts after this.
void WarmUp();

// Where a document's header and its stored preview end: the shortest start
// the core reads each from.
std::size_t HeaderEnd(const builder::Bytes& document);
std::size_t PreviewEnd(const builder::Bytes& document);

// Write sizes from 1 byte to `largest`, most of them small, from `seed`.
std::vector<std::size_t> RandomChunks(std::uint32_t seed, std::size_t largest);

}  // namespace oxlun::testing
