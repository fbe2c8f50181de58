// Fuzz target of the CSV source: arbitrary bytes as a CSV file, read as UTF-8 and as the
// ANSI code page. Reading may fail, but only with an engine exception; a file that opens
// gives every value of every row through every typed getter.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/LmCsv.h"
#include "platform/Exceptions.h"
#include "platform/TempFiles.h"

namespace {

// One scratch file per process, in the temporary folder, removed when the process ends.
class TScratchFile {
 public:
  TScratchFile() {
    std::string pattern = lumo::GetTempDir() + "lumo_fuzz_csv_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      name_ = pattern;
    }
  }
  ~TScratchFile() {
    if (!name_.empty()) unlink(name_.c_str());
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

const std::string& ScratchFile() {
  static const TScratchFile file;
  return file.Name();
}

void ReadAll(lumo::TCsvEncoding encoding) {
  lumo::TLumoCsvDataSet set(ScratchFile(), "fuzz.csv", encoding);
  try {
    set.Open();
    int rows = 0;
    for (; !set.Eof() && rows < 10000; set.Next(), ++rows) {
      for (int i = 0; i < static_cast<int>(set.Fields().size()); ++i) {
        if (set.IsNull(i)) continue;
        (void)set.AsString(i);
        (void)set.AsInteger(i);
        (void)set.AsFloat(i);
        (void)set.AsBoolean(i);
        (void)set.AsCurrency(i);
        (void)set.AsDateTime(i);
      }
    }
  } catch (const lumo::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  if (!file) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  ReadAll(lumo::TCsvEncoding::ceUtf8);
  ReadAll(lumo::TCsvEncoding::ceAnsi);
  return 0;
}
