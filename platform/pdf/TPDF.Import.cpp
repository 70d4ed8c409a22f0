// Import of pages (and, into an empty document, of the document's parts) from
// another PDF file.
//
// Flag words: the processor passes 0x8FFFFFFE or 0x9FFFFFFE with 0x14, 0x16, 0x4
// or 0x6. The stand-in stores them and imports the same way under all of them:
// - every page with its contents, resources, annotations and links; the form
//   fields of its widgets join the document's form;
// - into an empty document (no pages yet) also what a rewrite must keep: the
//   document information entries the document does not have yet, and every
//   catalog entry it does not have yet - XMP metadata, outlines, named
//   destinations, page labels, the form, viewer preferences, page mode and
//   layout, the open action, structure tree, optional content, language and
//   output intents (only the catalog's permissions are left behind).
// Encrypted files are imported decrypted; the document is written unencrypted.
#include "TPDF.Guard.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include "SysUtils.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

namespace dynapdf {

namespace {

using QOH = QPDFObjectHandle;

// Closed import files beyond this many give up their open file descriptor.
constexpr size_t MaxOpenSources = 16;

// Copies a foreign object into Doc: indirect objects through qpdf's copier (which
// maps every page already copied to its copy), direct containers member by member.
// The page tree's inner nodes are never copied: a reference to one becomes null.
// qpdf's copier would hand back an empty handle for such a node itself, and the
// document would fail (or crash) later where it meets that handle.
QOH CopyForeign(QPDF& Doc, QOH Obj) {
  if (Obj.isIndirect()) {
    if (Obj.isPagesObject()) return QOH::newNull();
    QOH Copy = Doc.copyForeignObject(Obj);
    return Copy.isInitialized() ? Copy : QOH::newNull();
  }
  if (Obj.isDictionary()) {
    QOH Copy = QOH::newDictionary();
    for (auto& Key : Obj.getKeys()) Copy.replaceKey(Key, CopyForeign(Doc, Obj.getKey(Key)));
    return Copy;
  }
  if (Obj.isArray()) {
    QOH Copy = QOH::newArray();
    for (auto& Item : Obj.aitems()) Copy.appendItem(CopyForeign(Doc, Item));
    return Copy;
  }
  return Obj.shallowCopy();
}

// What a page holds that may point at other pages: its annotations (links,
// GoTo actions, /P) and article beads. qpdf's copier turns a reference to a page
// not copied yet into null, so these wait in the source until every page of
// the import has its copy, and then follow; the source gets them back.
class TPageLinksDeferred {
public:
  explicit TPageLinksDeferred(const std::vector<QOH>& SrcPages) {
    for (size_t I = 0; I < SrcPages.size(); ++I)
      for (const char* Key : {"/Annots", "/B"}) {
        QOH Page = SrcPages[I];
        if (!Page.hasKey(Key)) continue;
        FHeld.push_back({I, Page, Key, Page.getKey(Key)});
        Page.removeKey(Key);
      }
  }
  ~TPageLinksDeferred() {
    for (auto& Held : FHeld) Held.SrcPage.replaceKey(Held.Key, Held.Value);
  }
  TPageLinksDeferred(const TPageLinksDeferred&) = delete;
  TPageLinksDeferred& operator=(const TPageLinksDeferred&) = delete;

  // Gives each page copy what its source page held.
  void CopyInto(QPDF& Doc, const std::vector<QOH>& Pages) {
    for (auto& Held : FHeld) {
      QOH Page = Pages[Held.Index];
      Page.replaceKey(Held.Key, CopyForeign(Doc, Held.Value));
    }
  }

private:
  struct THeld {
    size_t Index;
    QOH SrcPage;
    std::string Key;
    QOH Value;
  };
  std::vector<THeld> FHeld;
};

// Takes over the document-level parts of Src that Doc lacks. A part too damaged
// to copy is left behind with a warning; the pages are what counts.
void ImportDocumentParts(TPDFState& S, QPDF& Doc, QPDF& Src) {
  static const std::set<std::string> LeftBehind = {"/Type", "/Pages", "/Perms", "/Version"};
  QOH SrcRoot = Src.getRoot(), Root = Doc.getRoot();
  for (auto& Key : SrcRoot.getKeys()) {
    if (LeftBehind.count(Key) || Root.hasKey(Key)) continue;
    try {
      Root.replaceKey(Key, CopyForeign(Doc, SrcRoot.getKey(Key)));
    } catch (const std::exception& E) {
      S.ReportError(0, "ImportPDFFile: " + Key + " left behind: " + E.what(), ErrTypeWarning);
    }
  }

  QOH SrcInfo = Src.getTrailer().getKey("/Info");
  if (!SrcInfo.isDictionary()) return;
  QOH Info = Doc.getTrailer().getKey("/Info");
  if (!Info.isDictionary()) {
    Info = Doc.makeIndirectObject(QOH::newDictionary());
    Doc.getTrailer().replaceKey("/Info", Info);
  }
  for (auto& Key : SrcInfo.getKeys())
    if (!Info.hasKey(Key)) Info.replaceKey(Key, CopyForeign(Doc, SrcInfo.getKey(Key)));
}

// A content array keeps its streams only: a reference to an object the file
// lacks reads as null, which readers warn about in every copy.
void KeepContentStreams(QOH Page) {
  QOH Contents = Page.getKey("/Contents");
  if (!Contents.isArray()) return;
  QOH Streams = QOH::newArray();
  for (auto& Item : Contents.aitems())
    if (Item.isStream()) Streams.appendItem(Item);
  if (Streams.getArrayNItems() != Contents.getArrayNItems()) Page.replaceKey("/Contents", Streams);
}

}  // namespace

bool TPDF::SetImportFlags(uint32_t Flags) {
  FState->ImportFlags = Flags;
  return true;
}

bool TPDF::SetImportFlags2(uint32_t Flags) {
  FState->ImportFlags2 = Flags;
  return true;
}

// PwdType is not needed: the password is tried as user and as owner password.
int32_t TPDF::OpenImportFile(const std::string& FileName, int32_t /*PwdType*/, const std::string& Password) {
  auto& S = *FState;
  CloseImportFile();
  return Guarded(S, E_OPEN_FAILED, "OpenImportFile", int32_t(E_OPEN_FAILED), [&]() -> int32_t {
    TImportSource Src;
    Src.FileName = FileName;
    Src.Input = std::make_shared<ClosedFileInputSource>(FileName.c_str());
    Src.Input->stayOpen(true);
    Src.Pdf = std::make_unique<QPDF>();
    Src.Pdf->setSuppressWarnings(true);
    Src.Pdf->setAttemptRecovery(true);
    try {
      Src.Pdf->processInputSource(Src.Input, Password.c_str());
    } catch (const QPDFExc& E) {
      if (E.getErrorCode() != qpdf_e_password) throw;
      S.ReportError(E_WRONG_PASSWORD, "OpenImportFile: the file needs a password: " + FileName);
      return E_WRONG_PASSWORD;
    }
    Src.Pdf->getAllPages();  // a file without a usable page tree fails here, not later
    S.ReportWarnings(*Src.Pdf);
    S.Import = std::move(Src);
    S.ImportUsed = false;
    return 0;
  });
}

bool TPDF::IsWrongPwd(int32_t ErrCode) { return ErrCode == E_WRONG_PASSWORD; }

// Answers the number of pages imported.
int32_t TPDF::ImportPDFFile(int32_t DestPage, double ScaleX, double ScaleY) {
  auto& S = *FState;
  if (!RequireDoc(S, "ImportPDFFile")) return E_NO_DOCUMENT;
  if (!S.Import.Pdf) {
    S.ReportError(E_IMPORT_FAILED, "ImportPDFFile: no import file is open");
    return E_IMPORT_FAILED;
  }
  if (DestPage < 1 || ScaleX != 1.0 || ScaleY != 1.0) {
    S.ReportError(E_INVALID_ARGUMENT,
                  rtl::Format("ImportPDFFile: page %d at scale %.2f x %.2f cannot be imported (unscaled only)",
                              DestPage, ScaleX, ScaleY));
    return E_INVALID_ARGUMENT;
  }
  return Guarded(S, E_IMPORT_FAILED, "ImportPDFFile", int32_t(E_IMPORT_FAILED), [&] {
    QPDF& Doc = *S.Doc;
    QPDF& Src = *S.Import.Pdf;
    // Copies of pages do not reach their parents: give them what they inherit.
    QPDFPageDocumentHelper(Src).pushInheritedAttributesToPage();
    const std::vector<QOH> Before = Doc.getAllPages();
    const bool Empty = Before.empty();
    QOH Ref = size_t(DestPage) <= Before.size() ? Before[DestPage - 1] : QOH();
    std::set<QPDFObjGen> InDoc;
    for (auto& P : Before) InDoc.insert(P.getObjGen());

    QPDFAcroFormDocumentHelper SrcForm(Src), DocForm(Doc);
    const bool MergeFields = !Empty && SrcForm.hasAcroForm();
    const std::vector<QOH> SrcPages = Src.getAllPages();
    S.ImportUsed = S.ImportUsed || !SrcPages.empty();
    std::vector<QOH> Pages;
    {
      TPageLinksDeferred Deferred(SrcPages);
      for (auto& SrcPage : SrcPages) {
        QOH Page = Doc.copyForeignObject(SrcPage);
        if (InDoc.count(Page.getObjGen())) Page = QPDFPageObjectHelper(Page).shallowCopyPage().getObjectHandle();
        InDoc.insert(Page.getObjGen());
        KeepContentStreams(Page);
        if (Ref.isInitialized())
          Doc.addPageAt(Page, true, Ref);
        else
          Doc.addPage(Page, false);
        Pages.push_back(Page);
      }
      Deferred.CopyInto(Doc, Pages);
    }
    if (MergeFields)
      for (size_t I = 0; I < Pages.size(); ++I) DocForm.fixCopiedAnnotations(Pages[I], SrcPages[I], SrcForm);
    if (Empty) ImportDocumentParts(S, Doc, Src);
    S.MinVersion.updateIfGreater(Src.getVersionAsPDFVersion());
    S.ReportWarnings(Src);
    if (S.EditedPage >= DestPage) S.EditedPage += int32_t(SrcPages.size());
    Touch(S);
    return int32_t(SrcPages.size());
  });
}

bool TPDF::CloseImportFile() {
  auto& S = *FState;
  if (!S.Import.Pdf) return false;
  if (S.ImportUsed) {
    S.KeptSources.push_back(std::move(S.Import));
    if (S.KeptSources.size() > MaxOpenSources)
      S.KeptSources[S.KeptSources.size() - 1 - MaxOpenSources].Input->stayOpen(false);
  }
  S.Import = {};
  S.ImportUsed = false;
  return true;
}

}  // namespace dynapdf
