// Report tests: a data connection serving a small table from memory, projects written in
// the text form and run to PDF files the way `lumo pdf` runs them, and the words of the
// result with their positions as `pdftotext -bbox` reads them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/PdfRun.h"
#include "data/KwCon.h"
#include "platform/SysUtils.h"
#include "project/LmText.h"
#include "support/TestSupport.h"

namespace lumo::reporttest {

// A provider of a fixed table: one text per cell, converted by the column's type.
class TTableConnection : public TLmCustomConnection {
 public:
  struct Column {
    std::string Name;
    TKWDataType Type = TKWDataType::dtString;
  };

  TTableConnection(const std::string& name, std::vector<Column> columns,
                   std::vector<std::vector<std::string>> rows)
      : TLmCustomConnection(nullptr), columns_(std::move(columns)), rows_(std::move(rows)) {
    SetName(name);
  }

  void Open() override { row_ = 0; }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() override { return row_ >= rows_.size(); }
  void GetCols() override {
    for (const Column& c : columns_) DefineColumn(c.Name, c.Type, 10, c.Name, "");
  }
  void GetRow() override {
    const std::vector<std::string>& row = rows_[row_];
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string& cell = row[i];
      switch (columns_[i].Type) {
        case TKWDataType::dtInteger:
          PutInteger("", StrToInt(cell));
          break;
        case TKWDataType::dtFloat: {
          double value = 0;
          if (TryStrToFloat(cell, value)) {
            PutFloat("", value);
          } else {
            PutNull();  // a cell that is not a number is a null value
          }
          break;
        }
        case TKWDataType::dtGraphic:
        case TKWDataType::dtBlob:
          if (cell.empty()) {
            PutNull();
          } else {
            PutBlob(cell.data(), static_cast<int32_t>(cell.size()));
          }
          break;
        default:
          PutString("", cell);
          break;
      }
    }
  }
  // Sorts by the named columns, as text.
  void SetSort() override {
    std::vector<size_t> keys;
    for (std::string name = ReadString(); !name.empty(); name = ReadString()) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].Name == name) keys.push_back(i);
      }
    }
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
      for (size_t k : keys) {
        if (a[k] != b[k]) return a[k] < b[k];
      }
      return false;
    });
  }

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
  size_t row_ = 0;
};

// One word of a PDF page: page from 1, box in points from the top-left corner.
struct Word {
  int Page = 0;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  std::string Text;
};

// The project text around a report with one page whose components are page_body; items
// (data objects) come before the report.
inline std::string ProjectText(const std::string& items, const std::string& page_body,
                               const std::string& page_settings = "") {
  return "project\n Version = 40005\n ActiveReport = 'Report1'\n"
         " object '': TLumoProjectManager\n end\n" +
         items +
         " report Report1\n  ActivePage = Page1\n  LoadedPages = (Page1)\n"
         "  object Report1: TLumoReport\n   FirstPage = Report1.Page1\n  end\n"
         "  page Page1\n   object Page1: TLumoPage\n" +
         page_settings + page_body + "   end\n  end\n end\nend\n";
}

// A data view item named view on connection, with string fields for the given columns
// (a column "Name:Float" gets a float field, "Name:Integer" an integer field).
inline std::string DataViewItem(const std::string& view, const std::string& connection,
                                const std::vector<std::string>& columns) {
  std::string text = " dataobject " + view + ": TLumoDataView\n  object " + view +
                     ": TLumoDataView\n   ConnectionName = '" + connection + "'\n";
  for (const std::string& column : columns) {
    const size_t colon = column.find(':');
    const std::string name = column.substr(0, colon);
    const std::string kind = colon == std::string::npos ? "String" : column.substr(colon + 1);
    text += "   object " + view + name + ": TLumo" + kind + "Field\n    FieldName = '" + name +
            "'\n   end\n";
  }
  return text + "  end\n end\n";
}

struct RunResult {
  std::string Error;  // the failure's message, "" on success
  std::string Pdf;    // the written file
};

// Builds the text into a project file and runs its report to a PDF in this process, with
// the connections of this process.
inline RunResult RunReportHere(const std::string& text, const std::string& name) {
  RunResult result;
  const std::string lum = test::TempPath(name + ".lum");
  result.Pdf = test::TempPath(name + ".pdf");
  std::remove(result.Pdf.c_str());
  try {
    test::WriteFile(lum, BuildProjectText(text, name + ".txt"));
    app::PdfRunOptions options;
    options.project_file = lum;
    options.output_file = result.Pdf;
    app::RunPdf(options);
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  return result;
}

inline int PageCount(const std::string& pdf) {
  const std::string info = test::Shell("pdfinfo '" + pdf + "'");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
  return std::stoi(m[1]);
}

// The words of every page, in reading order per page.
inline std::vector<Word> Words(const std::string& pdf) {
  int status = 0;
  const std::string html = test::Shell("pdftotext -bbox '" + pdf + "' -", &status);
  EXPECT_EQ(status, 0) << html;
  std::vector<Word> words;
  int page = 0;
  const std::regex word_re(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  size_t at = 0;
  while (true) {
    const size_t page_at = html.find("<page ", at);
    const size_t word_at = html.find("<word ", at);
    if (word_at == std::string::npos) break;
    if (page_at != std::string::npos && page_at < word_at) {
      ++page;
      at = page_at + 6;
      continue;
    }
    const size_t end = html.find("</word>", word_at);
    std::smatch m;
    const std::string one = html.substr(word_at, end + 7 - word_at);
    if (std::regex_match(one, m, word_re)) {
      words.push_back(
          {page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    at = end + 7;
  }
  return words;
}

// The texts of the words of one page, in reading order.
inline std::vector<std::string> PageWords(const std::vector<Word>& words, int page) {
  std::vector<std::string> texts;
  for (const Word& w : words) {
    if (w.Page == page) texts.push_back(w.Text);
  }
  return texts;
}

// The first word with this text (nullptr when none).
inline const Word* Find(const std::vector<Word>& words, const std::string& text, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < words.size(); ++i) {
    if (words[i].Text == text) return &words[i];
  }
  return nullptr;
}

inline std::string Layout(const std::string& pdf) {
  return test::Shell("pdftotext -layout '" + pdf + "' -");
}

// The non-empty lines of the layout text with their words joined by one blank.
inline std::vector<std::string> LayoutLines(const std::string& pdf) {
  std::vector<std::string> lines;
  std::istringstream text(Layout(pdf));
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    std::string joined;
    for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
    if (!joined.empty()) lines.push_back(joined);
  }
  return lines;
}

}  // namespace lumo::reporttest

namespace lumo::reporttest {

// A table given to `lumo pdf` as a CSV file for the connection of that name.
struct CsvTable {
  std::string Connection;
  std::vector<TTableConnection::Column> Columns;
  std::vector<std::vector<std::string>> Rows;
};

inline std::string CsvTypeName(TKWDataType type) {
  switch (type) {
    case TKWDataType::dtInteger:
      return "integer";
    case TKWDataType::dtFloat:
      return "float";
    default:
      return "string";
  }
}

// The CSV file of a table (empty cells are null) and the options that bind it.
inline std::vector<std::string> CsvOptions(const CsvTable& table, const std::string& name) {
  const std::string file = test::TempPath(name + "_" + table.Connection + ".csv");
  std::string csv;
  auto add = [&](const std::vector<std::string>& cells, bool quote) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) csv += ",";
      if (cells[i].empty() || !quote) {
        csv += cells[i];
        continue;
      }
      csv += '"';
      for (char ch : cells[i]) csv += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      csv += '"';
    }
    csv += "\r\n";
  };
  std::vector<std::string> header;
  for (const auto& c : table.Columns) header.push_back(c.Name);
  add(header, false);
  for (const auto& row : table.Rows) add(row, true);
  test::WriteFile(file, std::vector<uint8_t>(csv.begin(), csv.end()));
  std::vector<std::string> options = {"--csv", table.Connection + "=" + file};
  for (const auto& c : table.Columns) {
    options.push_back("--csv-type");
    options.push_back(table.Connection + "." + c.Name + "=" + CsvTypeName(c.Type));
  }
  return options;
}

inline std::vector<std::string> PdfArguments(const std::string& text, const std::string& name,
                                             const std::vector<CsvTable>& tables,
                                             const std::string& pdf) {
  const std::string lum = test::TempPath(name + ".lum");
  test::WriteFile(lum, BuildProjectText(text, name + ".txt"));
  std::vector<std::string> args = {"pdf", lum, "-o", pdf};
  for (const CsvTable& table : tables) {
    for (const std::string& option : CsvOptions(table, name)) args.push_back(option);
  }
  return args;
}

// Builds the text into a project file and runs it with `lumo pdf`, its tables given as CSV
// files.
inline RunResult RunReport(const std::string& text, const std::string& name,
                           const std::vector<CsvTable>& tables = {}) {
  RunResult result;
  result.Pdf = test::TempPath(name + ".pdf");
  std::remove(result.Pdf.c_str());
  try {
    const test::LumoOutcome run = test::RunLumo(PdfArguments(text, name, tables, result.Pdf));
    if (run.status != 0)
      result.Error = run.err.empty() ? "exit status " + std::to_string(run.status) : run.err;
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  return result;
}

// Runs `lumo pdf` as a separate program under a time limit, so that a report that would
// never end fails the test instead of stopping the run. Returns the exit status (124 when
// the limit was reached) and fills output with what it wrote.
inline int RunLumoLimited(const std::string& text, const std::string& name, int seconds,
                          std::string* output, const std::vector<CsvTable>& tables = {},
                          std::string* pdf_file = nullptr) {
  const char* build = std::getenv("LUMO_BUILD_DIR");
  const std::string lumo = std::string(build ? build : ".") + "/bin/lumo";
  const std::string pdf = test::TempPath(name + ".pdf");
  if (pdf_file) *pdf_file = pdf;
  std::string command = "timeout " + std::to_string(seconds) + " '" + lumo + "'";
  for (const std::string& arg : PdfArguments(text, name, tables, pdf)) command += " '" + arg + "'";
  int status = 0;
  *output = test::Shell(command, &status);
  return status;
}

}  // namespace lumo::reporttest
