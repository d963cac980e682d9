// A still picture that says its one frame is whole. gdk-pixbuf's own still
// image says its frame is always still loading, so gdk_pixbuf_new_from_file_at_size,
// _at_scale and the stock thumbnailer, which stop feeding a loader once the
// frame is whole, read every file to its end. Handed over with a picture
// painted from the stored preview, this lets them stop there.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

// A new reference to an animation of the one frame `pixbuf`, which it keeps a
// reference to.
GdkPixbufAnimation* NewFinishedPicture(GdkPixbuf* pixbuf);
