// TMetafile and TIcon: the file bytes, checked and measured from their headers (a plain
// Windows metafile by the window its records set).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo {

namespace {

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
int16_t LeI16(const uint8_t* p) {
  return static_cast<int16_t>(Le16(p));
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t LeI32(const uint8_t* p) {
  return static_cast<int32_t>(Le32(p));
}

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kEmfHeaderMin = 88;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;

[[noreturn]] void BadMetafile(const std::string& detail) {
  throw EInvalidGraphic(std::string(messages::kInvalidMetafile) + ": " + detail);
}
[[noreturn]] void BadIcon(const std::string& detail) {
  throw EInvalidGraphic(std::string(messages::kInvalidIcon) + ": " + detail);
}

int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

}  // namespace

// ---- TMetafile ------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TMetafile, TGraphic, kNoProperties)

int TMetafile::Width() const {
  if (Empty()) return 0;
  return enhanced_ ? MulDiv(mm_width_, kScreenPixelsPerInch, 2540)
                   : MulDiv(logical_width_, kScreenPixelsPerInch, inch_);
}

int TMetafile::Height() const {
  if (Empty()) return 0;
  return enhanced_ ? MulDiv(mm_height_, kScreenPixelsPerInch, 2540)
                   : MulDiv(logical_height_, kScreenPixelsPerInch, inch_);
}

void TMetafile::Assign(const TPersistent* source) {
  if (!source) {
    LoadFromBytes(nullptr, 0);
    return;
  }
  const auto* metafile = dynamic_cast<const TMetafile*>(source);
  if (!metafile) {
    TGraphic::Assign(source);
    return;
  }
  if (metafile == this) return;
  bytes_ = metafile->bytes_;
  enhanced_ = metafile->enhanced_;
  mm_width_ = metafile->mm_width_;
  mm_height_ = metafile->mm_height_;
  inch_ = metafile->inch_;
  logical_width_ = metafile->logical_width_;
  logical_height_ = metafile->logical_height_;
  Changed();
}

void TMetafile::LoadFromBytes(const uint8_t* data, size_t size) {
  TMetafile m;
  if (size >= kEmfHeaderMin && Le32(data) == kEmrHeader && Le32(data + 40) == kEmfSignature) {
    const uint32_t record_size = Le32(data + 4);
    const uint32_t total = Le32(data + 48);
    if (record_size < kEmfHeaderMin || record_size > size) {
      BadMetafile("the header record of " + std::to_string(record_size) + " bytes is damaged");
    }
    if (total > size) {
      BadMetafile("the file ends early: " + std::to_string(size) + " of " + std::to_string(total) +
                  " bytes present");
    }
    // The frame (0.01 mm, inclusive bounds).
    const int64_t left = LeI32(data + 24), top = LeI32(data + 28);
    const int64_t right = LeI32(data + 32), bottom = LeI32(data + 36);
    m.enhanced_ = true;
    m.mm_width_ = ClampToInt(right - left);
    m.mm_height_ = ClampToInt(bottom - top);
    m.bytes_.assign(data, data + (total >= kEmfHeaderMin ? total : size));
  } else if (size >= 4 && Le32(data) == kPlaceableKey) {
    if (size < kPlaceableSize + kWmfHeaderSize) BadMetafile("the file ends inside its header");
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= Le16(data + i);
    if (checksum != Le16(data + 20)) BadMetafile("the placeable header's checksum is wrong");
    const int inch = Le16(data + 14);
    if (inch == 0) BadMetafile("the placeable header gives 0 units per inch");
    const uint8_t* wmf = data + kPlaceableSize;
    const uint16_t type = Le16(wmf);
    if ((type != 1 && type != 2) || Le16(wmf + 2) != 9) {
      BadMetafile("the Windows metafile header after the placeable header is damaged");
    }
    m.enhanced_ = false;
    m.inch_ = inch;
    m.logical_width_ = std::abs(LeI16(data + 10) - LeI16(data + 6));
    m.logical_height_ = std::abs(LeI16(data + 12) - LeI16(data + 8));
    m.mm_width_ = MulDiv(m.logical_width_, 2540, inch);
    m.mm_height_ = MulDiv(m.logical_height_, 2540, inch);
    m.bytes_.assign(data, data + size);
  } else if (size >= kWmfHeaderSize && (Le16(data) == 1 || Le16(data) == 2) &&
             Le16(data + 2) == 9) {
    // A plain Windows metafile: its size is the window its records set, in screen pixels.
    metafile::TWmfBounds bounds;
    if (!metafile::WmfBounds(data, size, bounds)) {
      BadMetafile("a Windows metafile without placeable header has no size");
    }
    m.enhanced_ = false;
    m.inch_ = kScreenPixelsPerInch;
    m.logical_width_ = ClampToInt(static_cast<int64_t>(std::fabs(bounds.Width)));
    m.logical_height_ = ClampToInt(static_cast<int64_t>(std::fabs(bounds.Height)));
    m.mm_width_ = MulDiv(m.logical_width_, 2540, m.inch_);
    m.mm_height_ = MulDiv(m.logical_height_, 2540, m.inch_);
    m.bytes_.assign(data, data + size);
  } else if (size > 0) {
    if (size >= 4 && (Le16(data) == 1 || Le16(data) == 2) && Le16(data + 2) == 9) {
      BadMetafile("a Windows metafile without placeable header has no size");
    }
    BadMetafile("the data is neither an enhanced metafile nor a placeable Windows metafile");
  }
  bytes_ = std::move(m.bytes_);
  enhanced_ = m.enhanced_;
  mm_width_ = m.mm_width_;
  mm_height_ = m.mm_height_;
  inch_ = m.inch_;
  logical_width_ = m.logical_width_;
  logical_height_ = m.logical_height_;
  Changed();
}

void TMetafile::SaveToStream(TStream& stream) const {
  stream.WriteBytes(bytes_);
}

void TMetafile::ReadData(TStream& stream) {
  const auto length = stream.ReadValue<int32_t>();
  if (length <= 4) {
    LoadFromBytes(nullptr, 0);
    return;
  }
  if (length - 4 > stream.Size() - stream.Position()) {
    BadMetafile("the stored size " + std::to_string(length) + " exceeds the data present");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length - 4));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  LoadFromBytes(bytes.data(), bytes.size());
}

void TMetafile::WriteData(TStream& stream) const {
  stream.WriteValue(static_cast<int32_t>(bytes_.size() + 4));
  stream.WriteBytes(bytes_);
}

// ---- TIcon ----------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TIcon, TGraphic, kNoProperties)

void TIcon::Assign(const TPersistent* source) {
  if (!source) {
    LoadFromBytes(nullptr, 0);
    return;
  }
  const auto* icon = dynamic_cast<const TIcon*>(source);
  if (!icon) {
    TGraphic::Assign(source);
    return;
  }
  if (icon == this) return;
  bytes_ = icon->bytes_;
  width_ = icon->width_;
  height_ = icon->height_;
  image_count_ = icon->image_count_;
  image_offset_ = icon->image_offset_;
  image_size_ = icon->image_size_;
  Changed();
}

void TIcon::LoadFromBytes(const uint8_t* data, size_t size) {
  TIcon icon;
  if (size > 0) {
    if (size < 6 || Le16(data) != 0 || Le16(data + 2) != 1) {
      BadIcon("the data does not start with an icon directory");
    }
    const size_t count = Le16(data + 4);
    if (count == 0) BadIcon("the icon holds no image");
    if (size - 6 < count * 16)
      BadIcon("the icon directory of " + std::to_string(count) + " entries is cut off");
    size_t chosen = 0;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = data + 6 + i * 16;
      const uint64_t bytes = Le32(e + 8);
      const uint64_t offset = Le32(e + 12);
      if (offset < 6 + count * 16 || offset + bytes > size || bytes == 0) {
        BadIcon("image " + std::to_string(i + 1) + " lies outside the file");
      }
      if (e[0] == 32 && e[1] == 32 && !found) chosen = i, found = true;
    }
    const uint8_t* e = data + 6 + chosen * 16;
    icon.width_ = e[0] ? e[0] : 256;
    icon.height_ = e[1] ? e[1] : 256;
    icon.image_count_ = static_cast<int>(count);
    icon.image_offset_ = Le32(e + 12);
    icon.image_size_ = Le32(e + 8);
    // The shown image must decode.
    TBitmap check;
    DecodeIconImage(data + icon.image_offset_, icon.image_size_, check);
    icon.bytes_.assign(data, data + size);
  }
  bytes_ = std::move(icon.bytes_);
  width_ = icon.width_;
  height_ = icon.height_;
  image_count_ = icon.image_count_;
  image_offset_ = icon.image_offset_;
  image_size_ = icon.image_size_;
  Changed();
}

void TIcon::ToBitmap(TBitmap& bitmap) const {
  if (Empty()) {
    bitmap.Assign(nullptr);
    return;
  }
  DecodeIconImage(bytes_.data() + image_offset_, image_size_, bitmap);
}

void TIcon::SaveToStream(TStream& stream) const {
  stream.WriteBytes(bytes_);
}

}  // namespace lumo
