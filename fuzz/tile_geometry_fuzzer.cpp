// Builds every kind of tile draw object from style records, arcs, rings and
// images taken from the input, and checks what the draw passes rely on: item
// ranges inside their arrays, indices below their vertex counts, finite road
// vertices, vertex arrays below 65535 entries, and every texture reference
// given back when the object goes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using _zerva_vi::_VPointS3;

namespace {

// Hands out the fuzz bytes in order; once they run out it keeps giving a fixed pseudo-random
// sequence, so every draw is defined whatever the input length.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() {
    if (pos_ < size_) return data_[pos_++];
    // The state is reset to 1 for each Input, so the tail sequence is the same on every run; the
    // returned byte comes from bits 16..23 of the state.
    seed_ = seed_ * 1103515245u + 12345u;  // past the end: a fixed sequence
    return uint8_t(seed_ >> 16);
  }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
  uint32_t Dword() { return uint32_t(Word()) | (uint32_t(Word()) << 16); }
  // The 32 bits are reinterpreted as they are, so NaN, infinities and denormals can all come out.
  float Float() {
    const uint32_t bits = Dword();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // True once the real bytes are used up, although Byte still answers.
  bool Ended() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t seed_ = 1;
};

// Index 0 gives an empty name and index 3 a name that AddStyles never registers as an image.
const char16_t* TextureName(uint8_t b) {
  static const char16_t* const kNames[] = {u"", u"road.png", u"arrow.png", u"missing.png"};
  return kNames[b % 4];
}

// Registers both images with sizes taken from the input, then adds 0..11 style records under ids
// 0..3.
void AddStyles(Input& in, TableStyle& style) {
  style.Image(u"road.png", in.Word(), in.Word());
  style.Image(u"arrow.png", in.Byte(), in.Byte());
  const int records = in.Byte() % 12;
  for (int r = 0; r < records; ++r) {
    const uint32_t id = in.Byte() % 4;
    switch (in.Byte() % 4) {
      case 0: {
        auto* s = _zerva_vi::VNew<tagLineStyleItem>();
        s->type = kStyleLine;
        s->color = in.Dword();
        s->secondColor = in.Dword();
        s->byteA = in.Byte();
        s->width = in.Byte();
        s->secondWidth = in.Byte();
        // byteB and byteC are kept to 0 or 1.
        s->byteB = in.Byte() % 2;
        s->byteC = in.Byte() % 2;
        s->textureName = TextureName(in.Byte());
        style.Put(id, s);
        break;
      }
      case 1: {
        auto* s = _zerva_vi::VNew<tagImageStyleItem>();
        s->type = kStyleImage;
        s->name = TextureName(in.Byte());
        s->value = in.Dword();
        style.Put(id, s);
        break;
      }
      case 2: {
        auto* s = _zerva_vi::VNew<tagRegionStyleItem>();
        s->type = kStyleRegion;
        s->color = in.Dword();
        style.Put(id, s);
        break;
      }
      default: {
        auto* s = _zerva_vi::VNew<tagBuildingStyleItem>();
        s->type = kStyleBuilding;
        s->minHeight = in.Word() % 64;
        // Three times in four the factor is a byte over 64 (128 gives 2.0, at most about 3.98);
        // otherwise it is a raw float that may be NaN.
        s->heightFactor = in.Byte() % 4 ? float(in.Byte()) / 64 : in.Float();
        s->wallColor = in.Dword();
        s->roofColor = in.Dword();
        s->outlineColor = in.Dword();
        style.Put(id, s);
        break;
      }
    }
  }
}

// 0..5000 points: anywhere in the 16-bit range, repeated, or going back.
void FillPoints(Input& in, ZVDBPointList& list, int maxPoints, bool region) {
  // n runs from 0 to maxPoints; with zero points or a failed allocation the list stays empty.
  const int n = int(in.Word() % (maxPoints + 1));
  if (n == 0 || !list.Allocate(unsigned(n), 6)) return;
  auto* p = reinterpret_cast<_VPointS3*>(list.points);
  // One mode is drawn per list and shapes every point after the first.
  const uint8_t mode = in.Byte();
  const short z = short(in.Word() % 100);
  for (int i = 0; i < n; ++i) {
    if (mode % 4 == 0 || i == 0) {
      p[i] = {short(in.Word()), short(in.Word()), z};
    } else if (mode % 4 == 1) {
      p[i] = p[i - 1];  // repeated
      // About one point in three moves its x by -128..127.
      if (in.Byte() % 3 == 0) p[i].x = short(p[i].x + in.Byte() - 128);
    } else if (mode % 4 == 2) {
      // Copying the point two places back makes the line run back and forth.
      p[i] = p[i >= 2 ? i - 2 : 0];  // back and forth
      p[i].y = short(p[i].y + in.Byte() % 5);
    } else {
      p[i] = {short(in.Word() % 1025), short(in.Word() % 1025), z};  // inside the tile
    }
  }
  // Region rings are closed: the last point equals the first.
  if (region && n >= 2) p[n - 1] = p[0];
}

// Keeps the objects alive while layers hold raw pointers to them; each Owned is declared before
// its layer, so the layers go first at the end.
template <class T>
struct Owned {
  std::vector<std::unique_ptr<T>> objs;
  T* Make() {
    objs.emplace_back(new T());
    return objs.back().get();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  TableStyle style;
  AddStyles(in, style);
  TestOwner owner(&style);

  // The level is 1..22.
  const int level = 1 + in.Byte() % 22;
  CZVDBID id;
  // byte % 40 is 0..39, so the coordinate level runs from -8 to 31.
  id.m_nCoordLevel = int8_t(in.Byte() % 40 - 8);
  id.m_nDataType = 1;
  // Picks the VBO road builders instead of the plain ones.
  const bool strip = in.Byte() % 2;

  Owned<CZVDBGeoBArc> arcs;
  Owned<CZVDBGeoBArc3D> arcs3;
  Owned<CZVDBGeoBRegion2D> regions;
  Owned<CZVDBGeoBRegion3D> buildings;
  Owned<CZVDBGeoImage> images;
  CZVDBGeoLayer arcLayer, arc3Layer, regionLayer, buildingLayer, imageLayer;
  const int objects = in.Byte() % 16;
  // Stops early once the real input is used up, even below the drawn count.
  for (int o = 0; o < objects && !in.Ended(); ++o) {
    const uint32_t styleId = in.Byte() % 4;
    switch (in.Byte() % 6) {
      case 0: {
        CZVDBGeoBArc* a = arcs.Make();
        FillPoints(in, a->m_list, 5000, false);
        arcLayer.AddObject(kGeoArc, styleId, a);
        break;
      }
      case 1: {
        CZVDBGeoBArc3D* a = arcs3.Make();
        FillPoints(in, a->m_list, 5000, false);
        arc3Layer.AddObject(kGeoArc3D, styleId, a);
        break;
      }
      case 2: {
        CZVDBGeoBRegion2D* r = regions.Make();
        FillPoints(in, r->m_list, 300, true);
        regionLayer.AddObject(kGeoRegion, styleId, r);
        break;
      }
      case 3: {
        CZVDBGeoBRegion3D* r = buildings.Make();
        FillPoints(in, r->m_list, 300, true);
        buildingLayer.AddObject(kGeoRegion3D, styleId, r);
        break;
      }
      case 4: {  // sizes up to 2^16 per side over at most 64 KB of pixels
        CZVDBGeoImage* image = images.Make();
        // A width of 65536 is reachable through the extra 1; the buffer size below is drawn apart
        // from w, h and bpp, so it can be smaller than they imply.
        const uint32_t w = in.Word() + (in.Byte() % 2 ? 1u : 0u), h = in.Word();
        // Two times in three bpp is 32, otherwise any byte value.
        const uint32_t bpp = in.Byte() % 3 ? 32 : in.Byte();
        const uint32_t bytes = 1 + in.Word();
        auto* pixels = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(bytes));
        // When allocation fails the image is still added to the layer, without pixels.
        if (pixels) {
          std::memset(pixels, 0x3C, bytes);
          image->SetImage(pixels, bytes, w, h, bpp);
        }
        imageLayer.AddObject(kGeoImage, styleId, image);
        break;
      }
      // Adds an arc, then clears the last entry of the layer's last set, so builders meet a null
      // object; the arc itself stays owned by arcs.
      default: {  // a null entry in a set
        CZVDBGeoBArc* a = arcs.Make();
        arcLayer.AddObject(kGeoArc, styleId, a);
        CZVDBGeoObjSet* set = arcLayer.GetSets()[arcLayer.GetSets().GetSize() - 1];
        set->GetData()[set->GetData().GetSize() - 1] = nullptr;
        break;
      }
    }
  }

  struct Build {
    int type;
    CZVDBGeoLayer* layer;
  };
  // Each layer is built as a draw object of its own type code.
  for (const Build& b : {Build{4, &arcLayer}, Build{12, &arc3Layer}, Build{7, &regionLayer},
                         Build{8, &buildingLayer}, Build{9, &imageLayer}}) {
    GridDrawObj obj;
    obj.m_type = b.type;
    obj.m_owner = &owner;
    switch (b.type) {
      case 4:
        obj.BuildLines(b.layer, level, 0);
        strip ? obj.BuildRoadsVBO(id, b.layer, level, 0) : obj.BuildRoads(id, b.layer, level, 0);
        break;
      case 12:
        obj.BuildLines3D(b.layer, level, 0);
        strip ? obj.BuildRoads3DVBO(id, b.layer, level, 0) : obj.BuildRoads3D(id, b.layer, level, 0);
        break;
      case 7: obj.BuildRegions(b.layer, level, 0); break;
      // Buildings are built at levels 18..20 only.
      case 8: obj.BuildBuildings(b.layer, 18 + level % 3, 0); break;
      default: obj.BuildImages(id, b.layer); break;
    }
    // An empty string means every invariant holds; otherwise the message is printed with the type
    // before trapping.
    const std::string broken = CheckInvariants(obj, strip);
    if (!broken.empty()) {
      std::fprintf(stderr, "type %d: %s\n", b.type, broken.c_str());
      __builtin_trap();
    }
    for (int i = 0; i < obj.m_images.GetSize(); ++i) {
      const tagGridImage* image = obj.m_images[i];
      // The area is multiplied in 64 bits, so 65536 by 65536 cannot overflow before it is compared
      // with 4096 by 4096.
      if (image->pixels && image->texWidth * uint64_t(image->texHeight) > 4096ull * 4096) __builtin_trap();
    }
    obj.Clear();
    // After Clear the owner must hold no texture references, so every one taken during the build
    // has been given back.
    if (owner.TotalRefs() != 0) __builtin_trap();
  }
  return 0;
}
