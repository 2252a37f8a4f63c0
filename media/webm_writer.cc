// WebM output through appsrc ! webmmux ! filesink.
#include "media/webm_writer.h"

#include <gst/app/gstappsrc.h>

#include <chrono>

#include "media/gstreamer.h"

namespace talvor {
namespace vexa {
namespace media {
namespace {

// How long Close waits for the muxer to write the file's end (duration and
// cues): a seek back and a few kilobytes, slow only on a starved disk.
constexpr auto kFinishLimit = std::chrono::seconds(10);
// WebM counts time in milliseconds by default: two frames a millisecond
// apart are the closest it tells apart.
constexpr int64_t kTick = 1000000;

}  // namespace

struct WebmWriter::Pipeline {
  GstOwned<GstElement> pipeline;
  GstElement* source = nullptr;  // owned by the pipeline
  GstOwned<GstBus> bus;
  ~Pipeline() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

WebmWriter::WebmWriter() = default;

WebmWriter::~WebmWriter() {
  std::string unused;
  (void)Close(&unused);
}

bool WebmWriter::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!StartGstreamer({"appsrc", "webmmux", "filesink"}, error)) {
    *error = "cannot record " + path + ": " + *error;
    return false;
  }
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("webm-recording"))));
  GstElement* source = gst_element_factory_make("appsrc", "source");
  GstElement* muxer = gst_element_factory_make("webmmux", "muxer");
  GstElement* sink = gst_element_factory_make("filesink", "file");
  if (source == nullptr || muxer == nullptr || sink == nullptr) {
    for (GstElement* made : {source, muxer, sink}) {
      if (made != nullptr) gst_object_unref(gst_object_ref_sink(made));
    }
    *error = "cannot record " + path + ": the WebM pipeline's elements could not be made";
    return false;
  }
  // Unbounded and never blocking: the frames come on a network streaming
  // thread that must not wait for the disk. The path is a property, never
  // part of a pipeline text.
  g_object_set(source, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes",
               static_cast<guint64>(0), nullptr);
  g_object_set(sink, "location", path.c_str(), "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline->pipeline.get()), source, muxer, sink, nullptr);
  if (!gst_element_link_many(source, muxer, sink, nullptr)) {
    *error = "cannot record " + path + ": the WebM pipeline could not be linked";
    return false;
  }
  pipeline->source = source;
  pipeline->bus.reset(gst_element_get_bus(pipeline->pipeline.get()));
  // The file is created here: a path that cannot be written fails now.
  if (gst_element_set_state(pipeline->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    GstMessageOwned message(gst_bus_pop_filtered(pipeline->bus.get(), GST_MESSAGE_ERROR));
    *error = "cannot open " + path + " for writing: " +
             (message ? ErrorText(message.get()) : std::string("the WebM pipeline did not start"));
    return false;
  }
  pipeline_ = std::move(pipeline);
  path_ = path;
  error_.clear();
  started_ = false;
  last_ns_ = -1;
  frames_ = 0;
  width_ = height_ = 0;
  return true;
}

bool WebmWriter::CheckBus() {
  GstMessageOwned message(gst_bus_pop_filtered(pipeline_->bus.get(), GST_MESSAGE_ERROR));
  if (!message) return true;
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + ErrorText(message.get());
  return false;
}

WebmWriter::Written WebmWriter::Write(const Vp8Frame& frame, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return Written::kSkipped;
  if (!error_.empty()) return Written::kFailed;
  if (!CheckBus()) {
    *error = error_;
    return Written::kFailed;
  }
  if (!started_) {
    if (!frame.key_frame || frame.width <= 0 || frame.height <= 0) return Written::kSkipped;
    GstCapsOwned caps(gst_caps_new_simple("video/x-vp8", "width", G_TYPE_INT, frame.width, "height", G_TYPE_INT,
                                          frame.height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr));
    gst_app_src_set_caps(GST_APP_SRC(pipeline_->source), caps.get());
    started_ = true;
    first_ns_ = frame.time_ns;
    width_ = frame.width;
    height_ = frame.height;
  }
  int64_t time = frame.time_ns - first_ns_;
  if (time < last_ns_ + kTick) time = last_ns_ < 0 ? 0 : last_ns_ + kTick;
  last_ns_ = time;
  GstBuffer* buffer = gst_buffer_new_memdup(frame.data, frame.size);
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(time);
  GST_BUFFER_DTS(buffer) = static_cast<GstClockTime>(time);
  if (!frame.key_frame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(pipeline_->source), buffer);  // takes it
  if (pushed != GST_FLOW_OK) {
    if (CheckBus()) error_ = "cannot write " + path_ + ": " + gst_flow_get_name(pushed);
    *error = error_;
    return Written::kFailed;
  }
  ++frames_;
  return Written::kWritten;
}

bool WebmWriter::Close(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return true;
  if (error_.empty() && started_) {
    gst_app_src_end_of_stream(GST_APP_SRC(pipeline_->source));
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kFinishLimit).count();
    GstMessageOwned message(gst_bus_timed_pop_filtered(
        pipeline_->bus.get(), static_cast<GstClockTime>(limit),
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!message) {
      error_ = "cannot write " + path_ + ": the file was not finished within " +
               std::to_string(std::chrono::seconds(kFinishLimit).count()) + " s";
    } else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      error_ = "cannot write " + path_ + ": " + ErrorText(message.get());
    }
  }
  // Stopping the pipeline closes the file.
  pipeline_.reset();
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

uint64_t WebmWriter::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

int WebmWriter::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}

int WebmWriter::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
