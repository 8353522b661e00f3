// The bridge's suggestion and share-link requests and the background tile
// keys. Main thread.
#include <cmath>
#include <cstdint>

#include "engine/vi/vos/VSaturate.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using _zerva_vi::SaturateCast;

// Keeps the low 32 bits as two's complement, e.g. 4294967301 gives 5.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// |a - b| in 32 bits, wrapping as the rectangle's width did.
int32_t AbsDiff32(int32_t a, int32_t b) {
  // Both the subtraction and the negation are done in unsigned arithmetic so that they wrap
  // instead of overflowing; e.g. a = 10 and b = -5 give 15.
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  const int32_t s = static_cast<int32_t>(d);
  return s < 0 ? static_cast<int32_t>(0u - d) : s;
}

}  // namespace

bool Searcher::suggestionSearch(const std::optional<std::string>& keyword, int searchType,
                                const std::optional<std::string>& currentCity, const ZMRect* mapBound, int mapLevel,
                                const ZMPoint* loc) {
  // The keyword is rejected when it is missing or only spaces, or when the type or level (3 to 20)
  // is out of range.
  if (!keyword || searchType < 0 || mapLevel < 3 || mapLevel > 20) return false;
  const CVString word = ZMSerail::ToCVString(keyword);
  CVString trimmed = word;
  trimmed.TrimLeft();
  trimmed.TrimRight();
  if (trimmed.IsEmpty()) return false;

  CVBundle params;
  // The untrimmed word is sent; trimming only decides whether there is a keyword at all.
  params.SetString(CVString(u"keyword"), word);
  params.SetInt(CVString(u"type"), searchType);
  params.SetString(CVString(u"cityid"), ZMSerail::ToCVString(currentCity));
  if (mapBound) {
    CVBundle bound;
    bound.SetInt(CVString(u"level"), mapLevel);
    bound.SetDouble(CVString(u"ll_x"), static_cast<double>(mapBound->left));
    bound.SetDouble(CVString(u"ll_y"), static_cast<double>(mapBound->bottom));
    bound.SetDouble(CVString(u"ru_x"), static_cast<double>(mapBound->right));
    bound.SetDouble(CVString(u"ru_y"), static_cast<double>(mapBound->top));
    params.SetBundle(CVString(u"mapbound"), bound);
  }
  if (loc) {
    CVString text;
    // The location goes out as "(x,y)" with each part saturated to long long, e.g. "(1295,480)".
    text.Format(u"(%lld,%lld)", SaturateCast<long long>(loc->x), SaturateCast<long long>(loc->y));
    CVBundle extra;
    extra.SetString(CVString(u"loc"), text);
    params.SetBundle(CVString(u"extparams"), extra);
  }
  if (!m_search) return false;
  return m_search->SuggestionSearch(params) != 0;
}

bool Searcher::poiDetailShareUrlSearch(const std::optional<std::string>& uid) {
  if (!m_search) return false;
  // The uid is forwarded without a presence check, unlike the keyword requests.
  return m_search->PoiDetailShareUrlSearch(ZMSerail::ToCVString(uid)) != 0;
}

bool Searcher::poiRGCShareUrlSearch(ZMPoint mercator, const std::optional<std::string>& name,
                                    const std::optional<std::string>& address) {
  if (!m_search) return false;
  return m_search->LocationShareUrlSearch(mercator.x, mercator.y, ZMSerail::ToCVString(name),
                                          ZMSerail::ToCVString(address)) != 0;
}

_zerva_vi::CVArray<CVString, CVString&> Searcher::calculatePOIBkgURLArray(ZMRect bound, int mapLevel) const {
  _zerva_vi::CVArray<CVString, CVString&> keys;
  // The span in single precision, as the tile service counts it; 0 from
  // level 27 on. The exponent is clamped only where float is 0 or infinite.
  const long long exponent = 18LL - mapLevel;
  const int e = static_cast<int>(exponent < -300 ? -300 : exponent > 300 ? 300 : exponent);
  // The tile side is 256 × 2^(18 − level): 256 at level 18 and 1024 at level 16.
  const float span = std::ldexp(1.0f, e) * 256.0f;
  const int32_t t = SaturateCast<int32_t>(span);
  if (t <= 0) return keys;

  const int32_t w = AbsDiff32(Low32(bound.right), Low32(bound.left));
  const int32_t h = AbsDiff32(Low32(bound.bottom), Low32(bound.top));
  // Halving each edge before adding keeps the sum in range; integer halving drops up to one unit
  // per odd edge.
  const double cx = static_cast<double>(bound.right / 2 + bound.left / 2);
  const double cy = static_cast<double>(bound.bottom / 2 + bound.top / 2);
  const int32_t w2 = w / 2;
  const int32_t h2 = h / 2;

  // Lower edges go one tile further out below zero; upper edges are inclusive.
  auto byDivision = [t](double edge) {
    const int32_t v = SaturateCast<int32_t>(edge);
    const int32_t q = v / t;
    // Division truncates toward zero, hence the extra -1 below zero: with t = 256, -300 gives -1
    // and then -2.
    return v < 0 ? _zerva_vi::WrapAdd32(q, -1) : q;
  };
  auto byQuotient = [t](double edge) {
    return edge < 0 ? SaturateCast<int32_t>(edge / t - 1.0) : SaturateCast<int32_t>(edge / t);
  };
  const int32_t x0 = byDivision(cx - w2);
  const int32_t y1 = byDivision(cy + h2);
  const int32_t x1 = byQuotient(cx + w2);
  const int32_t y0 = byQuotient(cy - h2);
  // A bound that covers no whole range of tiles gives no keys.
  if (x0 > x1 || y0 > y1) return keys;
  // A wide bound at a deep level would ask for billions of keys.
  const long long columns = static_cast<long long>(x1) - x0 + 1;
  const long long rows = static_cast<long long>(y1) - y0 + 1;
  // The counts are 64-bit so the product cannot overflow; an oversized request yields no keys
  // rather than a partial list.
  if (columns > kMaxBkgTiles || rows > kMaxBkgTiles || columns * rows > kMaxBkgTiles) return keys;

  // Keys are listed column by column, with every y of x0 before x0 + 1, each as "x_y", e.g.
  // "3_-2".
  for (long long x = x0; x <= x1; ++x) {
    for (long long y = y0; y <= y1; ++y) {
      CVString key;
      key.Format(u"%d_%d", static_cast<int>(x), static_cast<int>(y));
      keys.Add(key);
    }
  }
  return keys;
}
