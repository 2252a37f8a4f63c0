// Writing and reading the codec-proof block pattern.
#include "engine/block_pattern.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/i420_frame_shape.h"

namespace talvor {
namespace vexa {
namespace pattern {
namespace {

constexpr uint8_t kBitOne = 235;
constexpr uint8_t kBitZero = 16;
constexpr uint8_t kGrey = 128;

void FillRect(uint8_t* plane, int stride, int x, int y, int w, int h, uint8_t value) {
  for (int row = y; row < y + h; ++row) std::memset(plane + static_cast<size_t>(row) * stride + x, value, w);
}

// The division truncates, and `w` and `h` must be positive. For the 8x8 areas read here the sum is
// at most 64 * 255 = 16320, far from overflowing an int.
int Mean(const uint8_t* plane, int stride, int x, int y, int w, int h) {
  int sum = 0;
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) sum += plane[static_cast<size_t>(row) * stride + col];
  }
  return sum / (w * h);
}

bool BarcodeBit(uint32_t frame, int bit) {
  // The check byte sits above the frame number, in bits 32 to 39. It is widened first because a
  // uint8_t would be promoted to int, which cannot be shifted by 32.
  const uint64_t code = frame | (static_cast<uint64_t>(BarcodeCheck(frame)) << 32);
  return ((code >> bit) & 1u) != 0;
}

}  // namespace

// Writer and reader both call this, so a change makes pictures written earlier undecodable. Frame
// 1 gives h = 0x9E3779B1 and the byte 0x9E ^ 0x79 ^ 0xA5 = 0x42. Frame 0 gives 0xA5, not 0, so an
// all-black picture does not decode as frame 0.
uint8_t BarcodeCheck(uint32_t frame) {
  // Not a plain sum: a barcode with one misread bit must fail.
  uint32_t h = frame * 2654435761u;
  return static_cast<uint8_t>((h >> 24) ^ (h >> 8) ^ 0xA5u);
}

// A step right moves one colour on and a step down three, so blocks that touch along an edge
// differ. Frame 30, column 4, row 2: (4 + 6 + 2) mod 8 = 4, the colour {170, 166, 16}.
BlockColour ExpectedBlockColour(uint32_t frame, int column, int row) {
  const uint32_t index = (static_cast<uint32_t>(column) + 3u * static_cast<uint32_t>(row) + frame / 15) %
                         kBlockColourCount;
  return kBlockColours[index];
}

// Rounds up to whole rows: a width of 160 has 10 columns and needs (40 + 9) / 10 = 4 rows, a width
// of 1920 has 120 columns and needs 1.
int BarcodeBlockRows(int width) {
  const int columns = width / kBlockSize;
  return columns > 0 ? (kBarcodeBits + columns - 1) / columns : 0;
}

void WriteBarcode(uint8_t* const planes[3], const int strides[3], int width, uint32_t frame) {
  const int columns = width / kBlockSize;
  // Narrower than one block: return before the modulo and division by `columns`.
  if (columns <= 0) return;
  const int half = kBlockSize / 2;
  for (int index = 0; index < kBarcodeBits; ++index) {
    const int c = index % columns;
    const int r = index / columns;
    FillRect(planes[0], strides[0], c * kBlockSize, r * kBlockSize, kBlockSize, kBlockSize,
             BarcodeBit(frame, index) ? kBitOne : kBitZero);
    // Chroma planes have half the resolution each way, so a 16-pixel block covers 8x8 samples
    // there. Neutral chroma also wipes any colour the picture had under the barcode.
    FillRect(planes[1], strides[1], c * half, r * half, half, half, kGrey);
    FillRect(planes[2], strides[2], c * half, r * half, half, half, kGrey);
  }
}

// The grey set here is what remains in the strips right of and below the whole blocks, since Fill
// does not draw there.
BlockPatternWriter::BlockPatternWriter(int width, int height)
    : width_(width), height_(height), memory_(I420FrameShape{width, height}.frame_bytes(), kGrey) {}

// Every call draws over the same memory_, so the pixels of one frame last only until the next
// Fill.
VexaVideoFrame BlockPatternWriter::Fill(uint32_t frame) {
  const I420FrameShape shape{width_, height_};
  const std::array<uint8_t*, 3> planes = shape.PlanesIn(memory_.data());
  const int strides[3] = {shape.stride(0), shape.stride(1), shape.stride(2)};
  uint8_t* const y = planes[0];
  uint8_t* const u = planes[1];
  uint8_t* const v = planes[2];
  const int cw = strides[1];
  const int columns = width_ / kBlockSize;
  const int rows = height_ / kBlockSize;
  const int half = kBlockSize / 2;
  WriteBarcode(planes.data(), strides, width_, frame);
  // Colours start right after the barcode, which may be in the middle of a row: at a width of
  // 1920, block 40 is column 40 of row 0.
  for (int index = kBarcodeBits; index < columns * rows; ++index) {
    const int c = index % columns;
    const int r = index / columns;
    const BlockColour colour = ExpectedBlockColour(frame, c, r);
    FillRect(y, width_, c * kBlockSize, r * kBlockSize, kBlockSize, kBlockSize, colour.y);
    FillRect(u, cw, c * half, r * half, half, half, colour.u);
    FillRect(v, cw, c * half, r * half, half, half, colour.v);
  }
  return shape.Record(planes, frame);
}

bool DecodeBlockFrameNumber(const media::I420Picture& picture, uint32_t* frame) {
  const int columns = picture.width / kBlockSize;
  // The column test also guards the modulo below. A 160x96 picture has 10 * 6 = 60 blocks, enough
  // for the 40 bits.
  if (columns <= 0 || columns * (picture.height / kBlockSize) < kBarcodeBits) return false;
  uint64_t code = 0;
  // Only the middle 8x8 pixels of a block are averaged, from 4 pixels in, because lossy coding
  // smears the edges between blocks.
  const int inset = kBlockSize / 4;
  for (int bit = 0; bit < kBarcodeBits; ++bit) {
    const int x = (bit % columns) * kBlockSize + inset;
    const int y = (bit / columns) * kBlockSize + inset;
    if (Mean(picture.planes[0], picture.strides[0], x, y, kBlockSize / 2, kBlockSize / 2) > 128) {
      code |= uint64_t{1} << bit;
    }
  }
  const auto number = static_cast<uint32_t>(code);
  // `*frame` is written only after the check byte matches, so a failed read leaves the caller's
  // number alone.
  if (static_cast<uint8_t>(code >> 32) != BarcodeCheck(number)) return false;
  *frame = number;
  return true;
}

BlockCheck CheckBlockColours(const media::I420Picture& picture, uint32_t frame, int tolerance) {
  BlockCheck check;
  const int columns = picture.width / kBlockSize;
  const int rows = picture.height / kBlockSize;
  const int inset = kBlockSize / 4;
  const int inner = kBlockSize / 2;
  // A picture with no blocks beyond the barcode skips the loop and returns zero `blocks`, so
  // `matching == blocks` alone does not show that anything was compared.
  for (int index = kBarcodeBits; index < columns * rows; ++index) {
    const int c = index % columns;
    const int r = index / columns;
    const BlockColour want = ExpectedBlockColour(frame, c, r);
    const int dy = std::abs(Mean(picture.planes[0], picture.strides[0], c * kBlockSize + inset,
                                 r * kBlockSize + inset, inner, inner) - want.y);
    // `inner` is 8, which is also the size of a chroma block, so it serves as the step here. The
    // area read is the middle 4x4 samples, from 2 samples in.
    const int du = std::abs(Mean(picture.planes[1], picture.strides[1], c * inner + inset / 2,
                                 r * inner + inset / 2, inner / 2, inner / 2) - want.u);
    const int dv = std::abs(Mean(picture.planes[2], picture.strides[2], c * inner + inset / 2,
                                 r * inner + inset / 2, inner / 2, inner / 2) - want.v);
    // The worst plane decides: one plane beyond the tolerance is enough to fail the block.
    const int worst = std::max(dy, std::max(du, dv));
    ++check.blocks;
    if (worst <= tolerance) ++check.matching;
    check.worst = std::max(check.worst, worst);
  }
  return check;
}

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor
