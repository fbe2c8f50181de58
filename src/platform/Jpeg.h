// JPEG through libjpeg-turbo: baseline compression of a bitmap's 8-bit RGB samples at a
// chosen quality (as PDF image streams need it), and decoding a JPEG file into a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace lumo {

// A failure of the JPEG codec; the message starts with "JPEG image is not valid" when
// decoding and names libjpeg's reason.
LUMO_DECLARE_EXCEPTION(EJPEG, EInvalidGraphic);

inline constexpr int kDefaultJpegQuality = 90;

// A baseline JFIF file of the bitmap's pixels (transparency blended onto white) at quality
// 1..100 (values outside are clamped). An empty bitmap raises EJPEG.
std::vector<uint8_t> JpegCompress(const TBitmap& bitmap, int quality = kDefaultJpegQuality);
// Decodes a JPEG file (greyscale, colour or CMYK, baseline or progressive) into the bitmap
// (pixel format pf24bit). Damaged or truncated data raises EJPEG; the bitmap is unchanged
// then.
void JpegDecode(const uint8_t* data, size_t size, TBitmap& bitmap);

}  // namespace lumo
