// The text test pattern: lines of text that scroll up, drawn in a built-in
// 5x7 bitmap font, with the frame number as the block pattern's barcode, so
// that a viewer rebuilds the exact picture of every frame it decodes and
// measures how far the decoded picture is from it (PSNR).
//
// Layout (I420, width and height even, at least kTextMinWidth x
// kTextMinHeight): the barcode's rows of blocks at the top (BarcodeBlockRows,
// block_pattern.h), the rest of each barcode row white; below them the text
// area: dark text (Y 16) on white (Y 235), U = V = 128. Text line k of the
// document is a deterministic function of k; glyphs are drawn at twice their
// size in cells of kCellWidth x kLineHeight pixels. Frame n shows the
// document from pixel row n * kScrollPixelsPerFrame on: a terminal with text
// streaming through it.
#ifndef ENGINE_TEXT_PATTERN_H_
#define ENGINE_TEXT_PATTERN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "block_pattern.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace pattern {

inline constexpr int kTextMinWidth = 160;
inline constexpr int kTextMinHeight = 96;
inline constexpr int kCellWidth = 12;
inline constexpr int kLineHeight = 18;
inline constexpr int kScrollPixelsPerFrame = 6;

// The text of document line `line` (printable ASCII).
std::string TextLine(uint64_t line);

// Fills I420 frames of one size with the text pattern; keeps its own frame
// memory, reused from frame to frame.
class TextPatternWriter {
 public:
  TextPatternWriter(int width, int height);
  // The record of frame `frame` (no stamp in the picture; the barcode is
  // the frame number). Valid until the next Fill.
  VexaVideoFrame Fill(uint32_t frame);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> memory_;
};

// The peak signal-to-noise ratio of the luma of `picture` against that of
// `reference` (same size), in dB; kPsnrIdentical for identical pictures.
inline constexpr double kPsnrIdentical = 99.0;
double LumaPsnr(const media::I420Picture& picture, const media::I420Picture& reference);

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_TEXT_PATTERN_H_
