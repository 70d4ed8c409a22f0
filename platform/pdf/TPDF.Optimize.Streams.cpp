// Merging of identical streams.
#include "TPDF.Optimize.h"

#include <qpdf/Buffer.hh>

#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

namespace dynapdf {

namespace {

std::string RawData(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// The stream's dictionary as text, without its length, which the writer sets.
std::string DictionaryKey(QPDFObjectHandle stream) {
  QPDFObjectHandle dict = stream.getDict().shallowCopy();
  dict.removeKey("/Length");
  return dict.unparse();
}

// Points every reference inside Obj (not into other indirect objects) that
// names a merged stream at the stream kept in its place.
void Redirect(QPDFObjectHandle obj, const std::map<QPDFObjGen, QPDFObjectHandle>& merged) {
  if (obj.isStream()) {
    Redirect(obj.getDict(), merged);
  } else if (obj.isDictionary()) {
    for (const std::string& key : obj.getKeys()) {
      QPDFObjectHandle value = obj.getKey(key);
      if (value.isIndirect()) {
        auto it = merged.find(value.getObjGen());
        if (it != merged.end()) obj.replaceKey(key, it->second);
      } else {
        Redirect(value, merged);
      }
    }
  } else if (obj.isArray()) {
    const int n = obj.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      QPDFObjectHandle item = obj.getArrayItem(i);
      if (item.isIndirect()) {
        auto it = merged.find(item.getObjGen());
        if (it != merged.end()) obj.setArrayItem(i, it->second);
      } else {
        Redirect(item, merged);
      }
    }
  }
}

}  // namespace

size_t MergeIdenticalStreams(QPDF& Doc) {
  // Candidates share dictionary and data length; only their data is compared.
  std::map<std::pair<std::string, size_t>, std::vector<QPDFObjectHandle>> groups;
  const std::vector<QPDFObjectHandle> objects = Doc.getAllObjects();
  for (QPDFObjectHandle obj : objects) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle type = obj.getDict().getKey("/Type");
    if (type.isNameAndEquals("/XRef") || type.isNameAndEquals("/ObjStm")) continue;
    QPDFObjectHandle length = obj.getDict().getKey("/Length");
    const size_t size = length.isInteger() && !obj.isDataModified() && length.getIntValue() >= 0
                            ? static_cast<size_t>(length.getIntValue())
                            : RawData(obj).size();
    groups[{DictionaryKey(obj), size}].push_back(obj);
  }

  std::map<QPDFObjGen, QPDFObjectHandle> merged;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // Keepers by data hash; equal hashes are confirmed byte by byte.
    std::unordered_multimap<size_t, QPDFObjectHandle> keepers;
    for (QPDFObjectHandle stream : members) {
      const std::string data = RawData(stream);
      const size_t hash = std::hash<std::string_view>()(data);
      bool found = false;
      auto [from, to] = keepers.equal_range(hash);
      for (auto it = from; it != to && !found; ++it)
        if (RawData(it->second) == data) {
          merged.emplace(stream.getObjGen(), it->second);
          found = true;
        }
      if (!found) keepers.emplace(hash, stream);
    }
  }
  if (merged.empty()) return 0;
  Redirect(Doc.getTrailer(), merged);
  for (QPDFObjectHandle obj : objects) Redirect(obj, merged);
  return merged.size();
}

}  // namespace dynapdf
