// Tests of the PDF document layout: objects, numbering, cross-reference table, trailer,
// buffered and streaming output, document information, output file naming, failures.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Bitmap.h"

namespace lumo {
namespace {

using pdftest::TMemoryPdf;

// The offsets listed in the cross-reference table, in object order.
std::vector<int64_t> XRefOffsets(const std::string& pdf) {
  const size_t table = (pdf.rfind("\r\nxref\r\n") + 2);
  std::vector<int64_t> offsets;
  std::regex entry("(\\d{10}) 00000 n\r\n");
  for (auto it =
           std::sregex_iterator(pdf.begin() + static_cast<std::ptrdiff_t>(table), pdf.end(), entry);
       it != std::sregex_iterator(); ++it)
    offsets.push_back(std::stoll((*it)[1]));
  return offsets;
}

void ExpectXRefMatchesObjects(const std::string& pdf) {
  const std::vector<int64_t> offsets = XRefOffsets(pdf);
  ASSERT_FALSE(offsets.empty());
  for (size_t k = 0; k < offsets.size(); ++k) {
    const std::string head = std::to_string(k + 1) + " 0 obj\r\n";
    EXPECT_EQ(pdf.substr(static_cast<size_t>(offsets[k]), head.size()), head) << "object " << k + 1;
  }
  const size_t table = (pdf.rfind("\r\nxref\r\n") + 2);
  EXPECT_NE(pdf.find("startxref\r\n" + std::to_string(table) + "\r\n%%EOF\r\n"), std::string::npos);
}

TEST(PdfDocument, OneEmptyPageBufferedIsByteExact) {
  TMemoryPdf pdf;
  pdf.Begin();
  const std::string bytes = pdf.Finish();

  const std::string info =
      "7 0 obj\r\n<<\r\n/Creator (Lumo Report Engine "
      "\\(https://lumo.invalid\\))\r\n/Producer (Lumo Developers)\r\n"
      "/CreationDate (" +
      PdfDateText(pdftest::kFixedTime, false) + ")\r\n/ModDate (" +
      PdfDateText(pdftest::kFixedTime, false) + ")\r\n>>\r\nendobj\r\n\r\n";
  const std::vector<std::string> objects = {
      "1 0 obj\r\n<<\r\n/Type /Catalog\r\n/Outlines 2 0 R\r\n/Pages 3 0 R\r\n>>\r\nendobj\r\n\r\n",
      "2 0 obj\r\n<<\r\n/Type /Outlines\r\n/Count 0\r\n>>\r\nendobj\r\n\r\n",
      "3 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 1\r\n/Kids [ 4 0 R ] \r\n>>\r\nendobj\r\n\r\n",
      "4 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n/Resources <<\r\n/ProcSet 6 0 R\r\n>>\r\n"
      "/MediaBox [0 0 612 792]\r\n/Contents 5 0 R\r\n>>\r\nendobj\r\n\r\n",
      "5 0 obj\r\n<< /Length 5 >>\r\nstream\r\n2 J\r\nendstream\r\nendobj\r\n\r\n",
      "6 0 obj\r\n[/PDF /Text]\r\nendobj\r\n\r\n",
      info};
  std::string expected = "%PDF-1.3\r\n%\xE2\xE3\xCF\xD3\r\n\r\n";
  ASSERT_EQ(expected.size(), 19u);
  std::string xref = "xref\r\n0 8\r\n0000000000 65535 f\r\n";
  for (const std::string& object : objects) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", expected.size());
    xref += line;
    expected += object;
  }
  const size_t start_xref = expected.size();
  // The identifier is a hash of the objects: 32 hexadecimal digits, twice the same.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(bytes, id, std::regex("/ID \\[<([0-9A-F]{32})> <\\1>\\]\r\n")));
  expected += xref + "\r\ntrailer\r\n<<\r\n/Size 8\r\n/Root 1 0 R\r\n/Info 7 0 R\r\n/ID [<" +
              id[1].str() + "> <" + id[1].str() + ">]\r\n>>\r\n\r\n";
  expected += "startxref\r\n" + std::to_string(start_xref) + "\r\n%%EOF\r\n";
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
}

TEST(PdfDocument, OneEmptyPageStreamingNumbersInWritingOrderAndPatchesTheTree) {
  TMemoryPdf pdf;
  pdf.Begin(false);
  const std::string bytes = pdf.Finish();
  ExpectXRefMatchesObjects(bytes);
  EXPECT_NE(
      bytes.find("1 0 obj\r\n<<\r\n/Type /Catalog\r\n/Outlines 2 0 R\r\n/Pages 6      0 R\r\n"),
      std::string::npos);
  EXPECT_EQ(bytes.substr(72, 1), "6");
  EXPECT_NE(bytes.find("3 0 obj\r\n[/PDF /Text /ImageB /ImageC /ImageI]\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("4 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 6      0 R\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("/ProcSet 3 0 R"), std::string::npos);
  EXPECT_NE(bytes.find("/Contents 5 0 R"), std::string::npos);
  EXPECT_NE(bytes.find("5 0 obj\r\n<< /Length 5 >>"), std::string::npos);
  EXPECT_NE(bytes.find("6 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 1\r\n/Kids [ 4 0 R ] "),
            std::string::npos);
  EXPECT_NE(bytes.find("trailer\r\n<<\r\n/Size 8\r\n/Root 1 0 R\r\n/Info 7 0 R\r\n"),
            std::string::npos);
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
}

TEST(PdfDocument, BufferedAndStreamingShowTheSameDrawing) {
  std::string texts[2];
  for (int mode = 0; mode < 2; ++mode) {
    TMemoryPdf pdf;
    pdf.Begin(mode == 0);
    pdf.Render->DrawState().FontName = "Arial";
    pdf.Render->LeftText("first page", 1, 1);
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
    pdf.Render->Rectangle(1, 1, 2, 2);
    pdf.Render->LeftText("second page", 1, 3);
    const std::string bytes = pdf.Finish();
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "") << "mode " << mode;
    ExpectXRefMatchesObjects(bytes);
    texts[mode] = pdftest::PdfToText(bytes);
  }
  EXPECT_NE(texts[0].find("first page"), std::string::npos);
  EXPECT_NE(texts[0].find("second page"), std::string::npos);
  EXPECT_EQ(texts[0], texts[1]);
}

TEST(PdfDocument, TwentySixPagesBreakTheKidsLineAndKeepItsCarriageReturn) {
  TMemoryPdf pdf;
  pdf.Begin();
  for (int i = 1; i < 26; ++i) {
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
  }
  const std::string bytes = pdf.Finish();
  // Pages are objects 4, 6, ..., 54; the 26th reference ends the text.
  EXPECT_NE(bytes.find("/Count 26\r\n/Kids [ 4 0 R 6 0 R "), std::string::npos);
  EXPECT_NE(bytes.find("52 0 R 54 0 R \r ] \r\n"), std::string::npos);
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
}

TEST(PdfDocument, KidsLineBreaksAfterTheTwentySixthReferenceOfALongerList) {
  TMemoryPdf pdf;
  pdf.Begin(false);
  for (int i = 1; i < 30; ++i) {
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
  }
  const std::string bytes = pdf.Finish();
  const size_t kids = bytes.find("/Kids [ ");
  ASSERT_NE(kids, std::string::npos);
  const std::string line = bytes.substr(kids, bytes.find("\r\n", kids) - kids);
  EXPECT_EQ(std::count(line.begin(), line.end(), 'R'), 26);
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
}

// A streamed page is dropped once the next one begins, so memory does not grow with the
// page count; the page tree still lists every page and each page names the tree.
TEST(PdfDocument, StreamingHoldsOnlyTheCurrentPageAndStillPatchesEveryParent) {
  TMemoryPdf pdf;
  pdf.Begin(false);
  pdf.Render->DrawState().FontName = "Arial";
  constexpr int kPages = 12;
  for (int i = 1; i <= kPages; ++i) {
    pdf.Render->LeftText("page " + std::to_string(i), 1, 1);
    pdf.Render->PageEnd();
    EXPECT_EQ(pdf.Render->PageList().size(), 1u) << "page " << i;
    if (i < kPages) pdf.Render->PageBegin();
  }
  pdf.Render->DocEnd();
  const std::string bytes(reinterpret_cast<const char*>(pdf.Output.Memory()),
                          static_cast<size_t>(pdf.Output.Size()));
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  ExpectXRefMatchesObjects(bytes);
  std::smatch tree;
  ASSERT_TRUE(std::regex_search(
      bytes, tree, std::regex("\r\n(\\d+) 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 12\r\n")));
  const std::string tree_number = tree[1];
  std::regex parent("/Parent (\\d+) +0 R");
  int parents = 0;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), parent);
       it != std::sregex_iterator(); ++it, ++parents)
    EXPECT_EQ((*it)[1], tree_number);
  EXPECT_EQ(parents, kPages);
  const std::string text = pdftest::PdfToText(bytes);
  EXPECT_NE(text.find("page 1\n"), std::string::npos);
  EXPECT_NE(text.find("page 12"), std::string::npos);
}

TEST(PdfDocument, DocumentInformationIsEscapedAndEmptyEntriesAreLeftOut) {
  TMemoryPdf pdf;
  pdf.Render->DocInfo().SetTitle("a(b)c");
  pdf.Render->DocInfo().SetAuthor("back\\slash");
  pdf.Render->DocInfo().SetKeyWords("k");
  pdf.Begin();
  const std::string bytes = pdf.Finish();
  EXPECT_NE(bytes.find("<<\r\n/Title (a\\(b\\)c)\r\n/Author (back\\\\slash)\r\n/Keywords (k)\r\n"
                       "/Creator ("),
            std::string::npos);
  EXPECT_EQ(bytes.find("/Subject"), std::string::npos);
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  std::string out;
  const std::string path = pdftest::TempPath("info.pdf");
  pdftest::WriteFile(path, bytes);
  pdftest::RunCommand("pdfinfo '" + path + "'", &out);
  std::remove(path.c_str());
  EXPECT_NE(out.find("a(b)c"), std::string::npos) << out;
}

TEST(PdfDocument, TextStringsDecodeBackToTheOriginalUnicode) {
  const struct {
    const char* key;
    void (TKWPDFDocInfo::*set)(const std::string&);
    const char* text;
  } entries[] = {
      {"Title", &TKWPDFDocInfo::SetTitle, "Glød – Bølge"},
      {"Subject", &TKWPDFDocInfo::SetSubject, "日本"},
      {"Author", &TKWPDFDocInfo::SetAuthor, "Œuvre “quoted” … €5 (x)"},
      {"Keywords", &TKWPDFDocInfo::SetKeyWords, "emoji 😀 ok"},
  };
  TMemoryPdf pdf;
  for (const auto& entry : entries) (pdf.Render->DocInfo().*entry.set)(entry.text);
  pdf.Begin();
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  // PDFDocEncoding where it suffices (the dash is its byte 0x85), UTF-16BE otherwise.
  EXPECT_NE(bytes.find("/Title (Gl\xF8"
                       "d \x85 B\xF8lge)"),
            std::string::npos);
  EXPECT_NE(bytes.find("/Subject <FEFF65E5672C>"), std::string::npos);
  const std::string facts = pdftest::Probe("info", bytes);
  for (const auto& entry : entries)
    EXPECT_NE(facts.find(std::string(entry.key) + "=" + entry.text + "\n"), std::string::npos)
        << facts;
}

TEST(PdfDocument, TheIdentifierFollowsTheContentAndTheDatesCarryTheirOffset) {
  const auto document = [](const std::string& text, bool buffered) {
    TMemoryPdf pdf;
    pdf.Begin(buffered);
    pdf.Render->LeftText(text, 1, 1);
    return pdf.Finish();
  };
  const std::string first = document("same", true);
  const std::string facts = pdftest::Probe("info", first);
  const std::string id = facts.substr(facts.find("ID=") + 3, 65);
  EXPECT_TRUE(std::regex_match(id, std::regex("([0-9A-F]{32}) \\1"))) << facts;
  EXPECT_EQ(document("same", true), first);  // byte for byte
  EXPECT_EQ(pdftest::Probe("info", document("other", true)).find(id), std::string::npos);
  EXPECT_NE(pdftest::Probe("info", document("same", false)).find("ID="), std::string::npos);
  const std::string date = PdfDateText(pdftest::kFixedTime, false);
  EXPECT_NE(facts.find("CreationDate=" + date + "\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("ModDate=" + date + "\n"), std::string::npos) << facts;
}

TEST(PdfDocument, SourceDateEpochFixesTheCreationDateInUtc) {
  const char* saved = std::getenv("SOURCE_DATE_EPOCH");
  const std::string saved_value = saved ? saved : "";
  setenv("SOURCE_DATE_EPOCH", "1797928988", 1);
  std::string documents[2];
  for (std::string& bytes : documents) {
    TLmRenderPDF render;  // its own clock: the run's moment
    TMemoryStream out;
    render.SetOutputStream(&out);
    render.DocBegin();
    render.PageBegin();
    render.PageEnd();
    render.DocEnd();
    bytes.assign(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
  }
  if (saved)
    setenv("SOURCE_DATE_EPOCH", saved_value.c_str(), 1);
  else
    unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(documents[0], documents[1]);
  EXPECT_NE(documents[0].find("/CreationDate (D:20261222084308Z)\r\n"
                              "/ModDate (D:20261222084308Z)\r\n"),
            std::string::npos);
}

TEST(PdfDocument, EachPageListsTheResourcesItDrawsWith) {
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "streaming");
    TMemoryPdf pdf;
    pdf.Render->SetEmbedFonts(true);
    pdf.Begin(buffered);
    TFont font;
    TPdfDrawState& s = pdf.Render->DrawState();
    const char* const faces[] = {"Arial", "DejaVu Sans", "Liberation Serif"};
    constexpr int kPages = 12;
    for (int page = 0; page < kPages; ++page) {
      if (page > 0) {
        pdf.Render->PageEnd();
        pdf.Render->PageBegin();
      }
      s.FontName = faces[page % 3];
      pdf.Render->FontChanged(font);
      pdf.Render->LeftText("page " + std::to_string(page + 1), 1, 1);
      TBitmap picture(2, 2);
      picture.Fill(static_cast<TColor>(page * 0x101010));
      if (page % 2 == 0) pdf.Render->PrintBitmapRect(1, 2, 2, 3, picture);
      s.BrushStyle = page % 4 == 1 ? TBrushStyle::bsCross : TBrushStyle::bsSolid;
      pdf.Render->Rectangle(3, 3, 4, 4);
    }
    const std::string bytes = pdf.Finish();
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
    ExpectXRefMatchesObjects(bytes);
    const std::string facts = pdftest::Probe("pages", bytes);
    for (int page = 1; page <= kPages; ++page) {
      const std::string prefix = "page " + std::to_string(page);
      const size_t listed = facts.find(prefix + " listed ");
      const size_t drawn = facts.find(prefix + " drawn ");
      ASSERT_NE(listed, std::string::npos) << facts;
      ASSERT_NE(drawn, std::string::npos) << facts;
      const auto rest = [&](size_t at) {
        const size_t start = facts.find("fonts=", at);
        return facts.substr(start, facts.find('\n', start) - start);
      };
      EXPECT_EQ(rest(listed), rest(drawn)) << prefix;
      EXPECT_NE(rest(listed).find("fonts=F"), std::string::npos) << prefix;
    }
    EXPECT_NE(facts.find("image objects 6\n"), std::string::npos) << facts;
  }
}

TEST(PdfDocument, EveryCrossReferenceLineIsTwentyBytes) {
  TMemoryPdf pdf;
  pdf.Begin();
  pdf.Render->Rectangle(1, 1, 2, 2);
  const std::string bytes = pdf.Finish();
  const size_t table = (bytes.rfind("\r\nxref\r\n") + 2);
  const size_t first = bytes.find("0000000000 65535 f", table);
  const size_t trailer = bytes.find("\r\ntrailer", table);
  EXPECT_EQ((trailer - first) % 20, 0u);
  EXPECT_EQ((trailer - first) / 20, 8u);
}

TEST(PdfDocument, CompressionNeedsAHandler) {
  std::string plain, without_handler;
  for (int i = 0; i < 2; ++i) {
    TMemoryPdf pdf;
    pdf.Render->SetUseCompression(i == 1);
    pdf.Begin();
    pdf.Render->LeftText("same", 1, 1);
    (i == 0 ? plain : without_handler) = pdf.Finish();
  }
  EXPECT_EQ(plain, without_handler);
}

TEST(PdfDocument, FlateCompressedContentIsReadable) {
  for (bool buffered : {true, false}) {
    TMemoryPdf pdf;
    pdf.Render->SetUseCompression(true);
    pdf.Render->OnCompress = FlateCompress;
    pdf.Begin(buffered);
    pdf.Render->LeftText("compressed text", 1, 1);
    const std::string bytes = pdf.Finish();
    EXPECT_NE(bytes.find("/Filter [/FlateDecode]"), std::string::npos);
    EXPECT_EQ(bytes.find("compressed text"), std::string::npos);
    // The compressed bytes are followed by a line end that /Length does not count.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m,
                                  std::regex("/Length (\\d+)\r\n/Filter \\[/FlateDecode\\]"
                                             "\r\n>>\r\nstream\r\n")));
    const size_t data = static_cast<size_t>(m.position(0) + m.length(0));
    EXPECT_EQ(bytes.substr(data + std::stoul(m[1]), 11), "\r\nendstream");
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
    EXPECT_NE(pdftest::PdfToText(bytes).find("compressed text"), std::string::npos);
  }
}

TEST(PdfDocument, FailingCompressorPropagatesAndTheRendererCanRunAgain) {
  TMemoryPdf pdf;
  pdf.Render->SetUseCompression(true);
  pdf.Render->OnCompress = [](TObject*, TStream&, TStream&, std::string&) {
    throw Exception("compressor broke");
  };
  pdf.Begin();
  EXPECT_THROW(pdf.Finish(), Exception);
  pdf.Render->OnCompress = nullptr;
  pdf.Output.Clear();
  pdf.Begin();
  EXPECT_EQ(pdftest::QpdfProblems(pdf.Finish()), "");
}

TEST(PdfDocument, ADocumentEndedMidPageIsStillComplete) {
  for (bool buffered : {true, false}) {
    TMemoryPdf pdf;
    pdf.Begin(buffered);
    pdf.Render->LeftText("page one", 1, 1);
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
    pdf.Render->LeftText("page two", 1, 1);
    // The replay fails here: the reader ends the document without ending the page.
    pdf.Render->DocEnd();
    const std::string bytes(reinterpret_cast<const char*>(pdf.Output.Memory()),
                            static_cast<size_t>(pdf.Output.Size()));
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "") << "buffered " << buffered;
    const std::string text = pdftest::PdfToText(bytes);
    EXPECT_NE(text.find("page one"), std::string::npos);
    // Buffered documents keep every page begun; streamed ones the pages already ended.
    EXPECT_EQ(text.find("page two") != std::string::npos, buffered);
  }
}

TEST(PdfDocument, OutputNameGetsTheExtensionOnlyWithoutAnyDot) {
  TLmRenderPDF render;
  const std::pair<std::string, std::string> cases[] = {
      {"report", "report.pdf"},
      {"report.txt", "report.txt"},
      {"dir.d/report", "dir.d/report"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(render.OutputNameFor(in), out);
  render.SetFileExtension("*.pdf;*.PDF");
  EXPECT_EQ(render.OutputNameFor("x"), "x.pdf");
}

TEST(PdfDocument, StreamingWithoutAnOutputCreatesTheNamedFile) {
  const std::string path = pdftest::TempPath("named.pdf");
  for (bool buffered : {true, false}) {
    std::remove(path.c_str());
    TLmRenderPDF render;
    render.SetBufferDocument(buffered);
    render.SetOutputFileName(path);
    render.DocBegin();
    render.PageBegin();
    render.LeftText("to a file", 1, 1);
    render.PageEnd();
    render.DocEnd();
    TMemoryStream file;
    file.LoadFromFile(path);
    const std::string bytes(reinterpret_cast<const char*>(file.Memory()),
                            static_cast<size_t>(file.Size()));
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
    EXPECT_NE(pdftest::PdfToText(bytes).find("to a file"), std::string::npos);
  }
  std::remove(path.c_str());
}

TEST(PdfDocument, PrintRenderOfABrokenSnapshotRaisesAndClosesTheFile) {
  const std::string stem = pdftest::TempPath("broken");
  TLmRenderPDF render;
  TMemoryStream snapshot(std::vector<uint8_t>{'X', 0, 0, 0});
  EXPECT_THROW(render.PrintRender(&snapshot, stem), Exception);
  EXPECT_TRUE(FileExists(stem + ".pdf"));
  EXPECT_EQ(render.OutputStream(), nullptr);
  std::remove((stem + ".pdf").c_str());
}

TEST(PdfDocument, ImageQualityOutsideItsRangeIsRefused) {
  TLmRenderPDF render;
  EXPECT_THROW(render.SetImageQuality(0), Exception);
  EXPECT_THROW(render.SetImageQuality(101), Exception);
  render.SetImageQuality(1);
  EXPECT_EQ(render.ImageQuality(), 1);
}

TEST(PdfDocument, PublishedSettingsHaveTheirDefaults) {
  TLmRenderPDF render;
  EXPECT_EQ(render.DisplayName(), "Adobe Acrobat (PDF)");
  EXPECT_EQ(render.FileExtension(), "*.pdf");
  EXPECT_FALSE(render.EmbedFonts());
  EXPECT_EQ(render.ImageQuality(), 90);
  EXPECT_EQ(render.MetafileDPI(), 300);
  EXPECT_EQ(render.FontEncoding(), TPDFFontEncoding::feWinAnsiEncoding);
  EXPECT_TRUE(render.BufferDocument());
  EXPECT_FALSE(render.DisableHyperlinks());
  EXPECT_FALSE(render.UseCompression());
  EXPECT_NE(TLmRenderPDF::StaticClass().FindProperty("DocInfo"), nullptr);
  EXPECT_NE(TLmRenderPDF::StaticClass().FindProperty("BufferDocument"), nullptr);
}

}  // namespace
}  // namespace lumo
