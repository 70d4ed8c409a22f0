// Embedded files and their association with the document.
#include "TPDF.Guard.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include "SysUtils.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

#include <fstream>
#include <iterator>

namespace dynapdf {

namespace {

std::string Deflate(const std::string& Data) {
  Pl_Buffer Out("attachment");
  Pl_Flate Flate("attachment", &Out, Pl_Flate::a_deflate);
  Flate.write(reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
  Flate.finish();
  auto Buf = Out.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Buf->getBuffer()), Buf->getSize());
}

// The name-tree key: the file's name, made unique with " (2)", " (3)", ...
std::string UniqueKey(QPDFEmbeddedFileDocumentHelper& Files, const std::string& Name) {
  std::string Key = Name;
  for (int N = 2; Files.getEmbeddedFile(Key); ++N) Key = Name + " (" + std::to_string(N) + ")";
  return Key;
}

}  // namespace

// The file's bytes go into an embedded-file stream (Flate when Compress, else
// stored as they are, whatever the compression level), its name into the filespec
// dictionary, Description into /Desc; it is listed in the catalog's
// /Names /EmbeddedFiles. Answers a handle for AssociateEmbFile.
int32_t TPDF::AttachFile(const std::string& FilePath, const std::string& Description, bool Compress) {
  auto& S = *FState;
  if (!RequireDoc(S, "AttachFile")) return E_NO_DOCUMENT;
  std::ifstream In(FilePath, std::ios::binary);
  if (!In) {
    S.ReportError(E_OPEN_FAILED, "AttachFile: cannot read " + FilePath + ": " + rtl::SysErrorMessage(errno));
    return E_OPEN_FAILED;
  }
  return Guarded(S, E_OPEN_FAILED, "AttachFile", int32_t(E_OPEN_FAILED), [&] {
    const std::string Data(std::istreambuf_iterator<char>(In), {});
    if (In.bad()) throw std::runtime_error("cannot read " + FilePath);
    QPDF& Doc = *S.Doc;
    auto Ef = QPDFEFStreamObjectHelper::createEFStream(Doc, Data);  // with size and checksum
    QPDFObjectHandle Stream = Ef.getObjectHandle();
    if (Compress)
      Stream.replaceStreamData(Deflate(Data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    else
      Stream.setFilterOnWrite(false);
    const std::string Name = rtl::ExtractFileName(FilePath);
    auto Spec = QPDFFileSpecObjectHelper::createFileSpec(Doc, Name, Ef);
    if (!Description.empty()) Spec.setDescription(Description);
    QPDFEmbeddedFileDocumentHelper Files(Doc);
    Files.replaceEmbeddedFile(UniqueKey(Files, Name), Spec);
    S.Attachments.push_back(Spec.getObjectHandle());
    Touch(S);
    return int32_t(S.Attachments.size() - 1);
  });
}

// Lists the filespec dictionary in the catalog's /AF array and gives it its
// relationship. Only the catalog (DestHandle -1) and Alternative are offered.
bool TPDF::AssociateEmbFile(TAFDestObject DestObject, int32_t DestHandle, TAFRelationship Relationship,
                            int32_t Handle) {
  auto& S = *FState;
  if (!RequireDoc(S, "AssociateEmbFile")) return false;
  if (DestObject != adCatalog || DestHandle != -1 || Relationship != arAlternative || Handle < 0 ||
      size_t(Handle) >= S.Attachments.size()) {
    S.ReportError(E_INVALID_ARGUMENT, rtl::Format("AssociateEmbFile: cannot associate file %d with object %d/%d as %d",
                                                  Handle, int(DestObject), DestHandle, int(Relationship)));
    return false;
  }
  return Guarded(S, E_INVALID_ARGUMENT, "AssociateEmbFile", false, [&] {
    QPDFObjectHandle Spec = S.Attachments[Handle];
    Spec.replaceKey("/AFRelationship", QPDFObjectHandle::newName("/Alternative"));
    QPDFObjectHandle Root = S.Doc->getRoot();
    QPDFObjectHandle AF = Root.getKey("/AF");
    if (!AF.isArray()) {
      AF = QPDFObjectHandle::newArray();
      Root.replaceKey("/AF", AF);
    }
    for (auto& Item : AF.aitems())
      if (Item.isIndirect() && Item.getObjGen() == Spec.getObjGen()) return true;
    AF.appendItem(Spec);
    Touch(S);
    return true;
  });
}

}  // namespace dynapdf
