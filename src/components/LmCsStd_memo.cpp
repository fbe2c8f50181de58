// The memo component: its memo buffer (plain, format-coded or RTF text with mail merge),
// printing by height with continuation on later pages, and the height bands grow by.
#include "canvas/KwBase.h"
#include "canvas/KwMemo.h"
#include "components/LmCsStd.h"
#include "data/LmData.h"
#include "platform/StrUtils.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

// The value of a mail-merge replacement expression, as plain text: a value holding format
// code bytes must not restyle the memo.
std::string MailMergeValue(const TLumoComponent& component, const std::string& expression) {
  return PlainFieldText(EvaluateFieldExpression(&component, nullptr, expression));
}

bool LooksLikeRtf(const std::string& text) {
  const std::string trimmed = Trim(text);
  return trimmed.size() >= 5 && SameText(std::string_view(trimmed).substr(0, 5), "{\\rtf");
}

}  // namespace

LUMO_DEFINE_CLASS(TLumoMailMergeItem, TPersistent, [](auto& c) {
  c.Prop("SearchToken", &TLumoMailMergeItem::SearchToken, &TLumoMailMergeItem::SetSearchToken);
  c.Prop("ReplaceString", &TLumoMailMergeItem::ReplaceString,
         &TLumoMailMergeItem::SetReplaceString);
  c.Prop("CaseMatters", &TLumoMailMergeItem::CaseMatters, &TLumoMailMergeItem::SetCaseMatters)
      .Default(false);
})
LUMO_DEFINE_CLASS(TLumoMailMergeList, TLumoPersistentList, kNoProperties)
LUMO_DEFINE_CLASS(TLumoMemo, TLumoCustomText, [](auto& c) {
  c.Prop("Text", &TLumoCustomText::GetText, &TLumoCustomText::SetText);
  c.Prop("Font", &TLumoCustomText::Font, &TLumoCustomText::SetFont);
  c.Prop("FontJustify", &TLumoCustomText::GetFontJustify, &TLumoCustomText::SetFontJustify)
      .Default(TPrintJustify::pjLeft);
  c.Prop("FontMirror", &TLumoCustomText::FontMirror, &TLumoCustomText::SetFontMirror);
  c.Prop("Color", &TLumoCustomText::GetForeColor, &TLumoCustomText::SetForeColor).Default(clBlack);
  c.Prop("ExpandParent", &TLumoMemo::ExpandParent, &TLumoMemo::SetExpandParent).Default(true);
  c.Prop("Truncate", &TLumoMemo::Truncate, &TLumoMemo::SetTruncate).Default(false);
  c.Prop("MailMergeItems", &TLumoMemo::MailMergeItems, &TLumoMemo::SetMailMergeItems);
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
})

// ---- Mail merge ------------------------------------------------------------------------------

void TLumoMailMergeItem::Assign(const TPersistent* source) {
  if (auto* item = dynamic_cast<const TLumoMailMergeItem*>(source)) {
    search_token_ = item->search_token_;
    replace_string_ = item->replace_string_;
    case_matters_ = item->case_matters_;
    return;
  }
  TPersistent::Assign(source);
}

TPersistent* TLumoMailMergeList::MakeItem(const std::string&, TComponent*) {
  return new TLumoMailMergeItem();
}

TLumoMailMergeItem* TLumoMailMergeList::Item(int index) const {
  return dynamic_cast<TLumoMailMergeItem*>(Items(index));
}

// ---- Memo ------------------------------------------------------------------------------------

TLumoMemo::TLumoMemo(TComponent* owner)
    : TLumoCustomText(owner), mail_merge_items_(std::make_unique<TLumoMailMergeList>()) {
  SetWidth(3.0);
  SetHeight(2.0);
}

TLumoMemo::~TLumoMemo() = default;

void TLumoMemo::SetMailMergeItems(TLumoMailMergeList* list) {
  if (list == mail_merge_items_.get()) return;
  mail_merge_items_->Clear();
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    const TLumoMailMergeItem* source = list->Item(i);
    if (!source) continue;
    auto* copy = new TLumoMailMergeItem();
    copy->Assign(source);
    mail_merge_items_->Add(copy);
  }
}

void TLumoMemo::SetText(const std::string& text) {
  TLumoCustomText::SetText(text);
}

void TLumoMemo::Changed() {
  TLumoCustomText::Changed();
}

TBaseReport* TLumoMemo::RunningCanvas() const {
  return Project() ? Project()->OutputCanvas() : nullptr;
}

void TLumoMemo::FreeBuffer() {
  buffer_.reset();
  prepared_ = false;
}

void TLumoMemo::PrepareBuffer(TBaseReport* report) {
  if (prepared_ && buffer_) return;
  if (!report) return;  // measured and loaded once a canvas is there
  buffer_ = std::make_unique<TMemoBuf>();
  buffer_->SetBaseReport(report);
  buffer_->SetPrintStart(PageLeft());
  buffer_->SetPrintEnd(PageRight());
  buffer_->SetAlignment(GetFontJustify());
  const std::string& text = GetText();
  if (contains_rtf_ || LooksLikeRtf(text)) {
    buffer_->SetRtfText(text);
  } else {
    buffer_->SetText(text);
  }
  for (int i = 0; i < mail_merge_items_->Count(); ++i) {
    const TLumoMailMergeItem* item = mail_merge_items_->Item(i);
    if (!item || item->SearchToken().empty()) continue;
    buffer_->ReplaceAll(item->SearchToken(), MailMergeValue(*this, item->ReplaceString()),
                        item->CaseMatters());
  }
  prepared_ = true;
}

void TLumoMemo::BeforeReport() {
  prepared_ = false;
  saved_anchor_ = Anchor();
  if (expand_parent_) SetAnchor(static_cast<TLumoAnchor>((3 << 4) | HAnchor()));
  TLumoCustomText::BeforeReport();
}

void TLumoMemo::AfterReport() {
  SetAnchor(saved_anchor_);
  TLumoCustomText::AfterReport();
}

void TLumoMemo::PrepareContent() {
  if (!buffer_ || buffer_->AtEnd()) prepared_ = false;
  PrepareBuffer(RunningCanvas());
}

void TLumoMemo::Print(TBaseReport* report) {
  if (buffer_ && buffer_->BaseReport() != report) prepared_ = false;
  PrepareBuffer(report);
  if (!PrintVisible() || !buffer_) return;
  report->CopyFontFrom(PrintFont());
  report->SetLineTop(PageTop());
  buffer_->SetPrintStart(PageLeft());
  buffer_->SetPrintEnd(PageRight());
  buffer_->PrintHeight(GetHeight(), false);
  if (buffer_->AtEnd() || truncate_) FreeBuffer();
}

bool TLumoMemo::Finished() const {
  return !buffer_ || buffer_->AtEnd();
}

double TLumoMemo::NeededHeight() const {
  if (!buffer_ || !buffer_->BaseReport()) return 0;
  TBaseReport& report = *buffer_->BaseReport();
  report.CopyFontFrom(PrintFont());
  report.ResetLineHeight();
  return expand_parent_ ? buffer_->MemoHeight() : AdjHeight();
}

}  // namespace lumo
