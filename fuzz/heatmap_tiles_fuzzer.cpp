// Any heat map through the tile service: radius, opacity, a gradient and
// up to 100k nodes (NaN, infinities and extremes included), its data build,
// then tile jobs near the nodes and their bytes. Must always return, free
// every buffer once and leave no job running.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/heatmap/ZMHeatMapService.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  template <class T>
  T next() {
    T v{};
    if (size >= sizeof(T)) {
      std::memcpy(&v, data, sizeof(T));
      data += sizeof(T), size -= sizeof(T);
    }
    return v;
  }
};

// Mostly plain values near Beijing in map units, sometimes the raw double.
double Coordinate(Reader& in, double base) {
  const uint8_t kind = in.next<uint8_t>();
  if (kind < 200) return base + in.next<int16_t>();
  return in.next<double>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SystemLog::SetSink([](const std::string&) {}), true);
  (void)quiet;
  Reader in{data, size};
  auto h = std::make_shared<ZMKHeatMap>();
  h->setMRadius(int(in.next<uint8_t>() % 64) - 4);
  const uint8_t opacityKind = in.next<uint8_t>();
  h->setMOpacity(opacityKind < 128 ? opacityKind / 127.0 : in.next<double>());

  const uint8_t colorCount = in.next<uint8_t>() % 6;
  std::vector<UIColor> colors;
  std::vector<double> starts;
  for (int i = 0; i < colorCount; ++i) {
    colors.emplace_back(in.next<uint8_t>() / 200.0, in.next<uint8_t>() / 200.0, in.next<uint8_t>() / 200.0,
                        in.next<uint8_t>() / 200.0);
    const uint8_t s = in.next<uint8_t>();
    starts.push_back(s < 250 ? s / 249.0 : in.next<double>());
  }
  if (colorCount > 0) {
    h->mGradient()->setMColors(colors);
    h->mGradient()->setMStartPoints(starts);
  }

  // Tiles around Beijing at a few zooms: asked, made, asked again.
  const double baseX = 12958162, baseY = 4825907;
  struct Request {
    int x, y, zoom;
  };
  std::vector<Request> requests;
  for (int i = 0; i < 4; ++i) {
    const int zoom = int(in.next<uint8_t>() % 22);
    const int w = ZMHeatMapService::tileWidthForZoom(zoom);
    const int dx = in.next<int8_t>(), dy = in.next<int8_t>();
    requests.push_back(w ? Request{int(baseX / w) + dx % 3, int(baseY / w) + dy % 3, zoom} : Request{dx, dy, zoom});
  }

  // Nodes: a count, then each from the input; past its end, copies of the first.
  const size_t count = in.next<uint32_t>() % 100001;
  auto nodes = std::make_shared<ZMKHeatMapNodes>();
  nodes->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto n = std::make_shared<ZMKHeatMapNode>();
    if (in.size == 0 && !nodes->empty()) {
      *n = *(*nodes)[i % nodes->size()];
    } else {
      const double x = Coordinate(in, baseX), y = Coordinate(in, baseY);
      n->setPt({y, x});
      const uint8_t weight = in.next<uint8_t>();
      n->setIntensity(weight < 240 ? 1 + weight / 16.0 : in.next<double>());
    }
    nodes->push_back(std::move(n));
  }
  h->setMData(nodes);

  auto service = ZMHeatMapService::create();
  service->setHeatMapDataInfo(h);
  service->initHeatMapData();
  DispatchQueue::global().drain();
  RunLoop::Main().RunPending();

  for (const Request& r : requests) service->getTileWithX(r.x, r.y, r.zoom);
  service->serilQueue().drain();
  RunLoop::Main().RunPending();
  for (const Request& r : requests) {
    if (std::shared_ptr<ZMTile> tile = service->getTileWithX(r.x, r.y, r.zoom)) {
      _zerva_vi::CVBundle answer;
      if (tile->toBundle(&answer))
        _zerva_vi::CVMem::Deallocate(reinterpret_cast<void*>(answer.GetHandle(_zerva_vi::CVString(u"image_data"))));
      service->removeTileWithX(r.x, r.y, r.zoom);
    }
  }
  service->heatMapNeedClean();
  service->clearHeatMapData();
  service.reset();
  RunLoop::Main().RunPending();
  RunLoop::Main().DiscardAll();
  return 0;
}
