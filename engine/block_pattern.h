// The codec-proof test pattern: flat colour blocks on a 16-pixel grid (the
// codec's macroblocks), and the frame number as a barcode of black and white
// blocks, so that a picture that went through lossy coding can still be
// checked: the barcode gives the frame number, the number gives every
// block's colour, and each block's mean colour is compared within a
// tolerance.
//
// Layout (I420, width w and height h even, w >= kBlockMinWidth,
// h >= kBlockMinHeight): the grid has w/16 x h/16 whole blocks; pixels
// outside it are grey (128, 128, 128). Blocks are numbered row by row; the
// first kBarcodeBits blocks carry the barcode, bit i in block i: Y 235 for a
// one, 16 for a zero, U = V = 128. The bits are the frame number (32 bits,
// least significant first) and its check byte (8 bits, BarcodeCheck). Every
// later block k (row r, column c) has the colour
// kBlockColours[(c + 3 r + frame / 15) mod kBlockColourCount]: the colours
// move on twice a second at 30 fps, like a desktop that changes now and
// then, while the barcode changes with every frame.
#ifndef ENGINE_BLOCK_PATTERN_H_
#define ENGINE_BLOCK_PATTERN_H_

#include <cstdint>
#include <vector>

#include "media/i420_picture.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace pattern {

inline constexpr int kBlockSize = 16;
inline constexpr int kBarcodeBits = 40;
inline constexpr int kBlockMinWidth = 160;
inline constexpr int kBlockMinHeight = 96;

struct BlockColour {
  uint8_t y, u, v;
};
inline constexpr int kBlockColourCount = 8;
// Far apart in YUV, inside the video range.
inline constexpr BlockColour kBlockColours[kBlockColourCount] = {
    {41, 240, 110},  {82, 90, 240},   {145, 54, 34},   {210, 16, 146},
    {170, 166, 16},  {107, 202, 222}, {60, 128, 128},  {190, 128, 128},
};

uint8_t BarcodeCheck(uint32_t frame);
BlockColour ExpectedBlockColour(uint32_t frame, int column, int row);

// The rows of blocks the barcode takes in a picture `width` wide.
int BarcodeBlockRows(int width);
// Writes the barcode of `frame` into the first kBarcodeBits blocks of an
// I420 picture `width` wide, as the block pattern has it; the picture holds
// at least BarcodeBlockRows(width) rows of blocks.
void WriteBarcode(uint8_t* const planes[3], const int strides[3], int width, uint32_t frame);

// Fills I420 frames of one size with the block pattern; keeps its own frame
// memory, reused from frame to frame.
class BlockPatternWriter {
 public:
  BlockPatternWriter(int width, int height);
  // The record as I420PatternWriter::Fill gives it (no stamp in the picture).
  VexaVideoFrame Fill(uint32_t frame);

 private:
  int width_;
  int height_;
  std::vector<uint8_t> memory_;
};

// Reads the barcode; false when the picture is too small or the check byte
// does not match.
[[nodiscard]] bool DecodeBlockFrameNumber(const media::I420Picture& picture, uint32_t* frame);

struct BlockCheck {
  int blocks = 0;     // colour blocks compared
  int matching = 0;   // ... whose mean Y, U and V are within the tolerance
  int worst = 0;      // the largest difference seen in any plane
};
// Compares the mean colour of the inner part of every colour block with the
// pattern of `frame`.
BlockCheck CheckBlockColours(const media::I420Picture& picture, uint32_t frame, int tolerance);

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_BLOCK_PATTERN_H_
