// Builds snapshot streams by hand for reader tests, in any of the stream versions: the
// header with its version-dependent fields, page heads with their links patched at the
// end, and raw records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/SnpFormat.h"

namespace lumo::test {

class TSnpBuilder {
 public:
  // header: 'Q', 'Y' or 'Z' (then version is written as the version word).
  explicit TSnpBuilder(int version = snp::kWriterVersion, char header = 'Z')
      : version_(version), header_(header) {
    if (header == 'Q') version_ = snp::kVersionQ;
    if (header == 'Y') version_ = snp::kVersionY;
  }

  int Version() const { return version_; }
  size_t Pos() const { return e_.Bytes().size(); }
  snp::TByteEncoder& E() { return e_; }

  TSnpBuilder& Header(int32_t page_count, int32_t first = 1, int32_t last = 9999,
                      const std::string& title = "Title", const std::string& output = "Out") {
    e_.Byte(static_cast<uint8_t>(header_));
    if (header_ == 'Z') e_.Word(static_cast<uint16_t>(version_));
    if (version_ >= snp::kVerTitle) Str(title);
    count_pos_ = Pos();
    Count(page_count);
    Count(first);
    Count(last);
    for (double v : {8.5, 11.0, 0.25, 0.25, 0.5, 0.5}) e_.Single(v);
    e_.Byte(0);  // orientation
    if (version_ >= snp::kVerBinCollateDuplex) {
      e_.Word(265);
      e_.Byte(1);
      e_.Byte(0);
    }
    for (uint16_t v : {1, 1, 0, 0}) e_.Word(v);
    Str(output);
    return *this;
  }

  // Starts a page; links are patched by Finish.
  TSnpBuilder& Page(int32_t page_no, double width = 8.5, double height = 11.0) {
    pages_.push_back(Pos());
    e_.Byte(snp::rcPageBegin);
    e_.Int32(pages_.size() > 1 ? static_cast<int32_t>(pages_[pages_.size() - 2]) : 0);
    e_.Int32(0);
    Count(page_no);
    if (version_ >= snp::kVerPageSize) {
      e_.Single(width);
      e_.Single(height);
    } else {
      e_.Byte(0);
    }
    if (version_ >= snp::kVerPageOrientationBin) {
      e_.Byte(0);
      e_.Word(512);
    }
    return *this;
  }
  TSnpBuilder& EndPage() { return Byte(snp::rcPageEnd); }

  TSnpBuilder& Byte(uint8_t v) {
    e_.Byte(v);
    return *this;
  }
  TSnpBuilder& Word(uint16_t v) {
    e_.Word(v);
    return *this;
  }
  TSnpBuilder& Int(int32_t v) {
    e_.Int32(v);
    return *this;
  }
  TSnpBuilder& Single(double v) {
    e_.Single(v);
    return *this;
  }
  TSnpBuilder& Singles(std::initializer_list<double> values) {
    for (double v : values) e_.Single(v);
    return *this;
  }
  TSnpBuilder& Str(const std::string& s) {
    if (version_ >= snp::kVerLongStrings) {
      e_.String(s);
    } else {
      e_.Byte(static_cast<uint8_t>(s.size()));
      e_.Raw(s.data(), s.size());
    }
    return *this;
  }
  TSnpBuilder& Count(int32_t v) {
    if (version_ >= snp::kVerInt32Counts) {
      e_.Int32(v);
    } else {
      e_.Word(static_cast<uint16_t>(v));
    }
    return *this;
  }
  TSnpBuilder& Raw(const std::vector<uint8_t>& bytes) {
    e_.Raw(bytes.data(), bytes.size());
    return *this;
  }
  // A text record (23, 24, 25): Y, text, X.
  TSnpBuilder& Text(uint8_t code, const std::string& text, double x, double y) {
    Byte(code).Single(y).Str(text).Single(x);
    return *this;
  }
  // Overwrites an int32 at an offset.
  void PatchInt(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) e_.Bytes()[at + i] = static_cast<uint8_t>(uint32_t(v) >> (8 * i));
  }

  // Patches every page's NextPagePos; the last page keeps 0.
  std::vector<uint8_t> Finish() {
    for (size_t i = 0; i + 1 < pages_.size(); ++i) {
      PatchInt(pages_[i] + 5, static_cast<int32_t>(pages_[i + 1]));
    }
    return e_.Bytes();
  }
  const std::vector<size_t>& PageOffsets() const { return pages_; }
  size_t CountPos() const { return count_pos_; }

 private:
  int version_;
  char header_;
  snp::TByteEncoder e_;
  std::vector<size_t> pages_;
  size_t count_pos_ = 0;
};

}  // namespace lumo::test
