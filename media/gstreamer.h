// GStreamer as the media code uses it: started once with a check that the
// elements a pipeline needs are installed, and owning pointers that drop
// GStreamer's references in one place.
#ifndef MEDIA_GSTREAMER_H_
#define MEDIA_GSTREAMER_H_

#include <gst/gst.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace talvor {
namespace vexa {
namespace media {

// Starts GStreamer (once per process) and checks that every element named is
// installed. False with the reason: GStreamer's own, or the missing names.
[[nodiscard]] bool StartGstreamer(std::initializer_list<const char*> elements, std::string* error);

struct GstObjectUnref {
  void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
struct GstMessageUnref {
  void operator()(GstMessage* message) const noexcept { gst_message_unref(message); }
};
struct GstCapsUnref {
  void operator()(GstCaps* caps) const noexcept { gst_caps_unref(caps); }
};

// Owns one reference of a GstObject (element, pad, bus).
template <typename T>
using GstOwned = std::unique_ptr<T, GstObjectUnref>;
using GstMessageOwned = std::unique_ptr<GstMessage, GstMessageUnref>;
using GstCapsOwned = std::unique_ptr<GstCaps, GstCapsUnref>;

// The text of an error message on a pipeline's bus: the element, GStreamer's
// message and, where the debug text names one, the system's reason.
[[nodiscard]] std::string ErrorText(GstMessage* message);

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_GSTREAMER_H_
