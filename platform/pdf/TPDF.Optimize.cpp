// TPDF::Optimize: page phase with progress, then stream merging.
#include "TPDF.Guard.h"
#include "TPDF.Limits.h"
#include "TPDF.Optimize.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <exception>
#include <map>
#include <set>

namespace dynapdf {

namespace {

struct TImagePlan {
  std::map<QPDFObjGen, TImageResolution> Resolution;      // highest effective resolution per image
  std::vector<std::vector<QPDFObjectHandle>> FirstDrawn;  // per page: images no earlier page draws
};

// Where every image is drawn and at which resolution; the content is parsed,
// no image data is read.
TImagePlan PlanImages(const std::vector<QPDFPageObjectHelper>& pages) {
  TImagePlan plan;
  plan.FirstDrawn.resize(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    for (TImageDraw& draw : CollectImageDraws(pages[p])) {
      if (draw.Image.isNull() || draw.Info.Width == 0 || draw.Info.Height == 0) continue;
      // The unit square's sides as placed, in points.
      const double wPt = std::hypot(draw.Ctm.a, draw.Ctm.b), hPt = std::hypot(draw.Ctm.c, draw.Ctm.d);
      if (wPt < 1e-3 || hPt < 1e-3) continue;
      const QPDFObjGen og = draw.Image.getObjGen();
      auto [it, first] = plan.Resolution.try_emplace(og);
      if (first) plan.FirstDrawn[p].push_back(draw.Image);
      it->second.X = std::max(it->second.X, draw.Info.Width * 72.0 / wPt);
      it->second.Y = std::max(it->second.Y, draw.Info.Height * 72.0 / hPt);
    }
  }
  return plan;
}

// Streams an image's own data depends on: a soft mask or mask of another image
// must keep its data as it is.
std::set<QPDFObjGen> MaskImages(const std::vector<QPDFObjectHandle>& objects) {
  std::set<QPDFObjGen> masks;
  for (QPDFObjectHandle obj : objects) {
    if (!obj.isStream()) continue;
    for (const char* key : {"/SMask", "/Mask"}) {
      QPDFObjectHandle mask = obj.getDict().getKey(key);
      if (mask.isStream()) masks.insert(mask.getObjGen());
    }
  }
  return masks;
}

// Memory the shrinking work given to the threads may take at once, by the
// work's own estimate: a few pages' images (three A4 colour scans at 200 dpi).
constexpr size_t ImageBudget = 48u << 20;

// An image to shrink, planned from its dictionary.
struct TPlanned {
  QPDFObjectHandle Image;
  TImageWork Work;
};

}  // namespace

bool TPDF::Optimize(uint32_t /*Flags*/, const TOptimizeParams* Params) {
  TPDFState& state = State();
  if (!RequireDoc(state, "Optimize")) return false;
  if (Params && Params->StructSize != sizeof(TOptimizeParams)) {
    state.ReportError(E_INVALID_ARGUMENT, "Optimize: the optimiser parameters have the wrong size");
    return false;
  }
  QPDF& doc = *state.Doc;
  // The document changes from here on, whatever happens.
  Touch(state);
  const bool done = Guarded(state, E_INVALID_ARGUMENT, "Optimize", false, [&] {
    QPDFPageDocumentHelper pageDoc(doc);
    pageDoc.pushInheritedAttributesToPage();
    const std::vector<QPDFPageObjectHelper> pages = pageDoc.getAllPages();
    const int32_t pageCount = static_cast<int32_t>(pages.size());

    TImagePlan plan;
    std::set<QPDFObjGen> masks;
    std::unique_ptr<TImageStore> store;
    std::unique_ptr<TImagePool> pool;
    // Per page, the images it is the first to draw that the parameters ask to
    // shrink; dictionaries only, the data is read when the work is given.
    std::vector<std::vector<TPlanned>> planned(pages.size());
    if (Params) {
      store = std::make_unique<TImageStore>();
      plan = PlanImages(pages);
      masks = MaskImages(doc.getAllObjects());
      for (size_t p = 0; p < pages.size(); ++p)
        for (QPDFObjectHandle image : plan.FirstDrawn[p]) {
          if (masks.count(image.getObjGen())) continue;
          TPlanned item{image, {}};
          try {
            if (PlanImage(image, plan.Resolution[image.getObjGen()], *Params, item.Work))
              planned[p].push_back(std::move(item));
          } catch (const ELimitExceeded&) {
            throw;
          } catch (const std::exception&) {
          }
        }
      pool = std::make_unique<TImagePool>(OptimizeThreads(), ImageBudget);
    }

    // Work is given ahead, page after page, while the budget allows, and taken
    // back in the same order; page p is reported once its images are replaced.
    size_t givePage = 0, giveIndex = 0;
    std::vector<std::vector<bool>> given(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) given[p].assign(planned[p].size(), false);
    auto giveAhead = [&](size_t upToPage, size_t upToIndex) {
      while (givePage < pages.size()) {
        if (giveIndex >= planned[givePage].size()) {
          ++givePage, giveIndex = 0;
          continue;
        }
        TPlanned& next = planned[givePage][giveIndex];
        const bool needed = givePage < upToPage || (givePage == upToPage && giveIndex <= upToIndex);
        if (!needed && !pool->Fits(next.Work)) return;
        try {
          LoadImageData(next.Image, next.Work);
          given[givePage][giveIndex] = true;
          pool->Give(std::move(next.Work));
        } catch (const std::exception&) {
        }
        ++giveIndex;
      }
    };

    if (state.InitProgress) state.InitProgress(state.ProgressData, 3, pageCount);
    for (int32_t p = 1; p <= pageCount; ++p) {
      // A page or an image that cannot be worked on stays as it is.
      try {
        QPDFPageObjectHelper(pages[p - 1]).removeUnreferencedResources();
      } catch (const std::exception&) {
      }
      for (size_t i = 0; i < planned[p - 1].size(); ++i) {
        giveAhead(static_cast<size_t>(p - 1), i);
        if (!given[p - 1][i]) continue;
        TShrunkImage shrunk;
        if (!pool->Take(shrunk)) continue;
        try {
          ReplaceImage(planned[p - 1][i].Image, shrunk, *store);
        } catch (const std::exception&) {
        }
      }
      if (state.Progress) state.Progress(state.ProgressData, p);
    }
    MergeIdenticalStreams(doc);
    return true;
  });
  Touch(state);
  return done;
}

}  // namespace dynapdf
