// Feeds arbitrary bytes to the snapshot reader (whole replay, one page, a selection) and
// to the snapshot listing. Any outcome but an exception of the engine is a finding.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "platform/Bitmap.h"
#include "snapshot/KwRender.h"
#include "snapshot/SnapshotListing.h"

namespace {

// Receives every render operation and keeps nothing.
class TNullRender : public lumo::TKWRender {
 public:
  TNullRender() : lumo::TKWRender(nullptr) {}
  uint8_t GetOutputKind() override { return 1; }
};

class TNullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

void Replay(const std::vector<uint8_t>& bytes, int page, const char* selection) {
  lumo::TMemoryStream stream(bytes);
  TNullRender render;
  render.SetSelection(selection);
  render.SetFirstPage(page == 0 ? 2 : 0);
  render.SetLastPage(page == 0 ? 3 : 0);
  try {
    render.Render(&stream);
    if (page != 0) render.RenderPage(page);
  } catch (const lumo::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    lumo::SetMaxBitmapPixels(1 << 16);
    // Widths without the font service keep the target fast and self-contained.
    lumo::SetSnapshotTextMeasurer(
        [](const lumo::TSaveFont&, std::string_view text) { return text.size() * 0.1; });
    return true;
  }();
  (void)configured;
  const std::vector<uint8_t> bytes(data, data + size);
  Replay(bytes, 0, "");
  Replay(bytes, 2, "");
  Replay(bytes, 0, "odd,2-3");
  lumo::TMemoryStream stream(bytes);
  TNullBuffer sink;
  std::ostream out(&sink);
  try {
    lumo::WriteSnapshotListing(stream, out);
  } catch (const lumo::Exception&) {
  }
  return 0;
}
