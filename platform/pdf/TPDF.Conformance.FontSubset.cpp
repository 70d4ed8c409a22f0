// Subsets of replacement font programs, cut with HarfBuzz's subsetter: a page of
// text needs a few dozen glyphs, not the thousands a system font holds.
#include "TPDF.Conformance.Fonts.h"

#include <hb-subset.h>

#include <memory>
#include <vector>

namespace dynapdf::conformance {

namespace {

struct THbRelease {
  void operator()(hb_blob_t* P) const { hb_blob_destroy(P); }
  void operator()(hb_face_t* P) const { hb_face_destroy(P); }
  void operator()(hb_subset_input_t* P) const { hb_subset_input_destroy(P); }
  void operator()(hb_subset_plan_t* P) const { hb_subset_plan_destroy(P); }
};
template <typename T>
using THb = std::unique_ptr<T, THbRelease>;

constexpr hb_tag_t TagCmap = HB_TAG('c', 'm', 'a', 'p');
constexpr hb_tag_t TagCff = HB_TAG('C', 'F', 'F', ' ');

std::string BlobBytes(hb_blob_t* Blob) {
  unsigned Length = 0;
  const char* Data = hb_blob_get_data(Blob, &Length);
  return Data ? std::string(Data, Length) : std::string();
}

// Cuts the program down to Glyphs and .notdef. Layout tables go: a PDF positions
// every glyph itself, and closing over substitutions would only add glyphs. The
// cmap goes too; the caller writes the one the font dictionary needs. The face
// returned is a builder face, so tables may still be added to it.
THb<hb_face_t> Subset(const std::string& Bytes, int Index, const std::set<unsigned>& Glyphs,
                      std::map<unsigned, unsigned>& NewGlyph) {
  THb<hb_blob_t> Blob(
      hb_blob_create(Bytes.data(), static_cast<unsigned>(Bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  THb<hb_face_t> Face(hb_face_create(Blob.get(), static_cast<unsigned>(Index)));
  THb<hb_subset_input_t> Input(hb_subset_input_create_or_fail());
  if (!Input) return nullptr;
  hb_set_t* Keep = hb_subset_input_glyph_set(Input.get());
  hb_set_add(Keep, 0);
  for (unsigned G : Glyphs) hb_set_add(Keep, G);
  hb_set_t* Drop = hb_subset_input_set(Input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t Tag : {TagCmap, HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('k', 'e', 'r', 'n'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                       HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'),
                       HB_TAG('D', 'S', 'I', 'G'), HB_TAG('M', 'A', 'T', 'H'), HB_TAG('V', 'D', 'M', 'X')})
    hb_set_add(Drop, Tag);
  hb_subset_input_set_flags(Input.get(), HB_SUBSET_FLAGS_NOTDEF_OUTLINE | HB_SUBSET_FLAGS_GLYPH_NAMES);
  THb<hb_subset_plan_t> Plan(hb_subset_plan_create_or_fail(Face.get(), Input.get()));
  if (!Plan) return nullptr;
  const hb_map_t* Map = hb_subset_plan_old_to_new_glyph_mapping(Plan.get());
  NewGlyph.clear();
  for (unsigned G : Glyphs) {
    const hb_codepoint_t New = hb_map_get(Map, G);
    NewGlyph[G] = New == HB_MAP_VALUE_INVALID ? 0 : New;
  }
  return THb<hb_face_t>(hb_subset_plan_execute_or_fail(Plan.get()));
}

void PutU16(std::string& Out, unsigned V) {
  Out += static_cast<char>((V >> 8) & 0xFF);
  Out += static_cast<char>(V & 0xFF);
}

// A cmap with one subtable, (3,0) in format 4: one segment per character.
std::string SymbolicCmap(const std::map<uint16_t, uint16_t>& CharToGlyph) {
  std::vector<std::pair<uint16_t, uint16_t>> Segments(CharToGlyph.begin(), CharToGlyph.end());
  Segments.emplace_back(0xFFFF, 0);  // the closing segment, mapping 0xFFFF to glyph 0
  const unsigned SegCount = static_cast<unsigned>(Segments.size());
  unsigned SearchRange = 2, EntrySelector = 0;
  while (SearchRange * 2 <= SegCount * 2) {
    SearchRange *= 2;
    ++EntrySelector;
  }
  std::string Sub;
  PutU16(Sub, 4);
  PutU16(Sub, 16 + 8 * SegCount);  // length
  PutU16(Sub, 0);                  // language
  PutU16(Sub, SegCount * 2);
  PutU16(Sub, SearchRange);
  PutU16(Sub, EntrySelector);
  PutU16(Sub, SegCount * 2 - SearchRange);
  for (auto& [Char, Glyph] : Segments) PutU16(Sub, Char);  // end codes
  PutU16(Sub, 0);                                          // reserved
  for (auto& [Char, Glyph] : Segments) PutU16(Sub, Char);  // start codes
  for (auto& [Char, Glyph] : Segments)
    PutU16(Sub, Char == 0xFFFF ? 1 : static_cast<uint16_t>(Glyph - Char));  // deltas, modulo 65536
  for (size_t I = 0; I < Segments.size(); ++I) PutU16(Sub, 0);              // no range offsets
  std::string Cmap;
  PutU16(Cmap, 0);  // version
  PutU16(Cmap, 1);  // one subtable
  PutU16(Cmap, 3);  // Microsoft
  PutU16(Cmap, 0);  // symbol
  PutU16(Cmap, 0);
  PutU16(Cmap, 12);  // offset (32-bit)
  return Cmap + Sub;
}

}  // namespace

bool SubsetSymbolicTrueType(const std::string& Bytes, int Index, const std::map<int, unsigned>& CodeToGlyph,
                            TProgramSubset& Out) {
  std::set<unsigned> Glyphs;
  for (auto& [Code, Glyph] : CodeToGlyph) Glyphs.insert(Glyph);
  THb<hb_face_t> Face = Subset(Bytes, Index, Glyphs, Out.NewGlyph);
  if (!Face) return false;
  // Viewers look a symbolic font's code up either as it is or in the 0xF000 page.
  std::map<uint16_t, uint16_t> CharToGlyph;
  for (auto& [Code, Glyph] : CodeToGlyph) {
    const uint16_t New = static_cast<uint16_t>(Out.NewGlyph[Glyph]);
    if (!New) continue;
    CharToGlyph[static_cast<uint16_t>(Code)] = New;
    CharToGlyph[static_cast<uint16_t>(0xF000 + Code)] = New;
  }
  const std::string Cmap = SymbolicCmap(CharToGlyph);
  THb<hb_blob_t> CmapBlob(
      hb_blob_create(Cmap.data(), static_cast<unsigned>(Cmap.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
  if (!hb_face_builder_add_table(Face.get(), TagCmap, CmapBlob.get())) return false;
  THb<hb_blob_t> Result(hb_face_reference_blob(Face.get()));
  Out.Program = BlobBytes(Result.get());
  return !Out.Program.empty();
}

bool SubsetCff(const std::string& Bytes, int Index, const std::set<unsigned>& Glyphs, TProgramSubset& Out) {
  THb<hb_face_t> Face = Subset(Bytes, Index, Glyphs, Out.NewGlyph);
  if (!Face) return false;
  THb<hb_blob_t> Cff(hb_face_reference_table(Face.get(), TagCff));
  Out.Program = BlobBytes(Cff.get());
  return !Out.Program.empty();
}

std::string SubsetTag(const std::string& Seed) {
  uint64_t Hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char C : Seed) Hash = (Hash ^ C) * 1099511628211ull;
  std::string Tag;
  for (int I = 0; I < 6; ++I, Hash /= 26) Tag += static_cast<char>('A' + Hash % 26);
  return Tag;
}

}  // namespace dynapdf::conformance
