// Starting GStreamer and reading its error messages.
#include "media/gstreamer.h"

#include <mutex>

#include "base/internal/sanitizer/leak_suppressions.h"

namespace talvor {
namespace vexa {
namespace media {

// Turns GStreamer's start-up and bus failures into readable text. One function initialises the
// library once and looks up each named element on every call, writing the error string only when
// it returns false; the other builds a line from an error message the caller keeps owning.
bool StartGstreamer(std::initializer_list<const char*> elements, std::string* error) {
  static std::once_flag once;
  static std::string start_error;
  // A failed start is not retried: the static text keeps the reason, and later calls return it
  // before looking up elements.
  std::call_once(once, [] {
    GError* init_error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &init_error)) {
      start_error = std::string("GStreamer could not start: ") +
                    (init_error != nullptr ? init_error->message : "unknown reason");
      if (init_error != nullptr) g_error_free(init_error);
    }
  });
  if (!start_error.empty()) {
    *error = start_error;
    return false;
  }
  std::string missing;
  for (const char* name : elements) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) {
      // Collects all the missing names, so two absent elements a and b give "GStreamer elements
      // missing: a, b".
      missing += missing.empty() ? "GStreamer elements missing: " : ", ";
      missing += name;
    } else {
      // The lookup returned a reference of its own, which would leak if kept.
      gst_object_unref(factory);
    }
  }
  if (missing.empty()) return true;
  *error = missing;
  return false;
}

std::string ErrorText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                     (error != nullptr ? error->message : "unknown error");
  // GStreamer's elements put the errno text after "system error: " in the
  // debug text; the message alone does not say why.
  const std::string detail = debug != nullptr ? debug : "";
  const std::string marker = "system error: ";
  const size_t at = detail.find(marker);
  // Takes everything after the marker, so debug text ending in "system error: No space left on
  // device" adds " (No space left on device)".
  if (at != std::string::npos) text += " (" + detail.substr(at + marker.size()) + ")";
  if (error != nullptr) g_error_free(error);
  g_free(debug);
  return text;
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
