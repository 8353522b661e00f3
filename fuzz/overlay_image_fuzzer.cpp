// Runs a script of ground-overlay bundles and heat-map tile answers against
// the ground and tile layers: random sizes (negative, huge, mismatched byte
// lengths), alpha, pixels, and add / update / remove / pass / frame
// sequences. Every handed-over buffer must be freed exactly once.
//
// Input: a sequence of 8-byte steps (op, a, b, size w, size h, flags, alpha,
// level); the bytes after the steps' op byte also feed the pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "engine/vi/vos/VMem.h"
#include "tests/support/GLRecorder.h"

using namespace _zerva_framework;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// A side code: small values as they come, then the edges and the absurd.
int Side(uint8_t s) {
  switch (s) {
    case 250: return 4096;
    case 251: return 4097;
    case 252: return INT32_MIN;
    case 253: return 1 << 30;
    case 254: return 65536;
    case 255: return 0;
    default: return static_cast<int>(s) - 2;
  }
}

struct Pixels {
  unsigned char* data = nullptr;
  double bytes = -1;  // the byte length to declare, -1 for none
};

// A buffer for a declared w x h: exactly w x h x 4 when the layer may read
// it (and no mismatched length is declared), else a small one that it must
// refuse and free.
Pixels MakePixels(int w, int h, uint8_t flags, const uint8_t* seed, size_t seedSize) {
  Pixels p;
  if (flags & 1) return p;  // no pixels
  const bool readable = w >= 1 && w <= 4096 && h >= 1 && h <= 4096;
  size_t n = readable ? static_cast<size_t>(w) * static_cast<size_t>(h) * 4 : 16;
  if ((flags & 6) == 2) p.bytes = static_cast<double>(static_cast<int64_t>(w) * h * 4);  // matching
  if ((flags & 6) == 4) {
    p.bytes = static_cast<double>(static_cast<int64_t>(w) * h * 4 + 4);  // mismatched
    n = 16;
  }
  p.data = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(static_cast<unsigned int>(n)));
  for (size_t i = 0; i < n; ++i) p.data[i] = seedSize ? seed[i % seedSize] : static_cast<uint8_t>(i);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  IVInterface* obj = nullptr;
  if (CreateGroundLayer(CVString(kGroundLayerInterface), &obj) != 0) return 0;
  auto* ground = static_cast<CGroundLayer*>(static_cast<CBaseLayer*>(obj));
  if (CreateTileLayer(CVString(kTileLayerInterface), &obj) != 0) {
    ground->Release();
    return 0;
  }
  auto* tile = static_cast<CSDKHeatMapLayer*>(static_cast<CBaseLayer*>(obj));

  // The tile answers the script queues for the next frame's requests.
  struct Answer {
    int ok, w, h;
    Pixels pixels;
  };
  std::vector<Answer> answers;
  size_t nextAnswer = 0;
  TileDataCallback cb = [&](CVBundle& answer, CBaseLayer*, int*, CVBundle&) {
    if (nextAnswer >= answers.size()) return 0;
    Answer& a = answers[nextAnswer++];
    answer.SetHandle(CVString(u"image_data"), reinterpret_cast<unsigned long>(a.pixels.data));
    a.pixels.data = nullptr;
    answer.SetInt(CVString(u"image_width"), a.w);
    answer.SetInt(CVString(u"image_height"), a.h);
    if (a.pixels.bytes >= 0) answer.SetDouble(CVString(u"image_bytes"), a.pixels.bytes);
    return a.ok;
  };
  tile->SetDataCallback(&cb);

  CMapStatus status;
  status.winRound = _zerva_vi::CVRect(0, 0, 320, 256);
  for (size_t at = 0; at + 8 <= size; at += 8) {
    const uint8_t* s = data + at;
    const int w = Side(s[3]), h = Side(s[4]);
    const uint8_t flags = s[5];
    switch (s[0] % 6) {
      case 0:
      case 1: {
        Pixels p = MakePixels(w, h, flags, data + at + 1, size - at - 1);
        CVBundle b;
        b.SetInt(CVString(u"id"), s[1] % 6);
        b.SetInt(CVString(u"imgindex"), s[2] % 6);
        b.SetHandle(CVString(u"imgdata"), reinterpret_cast<unsigned long>(p.data));
        b.SetInt(CVString(u"w"), w);
        b.SetInt(CVString(u"h"), h);
        if (p.bytes >= 0) b.SetDouble(CVString(u"imgbytes"), p.bytes);
        b.SetFloat(CVString(u"alpha"), (static_cast<int>(s[6]) - 64) / 128.0f);
        b.SetInt(CVString(u"level"), s[7] % 24);
        b.SetDouble(CVString(u"x"), (s[1] - 128) * 1000.0);
        b.SetDouble(CVString(u"y"), (s[2] - 128) * 1000.0);
        b.SetDouble(CVString(u"distancex"), s[3] * 10.0);
        b.SetDouble(CVString(u"distancey"), s[4] * 10.0);
        b.SetBool(CVString(u"center"), flags & 8);
        if (s[0] % 6 == 0)
          ground->AddGround(b);
        else
          ground->UpdateGround(b);
        break;
      }
      case 2: {
        CVBundle b;
        b.SetInt(CVString(u"id"), s[1] % 6);
        ground->RemoveGround(b);
        break;
      }
      case 3: {
        Answer a{s[1] & 1, w, h, MakePixels(w, h, flags, data + at + 1, size - at - 1)};
        answers.push_back(a);
        break;
      }
      case 4:
        // A view of a few tiles somewhere on a level of the script.
        status.fLevel = static_cast<float>(s[7] % 22) + s[6] / 256.0f;
        status.fRotation = s[6];
        status.ptCenter = {(s[1] - 128) * 300.0, (s[2] - 128) * 300.0};
        status.mapRound.lb = {static_cast<int>(status.ptCenter.x) - s[3], static_cast<int>(status.ptCenter.y) - s[4]};
        status.mapRound.lt = {status.mapRound.lb.x, static_cast<int>(status.ptCenter.y) + s[4]};
        status.mapRound.rt = {static_cast<int>(status.ptCenter.x) + s[3], status.mapRound.lt.y};
        status.mapRound.rb = {status.mapRound.rt.x, status.mapRound.lb.y};
        for (CBaseLayer* l : {static_cast<CBaseLayer*>(ground), static_cast<CBaseLayer*>(tile)}) {
          l->SetUpdateCode(kUpdateForced);
          l->Update(status);
          l->Draw(status, 0);
        }
        break;
      default:
        if (flags & 1) tile->ClearTextures();
        if (flags & 2) tile->ClearData();
        if (flags & 4) ground->ClearData();
        break;
    }
  }
  // Answers never asked for stay with the script.
  for (Answer& a : answers) _zerva_vi::CVMem::Deallocate(a.pixels.data);
  tile->Release();
  ground->Release();
  return 0;
}
