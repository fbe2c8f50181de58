// Font subsetting on HarfBuzz's hb-subset.
#include "pdf/KwPdfFontSubset.h"

#include <hb-subset.h>

#include "pdf/KwPdfHash.h"

namespace lumo {

namespace {

// The tables a PDF reader never consults (layout, hinting is dropped by a flag).
constexpr hb_tag_t kDroppedTables[] = {
    HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
    HB_TAG('J', 'S', 'T', 'F'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('k', 'e', 'r', 'n'),
    HB_TAG('D', 'S', 'I', 'G'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('V', 'D', 'M', 'X'),
    HB_TAG('L', 'T', 'S', 'H'), HB_TAG('g', 'a', 's', 'p'), HB_TAG('M', 'E', 'R', 'G'),
    HB_TAG('m', 'e', 't', 'a'), HB_TAG('F', 'F', 'T', 'M'), HB_TAG('m', 'o', 'r', 'x'),
    HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'), HB_TAG('S', 'T', 'A', 'T'),
};

// Owns one HarfBuzz object and destroys it with the matching function.
template <class T, void (*Destroy)(T*)>
struct THbPtr {
  T* Object;
  explicit THbPtr(T* object) : Object(object) {}
  ~THbPtr() {
    if (Object) Destroy(Object);
  }
  THbPtr(const THbPtr&) = delete;
  THbPtr& operator=(const THbPtr&) = delete;
};

}  // namespace

std::vector<uint8_t> SubsetFontProgram(const std::vector<uint8_t>& program,
                                       const std::vector<char32_t>& characters) {
  if (program.empty()) return {};
  THbPtr<hb_blob_t, hb_blob_destroy> blob(hb_blob_create(
      reinterpret_cast<const char*>(program.data()), static_cast<unsigned>(program.size()),
      HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  THbPtr<hb_face_t, hb_face_destroy> face(hb_face_create(blob.Object, 0));
  if (hb_face_get_glyph_count(face.Object) == 0) return {};
  THbPtr<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  if (!input.Object) return {};
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.Object);
  for (const char32_t c : characters) hb_set_add(unicodes, static_cast<hb_codepoint_t>(c));
  hb_set_t* dropped = hb_subset_input_set(input.Object, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const hb_tag_t tag : kDroppedTables) hb_set_add(dropped, tag);
  hb_subset_input_set_flags(input.Object, HB_SUBSET_FLAGS_NO_HINTING);
  THbPtr<hb_face_t, hb_face_destroy> subset(hb_subset_or_fail(face.Object, input.Object));
  if (!subset.Object) return {};
  THbPtr<hb_blob_t, hb_blob_destroy> result(hb_face_reference_blob(subset.Object));
  unsigned length = 0;
  const char* data = hb_blob_get_data(result.Object, &length);
  if (!data || length == 0) return {};
  return {reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length};
}

std::string SubsetTag(const std::string& font_name, const std::vector<char32_t>& characters) {
  TPdfHash hash;
  hash.Add(font_name.data(), font_name.size());
  for (const char32_t c : characters) {
    const auto value = static_cast<uint32_t>(c);
    hash.Add(&value, sizeof value);
  }
  uint64_t value = hash.Value();
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + value % 26);
    value /= 26;
  }
  return tag;
}

}  // namespace lumo
