/*
 * Wraps one pixbuf as a GObject animation of a single frame that is complete from the start.
 * NewFinishedPicture makes the animation, and gdk-pixbuf reaches the rest through the class tables
 * that the two class_init functions fill in. The animation and its iterators hold separate
 * references to the same pixbuf, so an iterator can outlive its animation and no pixels are
 * copied.
 */
#include "gdkpixbuf/finished_picture.h"

namespace {

struct FinishedPicture {
  // Must stay the first member: GObject casts between parent and derived instances without moving
  // the address.
  GdkPixbufAnimation parent;
  GdkPixbuf* pixbuf;
};
struct FinishedPictureClass {
  GdkPixbufAnimationClass parent;
};

struct FinishedFrame {
  GdkPixbufAnimationIter parent;
  GdkPixbuf* pixbuf;
};
struct FinishedFrameClass {
  GdkPixbufAnimationIterClass parent;
};

G_DEFINE_TYPE(FinishedPicture, finished_picture, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(FinishedFrame, finished_frame, GDK_TYPE_PIXBUF_ANIMATION_ITER)

FinishedPicture* AsPicture(gpointer object) { return reinterpret_cast<FinishedPicture*>(object); }
FinishedFrame* AsFrame(gpointer object) { return reinterpret_cast<FinishedFrame*>(object); }

void finished_picture_init(FinishedPicture* picture) { picture->pixbuf = nullptr; }
void finished_frame_init(FinishedFrame* frame) { frame->pixbuf = nullptr; }

void FinalizePicture(GObject* object) {
  // Drops the reference and nulls the field, or does nothing if it was never set. The parent's
  // finalize has to be chained to afterwards.
  g_clear_object(&AsPicture(object)->pixbuf);
  G_OBJECT_CLASS(finished_picture_parent_class)->finalize(object);
}

void FinalizeFrame(GObject* object) {
  g_clear_object(&AsFrame(object)->pixbuf);
  G_OBJECT_CLASS(finished_frame_parent_class)->finalize(object);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the vtables still take GTimeVal

GdkPixbufAnimationIter* FirstFrame(GdkPixbufAnimation* animation, const GTimeVal*) {
  auto* frame = AsFrame(g_object_new(finished_frame_get_type(), nullptr));
  // The iterator's own reference, which FinalizeFrame drops.
  frame->pixbuf = GDK_PIXBUF(g_object_ref(AsPicture(animation)->pixbuf));
  return GDK_PIXBUF_ANIMATION_ITER(frame);
}

// FALSE tells the caller that the frame is unchanged, whatever the time.
gboolean StaysPut(GdkPixbufAnimationIter*, const GTimeVal*) { return FALSE; }

G_GNUC_END_IGNORE_DEPRECATIONS

void finished_picture_class_init(FinishedPictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = FinalizePicture;
  GdkPixbufAnimationClass* animation = &klass->parent;
  animation->is_static_image = [](GdkPixbufAnimation*) -> gboolean { return TRUE; };
  // Lent, not given: a caller that keeps the pixbuf past the animation's life takes its own
  // reference.
  animation->get_static_image = [](GdkPixbufAnimation* a) { return AsPicture(a)->pixbuf; };
  animation->get_size = [](GdkPixbufAnimation* a, int* width, int* height) {
    if (width != nullptr) *width = gdk_pixbuf_get_width(AsPicture(a)->pixbuf);
    if (height != nullptr) *height = gdk_pixbuf_get_height(AsPicture(a)->pixbuf);
  };
  animation->get_iter = FirstFrame;
}

void finished_frame_class_init(FinishedFrameClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = FinalizeFrame;
  GdkPixbufAnimationIterClass* iter = &klass->parent;
  iter->get_delay_time = [](GdkPixbufAnimationIter*) { return -1; };  // shown for ever
  iter->get_pixbuf = [](GdkPixbufAnimationIter* i) { return AsFrame(i)->pixbuf; };
  // The frame is whole: nothing more is loading.
  iter->on_currently_loading_frame = [](GdkPixbufAnimationIter*) -> gboolean { return FALSE; };
  iter->advance = StaysPut;
}

}  // namespace

GdkPixbufAnimation* NewFinishedPicture(GdkPixbuf* pixbuf) {
  auto* picture = AsPicture(g_object_new(finished_picture_get_type(), nullptr));
  picture->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  return GDK_PIXBUF_ANIMATION(picture);
}
