// CSV files as a data source (RFC 4180): a header row naming the columns, records of
// comma-separated fields (quoted fields may hold commas, doubled quotes and line breaks),
// text in UTF-8 or the ANSI code page. An empty unquoted field is null, a quoted empty field
// the empty text. Column types are given or inferred from every value of the column. The
// file is read as a stream: only a sorted data set keeps its rows in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/LmDataSet.h"

namespace lumo {

enum class TCsvEncoding : uint8_t { ceUtf8, ceAnsi };

// One record: its fields and whether each was quoted. The fields are views into the
// reader's buffer, valid until the reader's next Next (or into the row they were made from).
struct TCsvRecord {
  std::vector<std::string_view> Fields;
  std::vector<uint8_t> Quoted;  // 1 for a quoted field
  bool AnyQuoted = false;       // some entry of Quoted is 1
  bool Ascii = true;            // every byte of the record is below 0x80
  int Line = 0;                 // the line the record starts on, counted from 1

  // Whether field i is null: empty and not quoted.
  bool IsNullField(size_t i) const { return Fields[i].empty() && !(AnyQuoted && Quoted[i]); }
};

// A record that owns its texts (the rows a sorted data set keeps).
struct TCsvStoredRecord {
  std::vector<std::string> Texts;
  std::vector<uint8_t> Quoted;
  bool AnyQuoted = false;
  bool Ascii = true;
  int Line = 0;

  static TCsvStoredRecord Of(const TCsvRecord& record);
  // Views of this record's texts.
  void ViewInto(TCsvRecord& record) const;
};

// The masks the plain split classifies 64 bytes into, one bit a byte.
struct TCsvBlockMasks {
  uint64_t Commas;
  uint64_t Others;  // quotes and line ends
  uint64_t High;    // bytes above 0x7F
};

// Splits a CSV byte stream into records. Errors name the source, the line and the fault.
class TCsvReader {
 public:
  // Reads the file; a missing file raises ELumoException.
  TCsvReader(const std::string& file_name, const std::string& source_name);
  // Reads bytes held in memory (the fuzz target and tests).
  TCsvReader(std::string_view bytes, const std::string& source_name);
  ~TCsvReader();
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // The next record, false at the end; an unclosed quote raises ELumoException.
  bool Next(TCsvRecord& record);

  // Reads the next record without filling one when it is plain (unquoted fields ending in LF
  // or CR LF inside the bytes held): hands each field to take(index, text) in order, then asks
  // keep(count, ascii, bytes) with the number of fields, whether every byte is below 0x80 and
  // the record's bytes whether to pass over it. False when the record is not plain or keep
  // answered false: the record is then left for Next (take may have seen some of its fields).
  template <class TTake, class TKeep>
  bool SkimPlain(TTake&& take, TKeep&& keep);

 private:
  enum class TParse : uint8_t { kRecord, kEnd, kMore };
  // The record the plain split did not take at once: the first (after a byte-order mark),
  // one for the general split, or one that runs past the bytes held.
  bool NextGeneral(TCsvRecord& record);
  // Splits the record at pos_ byte by byte; kMore when the buffer ends inside it and the file
  // has more.
  TParse Parse(TCsvRecord& record);
  // The common record of unquoted fields ending in LF or CR LF inside the bytes held, split
  // from the masks of its 64-byte blocks; false (pos_ unchanged) for any other, which Parse
  // splits.
  bool ParsePlain(TCsvRecord& record);
  // The walk of ParsePlain: field(from, to) for each field of the plain record at pos_ in
  // order; answers the end of the record behind its line end, or npos when it is not plain.
  // high gathers the bytes above 0x7F.
  template <class TField>
  size_t WalkPlain(TField&& field, uint64_t& high);
  // Classifies the 64 bytes of buffer_ from block (a multiple of 64) into the masks below.
  void LoadMasks(size_t block);
  // A quoted field starting at the quote at p: its end after the closing quote, or npos
  // when the buffer ends first and the file has more.
  size_t ParseQuoted(size_t p, int& line, std::string_view& text, bool& copied);
  // Reads more of the file behind the bytes from pos_ on; false at the end of the file.
  bool Fill();

  std::FILE* file_ = nullptr;
  std::string source_name_;
  std::string buffer_;
  size_t size_ = 0;  // the bytes of buffer_ read and not yet dropped
  // Quoted fields with doubled quotes, unescaped, for the current record.
  std::string unescaped_;
  std::vector<std::pair<size_t, size_t>> unescaped_fields_;  // field index, start in unescaped_
  size_t pos_ = 0;
  // The block whose masks are held (none after a read moved the bytes), with one bit a byte:
  // the commas, the quotes and line ends, and the bytes above 0x7F, of bytes before size_.
  size_t mask_block_ = SIZE_MAX;
  TCsvBlockMasks masks_{0, 0, 0};
  bool at_end_ = false;
  int line_ = 1;
  bool first_ = true;
};

// The field type a name gives ("integer", "int64", "float", "currency", "bcd", "boolean",
// "date", "time", "datetime", "string", "blob"); false when it names none.
bool CsvTypeFromName(const std::string& name, TFieldType& type);

class TLumoCsvDataSet : public TLumoDataSet {
 public:
  // types: column name -> type given by the user; the other columns are inferred.
  TLumoCsvDataSet(std::string file_name, std::string source_name, TCsvEncoding encoding,
                  std::map<std::string, TFieldType> types = {});
  ~TLumoCsvDataSet() override;

  // Reads the header and every record once: checks the shape and the encoding, infers the
  // types and checks the given ones. Raises ELumoException naming the file and line.
  void Prepare();

  void Open() override;
  void Close() override;
  bool Active() const override { return active_; }
  void First() override;
  void Next() override;
  bool Eof() const override { return eof_; }
  bool Bof() const override { return bof_; }
  bool IsNull(int field) const override;
  std::string AsString(int field) const override;
  bool StringView(int field, std::string_view& text) const override;
  int64_t AsInteger(int field) const override;
  double AsFloat(int field) const override;
  bool AsBoolean(int field) const override;
  TCurrency AsCurrency(int field) const override;
  TDateTime AsDateTime(int field) const override;
  int64_t GetBookmark() const override { return row_number_; }
  void GotoBookmark(int64_t bookmark) override;
  std::unique_ptr<TLumoDataSet> Clone() const override;

 private:
  struct TShared;
  // Reads records until one passes the filter (from the file or the sorted rows).
  void Advance();
  // Counts the record just read, which must have the header's number of fields.
  void TakeRecord();
  // Past the last row: no record is held, so every field reads as null.
  void SetEof();
  std::string_view Raw(int field) const;

  std::shared_ptr<TShared> shared_;
  std::unique_ptr<TCsvReader> reader_;
  std::vector<TCsvStoredRecord> sorted_;
  size_t sorted_pos_ = 0;
  bool use_sorted_ = false;
  TCsvRecord record_;       // no fields while eof_
  size_t fields_held_ = 0;  // record_.Fields.size(), read by every getter
  size_t columns_ = 0;      // Fields().size() at First
  // The fields are views into the reader's buffer, whose bytes can be read 24 past the start
  // of each.
  bool padded_ = false;
  bool utf8_ = true;
  bool point_decimal_ = true;  // the decimal separator was the point at First
  bool active_ = false;
  bool eof_ = true;
  bool bof_ = true;
  int64_t row_number_ = 0;
};

// The masks of the 64 bytes at bytes, by the 32-byte instructions when wide (only where
// CsvWideBlocks answers true) or the 16-byte ones; the reader takes the wide ones where the
// processor has them.
TCsvBlockMasks CsvBlockMasks(const char* bytes, bool wide);
bool CsvWideBlocks();

// Whether text is valid UTF-8; bad_at receives the offset of the first bad byte.
bool IsValidUtf8(std::string_view text, size_t& bad_at);

}  // namespace lumo
