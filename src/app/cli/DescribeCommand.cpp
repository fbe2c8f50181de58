// `lumo describe PROJECT.lum`: what a report project holds and what data it needs: its
// reports and pages, its data views with their connection names and field components, and
// every component that reads a data view.
#include <ostream>

#include "app/cli/CommandLine.h"
#include "data/LmDataBinding.h"
#include "data/LmDirectDataView.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "project/LmProj.h"

namespace lumo::cli {
namespace {

std::string Out(const std::string& ansi) {
  return AnsiToUtf8(ansi);
}

void DescribeView(const TLumoBaseDataView& view, std::ostream& out) {
  out << "data view " << Out(view.Name());
  if (const auto* direct = dynamic_cast<const TLumoDataView*>(&view)) {
    out << "  connection " << Out(direct->ConnectionName());
  }
  out << "\n";
  for (int i = 0; i < view.ChildCount(); ++i) {
    const auto* field = dynamic_cast<const TLumoDataField*>(view.GetChild(i));
    if (!field) continue;
    out << "  field " << Out(UnbracketName(field->FieldName())) << ": "
        << DataTypeName(field->DataType()) << "  (" << field->ClassName() << " "
        << Out(field->Name()) << ")\n";
  }
}

int RunDescribe(const Arguments& args, std::ostream& out, std::ostream&) {
  const std::string file_name = Utf8ToAnsi(args.Positional()[0]);
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  try {
    TFileStream file(file_name, fmOpenRead);
    if (file.Size() == 0) throw ELumoException("the file is empty");
    project.LoadFromStream(file);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw ELumoException(file_name + ": " + e.Message());
  }
  for (TLumoReport* report : project.ReportItems()) {
    out << "report " << Out(report->Name());
    if (!report->FullName().empty() && report->FullName() != report->Name())
      out << "  \"" << Out(report->FullName()) << "\"";
    out << "\n";
    for (TLumoPage* page : report->OwnPages()) out << "  page " << Out(page->Name()) << "\n";
  }
  for (TLumoPage* page : project.GlobalPages()) out << "global page " << Out(page->Name()) << "\n";
  for (TLumoDataObject* object : project.DataObjects()) {
    if (auto* view = dynamic_cast<TLumoBaseDataView*>(object)) DescribeView(*view, out);
  }
  for (const TLumoViewUse& use : FindViewUses(project)) {
    out << "uses " << Out(QualifiedName(*use.Component)) << ": " << use.Property << "="
        << Out(use.View->Name());
    if (!use.Field.empty()) out << " field " << Out(use.Field);
    out << "\n";
  }
  return kSuccess;
}

const CommandRegistration kDescribe(Command{
    .name = "describe",
    .synopsis = "describe PROJECT.lum",
    .summary = "List the reports, pages and data a report project needs.",
    .description =
        "Lists the reports of PROJECT.lum with their pages, the global pages, every data view\n"
        "with the connection name it reads (what `lumo pdf` must bind with --bind, --csv or a\n"
        "table of the same name), its field components with their types, and every component\n"
        "that reads a data view with the field it reads.",
    .options = {},
    .min_positional = 1,
    .max_positional = 1,
    .run = RunDescribe,
});

}  // namespace
}  // namespace lumo::cli
