// vexa-watch's text pattern check.
#include "watch/text_check.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace watch {

// Each picture's own frame number says what it should look like, so no source video is needed: the
// pattern is redrawn for that number and compared, and Percentile and Summary work from the PSNR
// values collected here.
void TextCheck::OnPicture(const media::I420Picture& picture) {
  uint32_t number = 0;
  if (!pattern::DecodeBlockFrameNumber(picture, &number)) {
    ++unreadable_;
    return;
  }
  // The last number starts at -1, so a first picture numbered 0 is in order; a repeated number
  // counts as out of order.
  if (static_cast<int64_t>(number) <= last_number_) ++out_of_order_;
  last_number_ = number;
  if (first_number_ < 0) first_number_ = number;
  pattern_width_ = std::max(pattern_width_, picture.width);
  if (picture.width < pattern_width_) {
    ++scaled_;
    return;
  }
  if (writer_ == nullptr || writer_->width() != picture.width || writer_->height() != picture.height) {
    writer_ = std::make_unique<pattern::TextPatternWriter>(picture.width, picture.height);
  }
  const VexaVideoFrame rebuilt = writer_->Fill(number);
  psnr_.push_back(pattern::LumaPsnr(picture, media::ViewOf(rebuilt)));
}

double TextCheck::Percentile(double p) const {
  if (psnr_.empty()) return 0;
  std::vector<double> sorted = psnr_;
  std::sort(sorted.begin(), sorted.end());
  // The cast rounds the rank down to a measured value: with 10 values, p10 gives 0.9 and so index
  // 0, the lowest.
  const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size() - 1);
  return sorted[static_cast<size_t>(rank)];
}

nlohmann::json TextCheck::Summary() const {
  return {{"pattern", "text"},
          {"measured", measured()},
          {"unreadable", unreadable_},
          {"scaled", scaled_},
          {"out_of_order", out_of_order_},
          {"psnr_db", {{"p10", Percentile(10)}, {"p50", Percentile(50)}, {"min", Percentile(0)}}},
          {"first_number", first_number_},
          {"last_number", last_number_}};
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
