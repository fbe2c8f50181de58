// JPEG compression and decoding with libjpeg-turbo. libjpeg reports errors through a
// callback that must not return; it jumps back (longjmp) into the small C-style functions
// below, which hold no C++ objects with destructors across the jump.
#include "platform/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
// jpeglib.h needs <cstdio> before it.
#include <jerror.h>

namespace lumo {

namespace {

// Progressive files may carry any number of scans; more than this is treated as damage
// rather than decoded for minutes.
constexpr int kMaxScans = 1000;
constexpr int kMaxWarnings = 100;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data that libjpeg can step over) are tolerated, except a file that
// ends early and a flood of them.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || ++err->warnings > kMaxWarnings) {
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
  }
}

void OnProgress(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (cinfo->is_decompressor && dinfo->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

void InitErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = OnError;
  err->pub.emit_message = OnMessage;
  err->message[0] = '\0';
  err->warnings = 0;
}

struct DecodeJob {
  const uint8_t* data;
  size_t size;
  int width;
  int height;
  uint8_t* (*allocate)(DecodeJob*, size_t);  // the caller's pixel buffer
  void* owner;
  char message[JMSG_LENGTH_MAX + 64];
};

// Returns false with job->message set on failure.
bool DecodeImpl(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  InitErrors(&err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    std::snprintf(job->message, sizeof job->message, "%s", err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = OnProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  const int64_t w = cinfo.image_width;
  const int64_t h = cinfo.image_height;
  if (w > kMaxBitmapDimension || h > kMaxBitmapDimension || w * h > MaxBitmapPixels()) {
    std::snprintf(job->message, sizeof job->message,
                  "the size %lld x %lld exceeds the limit of %d pixels a side and %lld pixels "
                  "in all",
                  static_cast<long long>(w), static_cast<long long>(h), kMaxBitmapDimension,
                  static_cast<long long>(MaxBitmapPixels()));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Every 8 x 8 block takes at least a bit or so; arithmetic coding can do a little better.
  if (w * h > std::max<int64_t>(static_cast<int64_t>(job->size) * 4096, kMinPlausiblePixels)) {
    std::snprintf(job->message, sizeof job->message,
                  "the %zu bytes of data cannot hold %lld x %lld pixels", job->size,
                  static_cast<long long>(w), static_cast<long long>(h));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  job->width = static_cast<int>(cinfo.output_width);
  job->height = static_cast<int>(cinfo.output_height);
  uint8_t* pixels = job->allocate(job, static_cast<size_t>(job->width) * job->height * 4);
  // Adobe writes CMYK inverted; the marker tells.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * job->width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      for (int x = 0; x < job->width; ++x) {
        uint8_t* p = row + x * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Inverted samples: the colour is the sample times the inverted black.
        p[0] = static_cast<uint8_t>((y * k + 127) / 255);
        p[1] = static_cast<uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<uint8_t>((c * k + 127) / 255);
        p[3] = 0xFF;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct CompressJob {
  const uint8_t* pixels;
  int components;  // 3: RGB samples, 4: B, G, R and an unused byte
  int width;
  int height;
  int quality;
  unsigned char* out;
  unsigned long out_size;
  char message[JMSG_LENGTH_MAX];
};

bool CompressImpl(CompressJob* job) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  InitErrors(&err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    std::snprintf(job->message, sizeof job->message, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job->out, &job->out_size);
  cinfo.image_width = static_cast<JDIMENSION>(job->width);
  cinfo.image_height = static_cast<JDIMENSION>(job->height);
  cinfo.input_components = job->components;
  cinfo.in_color_space = job->components == 4 ? JCS_EXT_BGRX : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(job->pixels) +
                   static_cast<size_t>(cinfo.next_scanline) * job->width * job->components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct PixelBuffer {
  std::shared_ptr<TPixelBuffer> bytes;
};

// The decoder writes every row of the buffer.
uint8_t* AllocatePixels(DecodeJob* job, size_t size) {
  auto* buffer = static_cast<PixelBuffer*>(job->owner);
  buffer->bytes = TPixelBuffer::Allocate(size);
  return buffer->bytes->Data();
}

// Room for the compressed picture, taken once: at quality 90 a photograph needs 1 to 3 bits
// a pixel. Only the part written is ever touched; libjpeg takes more if it needs it.
size_t CompressedSizeGuess(int width, int height) {
  return static_cast<size_t>(width) * height / 2 + 65536;
}

}  // namespace

std::vector<uint8_t> JpegCompress(const TBitmap& bitmap, int quality) {
  if (bitmap.Empty()) throw EJPEG("Cannot compress an empty bitmap as a JPEG image");
  // An opaque bitmap is compressed from its own B, G, R, A rows; one with alpha is first
  // laid on white.
  std::vector<uint8_t> rgb;
  CompressJob job{};
  if (bitmap.HasAlpha()) {
    rgb = bitmap.RGBPixels();
    job.pixels = rgb.data();
    job.components = 3;
  } else {
    job.pixels = bitmap.ScanLine(0);
    job.components = 4;
  }
  job.width = bitmap.Width();
  job.height = bitmap.Height();
  job.quality = std::clamp(quality, 1, 100);
  job.out_size = CompressedSizeGuess(job.width, job.height);
  auto* guessed = static_cast<unsigned char*>(std::malloc(job.out_size));
  if (!guessed) throw EJPEG("JPEG compression failed: out of memory");
  job.out = guessed;
  const bool ok = CompressImpl(&job);
  std::vector<uint8_t> result;
  if (ok) result.assign(job.out, job.out + job.out_size);
  // A buffer libjpeg took in place of the guessed one is the caller's to free, as is ours.
  if (job.out != guessed) std::free(job.out);
  std::free(guessed);
  if (!ok) throw EJPEG(std::string("JPEG compression failed: ") + job.message);
  return result;
}

void JpegDecode(const uint8_t* data, size_t size, TBitmap& bitmap) {
  PixelBuffer buffer;
  DecodeJob job{};
  job.data = data;
  job.size = size;
  job.allocate = AllocatePixels;
  job.owner = &buffer;
  if (size == 0 || !DecodeImpl(&job)) {
    throw EJPEG(std::string(messages::kInvalidJpeg) + ": " +
                (size == 0 ? "the data is empty" : job.message));
  }
  bitmap.SetPixels(job.width, job.height, std::move(buffer.bytes), TPixelFormat::pf24bit);
}

}  // namespace lumo
