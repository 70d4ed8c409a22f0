// JPEG 2000 images of the PDF/A-1b conversion: whatever a viewer shows converts
// to plain samples that look the same. The fixtures are codestreams written with
// OpenJPEG, wrapped in JP2 files built here box by box, so that the files have
// what capture software writes and other encoders do not (boxes ahead of the
// image header, subsampled YCC, an own ICC profile, an opacity channel).
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>

using namespace FolivantProcessor;
using fvtest::TTempDir;
using QOH = QPDFObjectHandle;

namespace {

// Every fixture image, codestream and reference page uses this size. Codestream derives each
// plane's dimensions from it and Jp2File writes it into the image header, so the two always agree.
constexpr int Width = 160, Height = 120;

// ---- a JPEG 2000 codestream (OpenJPEG, lossless)

struct TPlane {
  // Dx and Dy are the plane's subsampling steps: with 2 and 2 on 160 x 120 the plane holds 80 x 60
  // samples. Prec is the sample precision in bits, and Sample must stay within it (12 bits allows
  // up to 4095).
  int Dx = 1, Dy = 1, Prec = 8;
  // Sample is called at the plane index times the step, so a subsampled plane picks every second
  // pixel of the same picture function rather than averaging.
  std::function<int(int X, int Y)> Sample;  // at full-image position
};

// An in-memory target for OpenJPEG's stream callbacks. Bytes grows as needed and At is the current
// position, which skip and seek may move backwards or past the end.
struct TSink {
  std::string Bytes;
  size_t At = 0;
};

// Writes Count bytes at At and grows Bytes first when the write would pass its end. After a seek
// back, a write therefore overwrites earlier bytes instead of appending. It always reports the
// whole count as written.
OPJ_SIZE_T WriteSink(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* S = static_cast<TSink*>(User);
  if (S->Bytes.size() < S->At + Count) S->Bytes.resize(S->At + Count);
  std::memcpy(&S->Bytes[S->At], Buffer, Count);
  S->At += Count;
  return Count;
}
// Moves only the position. A later write past the end grows the buffer, and resize fills the gap
// with zero bytes.
OPJ_OFF_T SkipSink(OPJ_OFF_T Count, void* User) {
  static_cast<TSink*>(User)->At += static_cast<size_t>(Count);
  return Count;
}
// Seeking always succeeds. Any gap it leaves is filled by the resize in the next WriteSink.
OPJ_BOOL SeekSink(OPJ_OFF_T To, void* User) {
  static_cast<TSink*>(User)->At = static_cast<size_t>(To);
  return OPJ_TRUE;
}

// Encodes Planes as a raw J2K codestream with no JP2 boxes and returns its bytes. Mct asks the
// encoder for the multi-component transform, and the cases set it only with three or four planes.
// Throws when any encoding step fails, after the stream, codec and image are freed.
std::string Codestream(const std::vector<TPlane>& Planes, bool Mct) {
  std::vector<opj_image_cmptparm_t> Params(Planes.size());
  for (size_t I = 0; I < Planes.size(); ++I) {
    Params[I] = {};
    Params[I].dx = Planes[I].Dx;
    Params[I].dy = Planes[I].Dy;
    // Ceiling division: a step of 2 on a width of 160 gives 80 columns, and on an odd width the
    // last pixel would still be covered.
    Params[I].w = (Width + Planes[I].Dx - 1) / Planes[I].Dx;
    Params[I].h = (Height + Planes[I].Dy - 1) / Planes[I].Dy;
    Params[I].prec = Planes[I].Prec;
  }
  // The colour space stays unspecified here. The colr box that Jp2File writes, or the PDF's
  // /ColorSpace, tells readers how to read the planes.
  opj_image_t* Image = opj_image_create(static_cast<OPJ_UINT32>(Planes.size()), Params.data(), OPJ_CLRSPC_UNSPECIFIED);
  // The image area is set to the full size so that the subsampled planes map onto it through their
  // steps.
  Image->x1 = Width;
  Image->y1 = Height;
  for (size_t I = 0; I < Planes.size(); ++I) {
    opj_image_comp_t& C = Image->comps[I];
    for (OPJ_UINT32 Y = 0; Y < C.h; ++Y)
      for (OPJ_UINT32 X = 0; X < C.w; ++X) C.data[Y * C.w + X] = Planes[I].Sample(X * C.dx, Y * C.dy);
  }
  opj_cparameters_t P;
  opj_set_default_encoder_parameters(&P);
  // One layer with rate 0 and distortion allocation asks for lossless coding, so decoded samples
  // equal what Sample returned.
  P.tcp_numlayers = 1;
  P.tcp_rates[0] = 0;
  P.cp_disto_alloc = 1;
  P.numresolution = 3;
  P.tcp_mct = Mct ? 1 : 0;
  opj_codec_t* Codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(Codec, &P, Image);
  TSink Sink;
  // The stream is opened for output with a 64 KiB buffer. No free function is passed, because Sink
  // lives on the stack and outlasts the stream.
  opj_stream_t* Stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(Stream, &Sink, nullptr);
  opj_stream_set_write_function(Stream, WriteSink);
  opj_stream_set_skip_function(Stream, SkipSink);
  opj_stream_set_seek_function(Stream, SeekSink);
  // The three steps short-circuit, so a failed start skips encode and end. The cleanup below runs
  // in every case before the error is thrown.
  const bool Ok =
      opj_start_compress(Codec, Image, Stream) && opj_encode(Codec, Stream) && opj_end_compress(Codec, Stream);
  opj_stream_destroy(Stream);
  opj_destroy_codec(Codec);
  opj_image_destroy(Image);
  if (!Ok) throw std::runtime_error("OpenJPEG could not encode the fixture");
  return Sink.Bytes;
}

// ---- a JP2 file around it, box by box

std::string Be(uint32_t V, int Bytes) {
  std::string S;
  // Writes the low Bytes bytes of V, most significant first, as JP2 fields require: Be(160, 4)
  // gives the bytes 00 00 00 A0.
  for (int I = Bytes - 1; I >= 0; --I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
  return S;
}
std::string Box(const char* Type, const std::string& Payload) {
  // A box is its total length (8 header bytes plus the payload) as four big-endian bytes, then the
  // type, then the payload. Type must be exactly four characters.
  return Be(static_cast<uint32_t>(8 + Payload.size()), 4) + Type + Payload;
}

// Options for Jp2File. The boxes in Ahead go after the file type box and before jp2h, which
// reproduces files whose header is not the second box.
struct TJp2 {
  std::string Colour;              // colr payload
  std::vector<std::string> Ahead;  // boxes between the file type and the header
  bool AlphaLast = false;          // a channel definition marking the last channel as opacity
};

// The colr payload starts with a method byte and two zero bytes. EnumeratedColour uses method 1
// followed by a four-byte space number, and IccColour uses method 2 followed by the whole profile.
std::string EnumeratedColour(uint32_t Space) { return std::string("\x01\x00\x00", 3) + Be(Space, 4); }
std::string IccColour(const std::string& Profile) { return std::string("\x02\x00\x00", 3) + Profile; }

// Assembles the signature box, the file type box, the Ahead boxes, the jp2h header superbox and
// the jp2c codestream box, in that order. Channels and Prec must match the codestream, because the
// image header repeats them without reading Code.
std::string Jp2File(const std::string& Code, int Channels, int Prec, const TJp2& F) {
  // The image header stores the height before the width and the bit depth minus one, so a Prec of
  // 8 is written as 7.
  std::string Header = Box("ihdr", Be(Height, 4) + Be(Width, 4) + Be(static_cast<uint32_t>(Channels), 2) +
                                       Be(static_cast<uint32_t>(Prec - 1), 1) + Be(7, 1) + Be(0, 1) + Be(0, 1));
  Header += Box("colr", F.Colour);
  // The channel definition gives every channel an index, a type and an association. Colour
  // channels get type 0 and associate with colours 1, 2 and 3 in order; the last channel gets type
  // 1 and association 0. With four channels the entries are (0,0,1), (1,0,2), (2,0,3) and (3,1,0).
  if (F.AlphaLast) {
    std::string Def = Be(static_cast<uint32_t>(Channels), 2);
    for (int C = 0; C < Channels; ++C)
      Def += Be(static_cast<uint32_t>(C), 2) + Be(C == Channels - 1 ? 1 : 0, 2) +
             Be(C == Channels - 1 ? 0 : static_cast<uint32_t>(C + 1), 2);
    Header += Box("cdef", Def);
  }
  std::string File = Box("jP  ", "\x0D\x0A\x87\x0A") + Box("ftyp", std::string("jp2 ") + Be(0, 4) + "jp2 ");
  for (auto& B : F.Ahead) File += B;
  return File + Box("jp2h", Header) + Box("jp2c", Code);
}

// ---- the picture: an RGB pattern with hue, a dark bar and a soft gradient

int Red(int X, int Y) { return X * 255 / (Width - 1) * (Y < 100 ? 1 : 0); }
// A vertical ramp from 0 at the top row to 255 at the bottom row.
int Green(int, int Y) { return Y * 255 / (Height - 1); }
// A checkerboard of 20-pixel squares alternating between 220 and 40.
int Blue(int X, int Y) { return (X / 20 + Y / 20) % 2 ? 220 : 40; }
// An integer weighted sum whose weights add up to 100, so the result stays within 0..255.
int Grey(int X, int Y) { return (Red(X, Y) * 30 + Green(X, Y) * 59 + Blue(X, Y) * 11) / 100; }

std::vector<TPlane> RgbPlanes() { return {{1, 1, 8, Red}, {1, 1, 8, Green}, {1, 1, 8, Blue}}; }

// An image page from the shared builder whose image becomes Jpx, with the given
// image dictionary entries ("" removes one).
void WriteJpxPage(const std::string& Path, const std::string& Jpx,
                  const std::vector<std::pair<std::string, std::string>>& Entries) {
  // A raw image page is built first so that the builder supplies the page, its resources and /Im0.
  // Only the image's stream data and filter are swapped afterwards.
  const std::string Plain = Path + ".plain.pdf";
  fvtest::TPdfBuilder().ImagePage(fvtest::TRawImage::Pattern(Width, Height, 24), 72).Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  QOH Page = Doc.getAllPages().at(0);
  QOH Image = Page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
  // Only the data, the filter and the decode parameters change. The builder's other image entries
  // stay as written unless Entries changes them.
  Image.replaceStreamData(Jpx, QOH::newName("/JPXDecode"), QOH::newNull());
  for (auto& [Key, Value] : Entries) {
    // An empty value removes the key, which gives the cases where the colour space or depth must
    // come from the JPEG 2000 data. Any other value is parsed as PDF syntax.
    if (Value.empty())
      Image.getDict().removeKey(Key);
    else
      Image.getDict().replaceKey(Key, QOH::parse(Value));
  }
  QPDFWriter W(Doc, Path.c_str());
  // Streams are written uncompressed, so the JPX bytes sit in the file exactly as built, with no
  // added filter.
  W.setCompressStreams(false);
  W.write();
  std::remove(Plain.c_str());
}

// ---- what a reader sees: page 1 in colour, mean absolute difference per sample

std::string RenderRgb(const std::string& Pdf, const std::string& Root) {
  // Renders only page 1, at 36 dpi, into Root.ppm and returns that file's bytes.
  fvtest::RunCommand("pdftoppm -r 36 -singlefile " + fvtest::ShellQuote(Pdf) + " " + fvtest::ShellQuote(Root));
  return fvtest::ReadFileBytes(Root + ".ppm");
}

// Returns the mean absolute difference over every byte after the PPM header, so 0 means identical
// renderings. It returns -1 when the first rendering is empty or the two differ in size.
double ColourDifference(const std::string& A, const std::string& B, const std::string& Dir) {
  const std::string Pa = RenderRgb(A, Dir + "/a"), Pb = RenderRgb(B, Dir + "/b");
  if (Pa.empty() || Pa.size() != Pb.size()) return -1;
  const size_t Start = Pa.find("255\n") + 4;  // after the P6 header
  double Sum = 0;
  for (size_t I = Start; I < Pa.size(); ++I)
    Sum += std::abs(int(static_cast<unsigned char>(Pa[I])) - int(static_cast<unsigned char>(Pb[I])));
  return Sum / static_cast<double>(Pa.size() - Start);
}

QOH FirstImage(QPDF& Doc) {
  QOH Page = Doc.getAllPages().at(0);
  return Page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
}

std::string IccFile(const std::string& Name) {
  return fvtest::ReadFileBytes(PDFA::GetApplicationDir() + "/ICC/" + Name);
}

using TPicture = std::function<std::array<int, 3>(int X, int Y)>;

// The reference picture for the opaque cases: the three plane functions evaluated at the same
// pixel.
std::array<int, 3> Colour(int X, int Y) { return {Red(X, Y), Green(X, Y), Blue(X, Y)}; }

// The page as it should look: the same picture as plain RGB samples.
void WriteReferencePage(const std::string& Path, const TPicture& Picture) {
  // Three bytes per pixel in R, G, B order, filled row by row at 24 bits per pixel.
  fvtest::TRawImage Image{Width, Height, 24, std::string()};
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      for (int V : Picture(X, Y)) Image.Pixels += static_cast<char>(V);
  fvtest::TPdfBuilder().ImagePage(Image, 72).Write(Path);
}

// The left half is fully opaque and the right half is at 60 of 255, so blending over white
// lightens the right half strongly.
int Opacity(int X, int) { return X < Width / 2 ? 255 : 60; }

std::array<int, 3> OverWhite(int X, int Y) {
  const int A = Opacity(X, Y);
  std::array<int, 3> C = Colour(X, Y);
  // Blends over white with rounding. A sample of 40 at opacity 60 gives (60*40 + 195*255 + 127) /
  // 255 = 52252 / 255 = 204.
  for (int& V : C) V = (A * V + (255 - A) * 255 + 127) / 255;
  return C;
}

// One conversion case. Jpx builds the image data, Entries adjusts the image dictionary through
// WriteJpxPage, and Picture is how the converted page must look, which defaults to the plain
// colour pattern.
struct TJpxCase {
  const char* Name;
  std::function<std::string()> Jpx;
  std::vector<std::pair<std::string, std::string>> Entries;
  const char* ColourSpace;  // the family of the converted image: first element or name
  TPicture Picture = Colour;
};

}  // namespace

// Every JPEG 2000 form converts, and the converted page shows the picture that
// was encoded (poppler itself shows neither subsampled YCC nor opacity in the data).
TEST(PdfAJpx, ImagesConvertToThePictureTheyHold) {
  // Boxes that sit ahead of the header: an XML box, and a UUID box with sixteen filler bytes as
  // its identifier.
  const std::string Xml = Box("xml ", "<?xml version=\"1.0\"?><capture device=\"scanner\"/>");
  const std::string Uuid = Box("uuid", std::string(16, '\x11') + "vendor data");
  const TJpxCase Cases[] = {
      {"boxes ahead of the header, no colour space in the PDF",
       [&] {
         // With /ColorSpace and /BitsPerComponent removed, the converter has to take both from the
         // JP2 header and the colr box.
         return Jp2File(Codestream(RgbPlanes(), true), 3, 8, {EnumeratedColour(16), {Xml, Uuid}});
       },
       {{"/ColorSpace", ""}, {"/BitsPerComponent", ""}},
       "/DeviceRGB"},
      {"bare codestream, grey with 12 bits, colour space in the PDF",
       [] {
         // A bare codestream has no colr box, so the colour space comes only from the PDF. The
         // samples are Grey times 16 (at most 4080), and the expected picture is Grey itself at 8
         // bits.
         return Codestream({{1, 1, 12, [](int X, int Y) { return Grey(X, Y) * 16; }}}, false);
       },
       {{"/ColorSpace", "/DeviceGray"}},
       "/DeviceGray",
       [](int X, int Y) {
         return std::array<int, 3>{Grey(X, Y), Grey(X, Y), Grey(X, Y)};
       }},
      {"YCC with subsampled chroma",
       [] {
         // Luma is at full resolution and both chroma planes at half resolution in each direction.
         // The chroma values are centred at 128 and clamped to 8 bits.
         auto Y = [](int X, int Yp) { return Grey(X, Yp); };
         auto Cb = [](int X, int Y) {
           return std::clamp(128 + int(std::lround(-0.168736 * Red(X, Y) - 0.331264 * Green(X, Y) + 0.5 * Blue(X, Y))),
                             0, 255);
         };
         auto Cr = [](int X, int Y) {
           return std::clamp(128 + int(std::lround(0.5 * Red(X, Y) - 0.418688 * Green(X, Y) - 0.081312 * Blue(X, Y))),
                             0, 255);
         };
         // Mct is off because the planes already hold YCC values.
         return Jp2File(Codestream({{1, 1, 8, Y}, {2, 2, 8, Cb}, {2, 2, 8, Cr}}, false), 3, 8,
                        {EnumeratedColour(18), {}});
       },
       {{"/ColorSpace", ""}},
       "/DeviceRGB"},
      {"the file's own ICC profile",
       [] {
         // The colr box carries the sRGB profile bytes, and the converted image must keep an
         // /ICCBased space.
         return Jp2File(Codestream(RgbPlanes(), true), 3, 8, {IccColour(IccFile("sRGB.icc")), {}});
       },
       {{"/ColorSpace", ""}},
       "/ICCBased"},
      {"the PDF's colour space wins over the file's",
       [] {
         // The colr box names a different enumerated space from the PDF's /DeviceRGB, and the
         // result must stay /DeviceRGB.
         return Jp2File(Codestream(RgbPlanes(), true), 3, 8, {EnumeratedColour(17), {}});
       },
       {{"/ColorSpace", "/DeviceRGB"}},
       "/DeviceRGB"},
      {"opacity in the data, composited over white",
       [] {
         // A fourth plane carries Opacity, and cdef marks it as the opacity channel. /SMaskInData
         // 1 tells a reader to use it, and the expected page is the colour blended over white.
         auto Planes = RgbPlanes();
         Planes.push_back({1, 1, 8, Opacity});
         return Jp2File(Codestream(Planes, true), 4, 8, {EnumeratedColour(16), {}, true});
       },
       {{"/ColorSpace", ""}, {"/SMaskInData", "1"}},
       "/DeviceRGB",
       OverWhite},
      {"colour premultiplied by the opacity in the data",
       [] {
         // The colour planes are stored already multiplied by opacity, with integer truncation, as
         // /SMaskInData 2 declares. The expected page is the same OverWhite picture as in the
         // previous case.
         std::vector<TPlane> Planes;
         for (auto& P : RgbPlanes())
           Planes.push_back({1, 1, 8, [F = P.Sample](int X, int Y) { return F(X, Y) * Opacity(X, Y) / 255; }});
         Planes.push_back({1, 1, 8, Opacity});
         return Jp2File(Codestream(Planes, true), 4, 8, {EnumeratedColour(16), {}, true});
       },
       {{"/ColorSpace", ""}, {"/SMaskInData", "2"}},
       "/DeviceRGB",
       OverWhite},
  };
  // Each case gets its own directory. The converted image must lose /SMaskInData, have 8 bits per
  // component and the expected colour space family, pass the PDF/A-1 checks, and render within a
  // mean difference of 2 of the reference page.
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    WriteJpxPage(Dir / "in.pdf", C.Jpx(), C.Entries);
    ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
    const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
    EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
    QPDF Out;
    Out.processFile((Dir / "out.pdf").c_str());
    QOH Image = FirstImage(Out);
    EXPECT_FALSE(Image.getDict().hasKey("/SMaskInData"));
    EXPECT_EQ(8, Image.getDict().getKey("/BitsPerComponent").getIntValueAsInt());
    QOH CS = Image.getDict().getKey("/ColorSpace");
    // An /ICCBased space is an array whose first element is the family name, while device spaces
    // are bare names.
    EXPECT_EQ(C.ColourSpace, CS.isArray() ? CS.getArrayItem(0).getName() : CS.getName());
    WriteReferencePage(Dir / "expected.pdf", C.Picture);
    const double Difference = ColourDifference(Dir / "expected.pdf", Dir / "out.pdf", Dir.Path());
    // A result of -1 means a rendering was empty or the sizes differed, and this check catches it
    // apart from the closeness limit.
    EXPECT_GE(Difference, 0);
    EXPECT_LT(Difference, 2.0);
  }
}

// What cannot be decoded fails the conversion with a message that says so; no
// file claims to conform while it keeps the image.
TEST(PdfAJpx, UndecodableImageFailsTheConversion) {
  TTempDir Dir;
  // A valid file is built first and then cut right after the jp2c type, so the box's length field
  // still gives the full size while no codestream bytes follow.
  std::string Damaged = Jp2File(Codestream(RgbPlanes(), true), 3, 8, {EnumeratedColour(16), {}});
  Damaged.resize(Damaged.find("jp2c") + 4);  // the codestream box is empty
  WriteJpxPage(Dir / "in.pdf", Damaged, {});
  std::string Message;
  try {
    PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList());
  } catch (const rtl::Exception& E) {
    Message = E.Message();
  }
  // The message must start with this text, not merely contain it. If the conversion returned
  // without throwing, Message stays empty, find gives npos and the check fails.
  EXPECT_EQ(0u, Message.find("PDF JPEG 2000 image cannot be decoded")) << Message;
  // No output file may be left behind after the failure.
  EXPECT_FALSE(rtl::FileExists(Dir / "out.pdf"));
}
