// Saving and loading a generated report project of 1,000 / 3,000 / 10,000 components through
// the project manager and a memory stream, and freeing a loaded project. The fitted
// complexity shows whether the cost grows linearly with the number of components; the
// per_component counter is the time per component.
//
// The project: one report with eight pages; every page holds texts, memos with mail-merge
// items, lines, rectangles and ellipses, sections holding some of them, and font masters
// placed after the texts that use them. Texts refer to font masters of their own page and of
// the next page (most of them not yet read when the reference is met) and mirror other texts
// of their page, before and after them. All names share a long prefix so that name lookups
// compare more than a few characters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/LmCsDraw.h"
#include "components/LmCsStd.h"
#include "platform/Streams.h"
#include "project/LmProj.h"

namespace {

using namespace lumo;

constexpr int kPages = 8;
constexpr int kFontMastersPerPage = 4;
constexpr int kSectionEvery = 40;  // a section opens before every 40th component
constexpr int kSectionSize = 10;   // and takes the next ten components as children

std::string Numbered(const std::string& base, int number) {
  std::string digits = std::to_string(number);
  return base + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

std::string PrefixOf(int page) {
  return "CustomerInvoiceDetailPage" + std::to_string(page) + "_";
}

// What a generated project must hold after loading.
struct TExpected {
  int components = 0;
  int font_mirrors = 0;
  int mirrors = 0;
};

class TProjectGenerator {
 public:
  explicit TProjectGenerator(int total) : total_(total) {}

  std::unique_ptr<TLumoProjectManager> Build() {
    auto project = std::make_unique<TLumoProjectManager>(nullptr);
    project->New();
    TLumoReport* report = project->ReportItems().front();
    std::vector<TLumoPage*> pages{report->FirstPage()};
    while (static_cast<int>(pages.size()) < kPages) pages.push_back(report->NewPage());
    TLumoComponentList page_list;
    for (TLumoPage* page : pages) page_list.Add(page);
    report->SetPageList(&page_list);

    const int per_page = total_ / kPages;
    for (int p = 0; p < kPages; ++p) {
      const int count = p == kPages - 1 ? total_ - per_page * (kPages - 1) : per_page;
      FillPage(*pages[static_cast<size_t>(p)], p, count);
    }
    ConnectReferences();
    return project;
  }

  int Components() const { return components_; }

 private:
  struct TPageParts {
    std::vector<TLumoCustomText*> texts;
    std::vector<TLumoText*> plain_texts;
    std::vector<TLumoFontMaster*> masters;
  };

  template <class T>
  T* Add(TLumoPage& page, TLumoComponent* parent, const std::string& name) {
    auto* component = new T(&page);
    component->SetParent(parent);
    component->SetName(name);
    ++components_;
    return component;
  }

  void FillPage(TLumoPage& page, int p, int count) {
    TPageParts& parts = parts_[p];
    const std::string prefix = PrefixOf(p + 1);
    const int body = count - kFontMastersPerPage;
    TLumoSection* section = nullptr;
    int section_left = 0;
    for (int i = 0; i < body; ++i) {
      if (section_left == 0 && i % kSectionEvery == 0 && i + kSectionSize < body) {
        section = Add<TLumoSection>(page, &page, Numbered(prefix + "Section", i));
        section->SetBoundsRect({0.5, 0.5 + i * 0.01, 7.5, 1.5 + i * 0.01});
        section_left = kSectionSize;
        continue;
      }
      TLumoComponent* parent = &page;
      if (section_left > 0) {
        parent = section;
        --section_left;
      }
      AddBodyComponent(page, parent, prefix, i, parts);
    }
    for (int m = 0; m < kFontMastersPerPage; ++m) {
      auto* master = Add<TLumoFontMaster>(page, &page, Numbered(prefix + "FontMaster", m));
      TLumoFont font;
      font.SetName(m % 2 ? "Times New Roman" : "Arial");
      font.SetSize(8 + 2 * m);
      master->SetFont(&font);
      parts.masters.push_back(master);
    }
  }

  void AddBodyComponent(TLumoPage& page, TLumoComponent* parent, const std::string& prefix, int i,
                        TPageParts& parts) {
    const double top = 0.2 + (i % 60) * 0.17;
    switch (i % 6) {
      case 0:
      case 3: {
        auto* text = Add<TLumoText>(page, parent, Numbered(prefix + "Text", i));
        text->SetBoundsRect({0.5, top, 3.5, top + 0.17});
        text->SetText("Invoice line " + std::to_string(i) + " amount due");
        parts.texts.push_back(text);
        parts.plain_texts.push_back(text);
        return;
      }
      case 1: {
        auto* memo = Add<TLumoMemo>(page, parent, Numbered(prefix + "Memo", i));
        memo->SetBoundsRect({4.0, top, 7.5, top + 0.5});
        memo->SetText("Dear <Customer>,\r\nyour order " + std::to_string(i) +
                      " has shipped.\r\nRegards");
        TLumoMailMergeList merge;
        auto* item = new TLumoMailMergeItem;
        item->SetSearchToken("<Customer>");
        item->SetReplaceString("Customer " + std::to_string(i));
        merge.Add(item);
        memo->SetMailMergeItems(&merge);
        parts.texts.push_back(memo);
        return;
      }
      case 2: {
        auto* line = Add<TLumoHLine>(page, parent, Numbered(prefix + "Rule", i));
        line->SetBoundsRect({0.5, top, 7.5, top});
        line->SetLineWidth(2);
        return;
      }
      case 4: {
        auto* box = Add<TLumoRectangle>(page, parent, Numbered(prefix + "Frame", i));
        box->SetBoundsRect({0.4, top, 7.6, top + 0.3});
        box->SetHRadius(0.05);
        box->SetBackColor(0xEEEEEE);
        return;
      }
      default: {
        auto* mark = Add<TLumoEllipse>(page, parent, Numbered(prefix + "Mark", i));
        mark->SetBoundsRect({7.6, top, 7.8, top + 0.2});
        mark->SetFillStyle(TLumoFillStyle::fsSolid);
        return;
      }
    }
  }

  // Font masters come after the texts of their page, and the next page is read later still,
  // so most font references wait until their target is read; mirrors point both ways.
  void ConnectReferences() {
    for (int p = 0; p < kPages; ++p) {
      TPageParts& parts = parts_[p];
      const TPageParts& next = parts_[(p + 1) % kPages];
      for (size_t t = 0; t < parts.texts.size(); ++t) {
        if (t % 3 == 0) {
          parts.texts[t]->SetFontMirror(parts.masters[t % parts.masters.size()]);
        } else if (t % 10 == 1) {
          parts.texts[t]->SetFontMirror(next.masters[t % next.masters.size()]);
        }
      }
      const auto& texts = parts.plain_texts;
      for (size_t t = 0; t + 6 < texts.size(); t += 10) {
        texts[t]->SetMirror(texts[t + 6]);      // a later text
        texts[t + 5]->SetMirror(texts[t + 1]);  // an earlier one
      }
    }
  }

  int total_;
  std::map<int, TPageParts> parts_;
  int components_ = 0;
};

// Counts what a loaded project holds, to be compared with the generator's expectation.
TExpected Inspect(TLumoProjectManager& project) {
  TExpected found;
  for (TLumoReport* report : project.ReportItems()) {
    for (TLumoPage* page : report->OwnPages()) {
      found.components += page->ComponentCount();
      for (int i = 0; i < page->ComponentCount(); ++i) {
        TComponent* c = page->Components(i);
        if (auto* text = dynamic_cast<TLumoCustomText*>(c); text && text->FontMirror()) {
          ++found.font_mirrors;
        }
        if (auto* control = dynamic_cast<TLumoControl*>(c); control && control->Mirror()) {
          ++found.mirrors;
        }
      }
    }
  }
  return found;
}

struct TGenerated {
  std::unique_ptr<TLumoProjectManager> project;
  std::vector<uint8_t> bytes;
  TExpected expected;
};

const TGenerated& Generated(int total) {
  static std::map<int, TGenerated> cache;
  auto it = cache.find(total);
  if (it != cache.end()) return it->second;
  TProjectGenerator generator(total);
  TGenerated generated;
  generated.project = generator.Build();
  // Mirrors copy the font master of their source, so the design itself is counted.
  generated.expected = Inspect(*generated.project);
  if (generated.expected.components != generator.Components()) std::abort();
  TMemoryStream stream;
  generated.project->SaveToStream(stream);
  generated.bytes = stream.TakeBytes();
  return cache.emplace(total, std::move(generated)).first->second;
}

// Loads the bytes once outside the timing and checks that everything came back.
bool LoadsCompletely(benchmark::State& state, const TGenerated& generated) {
  TLumoProjectManager project(nullptr);
  TMemoryStream stream(generated.bytes);
  project.LoadFromStream(stream);
  const TExpected found = Inspect(project);
  const TExpected& want = generated.expected;
  if (found.components == want.components && found.font_mirrors == want.font_mirrors &&
      found.mirrors == want.mirrors) {
    return true;
  }
  state.SkipWithError(("loaded " + std::to_string(found.components) + " components, " +
                       std::to_string(found.font_mirrors) + " font masters and " +
                       std::to_string(found.mirrors) + " mirrors instead of " +
                       std::to_string(want.components) + ", " + std::to_string(want.font_mirrors) +
                       " and " + std::to_string(want.mirrors))
                          .c_str());
  return false;
}

void SetCounters(benchmark::State& state, const TGenerated& generated) {
  const int n = static_cast<int>(state.range(0));
  state.SetComplexityN(n);
  state.counters["per_component"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(generated.bytes.size());
}

void BM_SaveProject(benchmark::State& state) {
  const TGenerated& generated = Generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TMemoryStream stream;
    generated.project->SaveToStream(stream);
    benchmark::DoNotOptimize(stream.Memory());
  }
  SetCounters(state, generated);
}

void BM_LoadProject(benchmark::State& state) {
  const TGenerated& generated = Generated(static_cast<int>(state.range(0)));
  if (!LoadsCompletely(state, generated)) return;
  for (auto _ : state) {
    state.PauseTiming();
    TMemoryStream stream(generated.bytes);
    auto project = std::make_unique<TLumoProjectManager>(nullptr);
    state.ResumeTiming();
    project->LoadFromStream(stream);
    state.PauseTiming();
    project.reset();
    state.ResumeTiming();
  }
  SetCounters(state, generated);
}

void BM_FreeProject(benchmark::State& state) {
  const TGenerated& generated = Generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TMemoryStream stream(generated.bytes);
    auto project = std::make_unique<TLumoProjectManager>(nullptr);
    project->LoadFromStream(stream);
    state.ResumeTiming();
    project.reset();
  }
  SetCounters(state, generated);
}

#define PROJECT_SIZES(bm) \
  BENCHMARK(bm)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity()

PROJECT_SIZES(BM_SaveProject);
PROJECT_SIZES(BM_LoadProject);
PROJECT_SIZES(BM_FreeProject);

}  // namespace

BENCHMARK_MAIN();
