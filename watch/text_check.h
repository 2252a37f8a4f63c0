// vexa-watch --check text: rebuilds the text pattern's picture of every
// decoded picture from its barcode and measures the decoded picture against
// it (luma PSNR), for the percentiles of the summary.
#ifndef WATCH_TEXT_CHECK_H_
#define WATCH_TEXT_CHECK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_pattern.h"
#include "text_pattern.h"

namespace talvor {
namespace vexa {
namespace watch {

// Not thread-safe: the caller serialises the pictures.
class TextCheck {
 public:
  // Measures one decoded picture. A picture whose barcode does not read is
  // counted as unreadable; one sent smaller than the pattern (the share
  // scaled it on a short budget) is counted as scaled and not measured.
  void OnPicture(const media::I420Picture& picture);

  // The p-th percentile (0..100) of the measured pictures' PSNR; 0 when none
  // was measured.
  double Percentile(double p) const;
  long measured() const { return static_cast<long>(psnr_.size()); }
  long unreadable() const { return unreadable_; }
  long out_of_order() const { return out_of_order_; }
  // {"pattern":"text","measured","unreadable","scaled","out_of_order",
  //  "psnr_db":{"p10","p50","min"},"first_number","last_number"}
  nlohmann::json Summary() const;

 private:
  std::unique_ptr<pattern::TextPatternWriter> writer_;  // of the size last measured
  std::vector<double> psnr_;
  long unreadable_ = 0;
  long scaled_ = 0;
  long out_of_order_ = 0;
  int64_t first_number_ = -1;
  int64_t last_number_ = -1;
  int pattern_width_ = 0;  // the widest picture seen: the pattern's own size
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_TEXT_CHECK_H_
