/*
 * Builds and drives one headless map control for render tests. Start registers the engine's
 * components, optionally loads map data into the loopback map service, points the platform
 * settings at it, lays out style files and folders, makes an off-screen GL framebuffer, and only
 * then creates the control, its requested layers and its camera. SetView writes a view into the
 * control's map status. Settle alternates message delivery and frames until Settled sees the grid
 * layer and traffic complete, and ReadFrame presents the colour renderbuffer and reads it back.
 * The destructor tears down in reverse: control, GL objects, dispatch, server, HTTP service,
 * pending messages, settings.
 */
#include "tests/support/RenderHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/gl/EAGL.h"
#include "platform/gl/GLDispatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrafficView.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"

namespace fs = std::filesystem;
using _zerva_framework::CVMapControl;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// Answers GL_VERSION as a 1.0 context: the engine then keeps to client
// arrays. Every other call is real GL.
class ClientArrayGL : public GLDispatch {
 public:
  // The version text is a string literal with static storage, so the returned pointer stays valid
  // for as long as a caller keeps it.
  const GLubyte* GetString(GLenum name) override {
    if (name == GL_VERSION) return reinterpret_cast<const GLubyte*>("OpenGL ES-CM 1.0");
    return GLDispatch::GetString(name);
  }
};

// A data engine without tiles, for pictures of hand-made layer data.
class NoTileEngine final : public _zerva_framework::IVMapDataengineInterface {
 public:
  // Every call hands out the same function-local static object and ignores the name, which is why
  // AddRef and Release only return 1 and nothing is ever deleted.
  static int Create(const CVString&, _zerva_vi::IVInterface** out) {
    static NoTileEngine engine;
    *out = &engine;
    return 0;
  }
  // Any interface name yields this same object, so every query succeeds.
  int QueryInterface(const CVString&, void** out) override {
    *out = this;
    return 0;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  // Accepts every argument set without storing anything.
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const _zerva_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  // The empty tiles handed over are the engine's; this one has no use for them.
  int Command(int code, void* in, void*) override {
    // Only codes 111 and 115 with a non-null input are taken: the pixels of the tagMapEmptyImage
    // it points to are freed through CVMem and 1 is returned; every other command returns -1.
    if ((code == 111 || code == 115) && in) {
      _zerva_vi::CVMem::Deallocate(static_cast<_zerva_framework::tagMapEmptyImage*>(in)->pixels);
      return 1;
    }
    return -1;
  }
  // The control gets null for the map, satellite and traffic queries alike.
  _zerva_framework::IVMapQueryMember* GetMapQuery() override { return nullptr; }
  _zerva_framework::IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  _zerva_framework::IVMapQueryMember* GetTrafficQuery() override { return nullptr; }
};

// Widens each byte to one UTF-16 unit, so only ASCII converts faithfully; a two-byte UTF-8 letter
// becomes two separate units.
CVString Text(const std::string& s) {
  CVString out;
  for (unsigned char c : s) out += static_cast<unsigned short>(c);
  return out;
}

// What the map view manager gives the first control, for this harness's
// folders and screen.
CVBundle ControlSettings(const std::string& docs, const std::string& caches, int width, int height) {
  // The folder values end in a slash and name the same folders Start creates under documents and
  // caches before the control is initialised.
  CVBundle b;
  b.SetString(CVString(u"cfgdataroot"), Text(docs + "/cfg/h/"));
  b.SetString(CVString(u"vmpdataroot"), Text(docs + "/vmp/h/"));
  b.SetString(CVString(u"tmpdataroot"), Text(caches + "/OnlineMapCache/"));
  b.SetString(CVString(u"tmpdatapast"), Text(caches + "/vmp/h/"));
  b.SetString(CVString(u"importroot"), Text(docs + "/ZervaMap/vmp/h/"));
  b.SetString(CVString(u"stylerespath"), Text(docs + "/cfg/a/"));
  // The view size is a nested bundle in full pixels, 750 by 1334 by default, unlike the halved
  // screen size in the platform settings.
  CVBundle size;
  size.SetInt(CVString(u"cx"), width);
  size.SetInt(CVString(u"cy"), height);
  b.SetBundle(CVString(u"viewsize"), size);
  b.SetInt(CVString(u"ndpi"), 326);
  b.SetFloat(CVString(u"fdpi"), 320.0f);
  b.SetInt(CVString(u"maptmpmax"), 20971520);
  b.SetInt(CVString(u"domtmpmax"), 52428800);
  b.SetInt(CVString(u"itstmpmax"), 5242880);
  b.SetInt(CVString(u"ssgtmpmax"), 52428800);
  return b;
}

// Repeats until a pass runs nothing, so messages posted while delivering others are delivered too.
void DeliverMessages() {
  while (RunLoop::Main().RunPending() > 0) {
  }
}

}  // namespace

// beijing is declared before service, so the service, which was handed the live routes built on
// the data set, is destroyed first. view keeps the last view given to SetView.
struct RenderHarness::Impl {
  TempDir dir;
  std::unique_ptr<mapdata::Dataset> beijing;  // read by the live routes
  mapservice::MapService service;
  testserver::TestServer server;
  ClientArrayGL clientArrays;
  GLDispatch* previousGL = nullptr;
  bool dispatchSwapped = false;
  std::shared_ptr<EAGLContext> context;
  std::shared_ptr<CAEAGLLayer> layer;
  GLuint framebuffer = 0, colour = 0, depth = 0;
  bool httpStarted = false;
  RenderView view;
};

RenderHarness::RenderHarness() : RenderHarness(Options()) {}

// Build-time folders fill only empty fields. Start runs inside the constructor, so a failed
// harness still exists and reports through ok() and error().
RenderHarness::RenderHarness(const Options& options) : options_(options), impl_(std::make_unique<Impl>()) {
#ifdef ZERVA_MAP_DATA_DIR
  if (options_.mapData.empty()) options_.mapData = ZERVA_MAP_DATA_DIR;
#endif
#ifdef ZERVA_MAP_BUNDLE
  if (options_.mapBundle.empty()) options_.mapBundle = ZERVA_MAP_BUNDLE;
#endif
  ok_ = Start();
}

bool RenderHarness::Fail(const std::string& why) {
  error_ = why;
  return false;
}

// The same string becomes the map, range-proxy and, with traffic, traffic host in Start.
std::string RenderHarness::mapServiceHost() const { return "http://" + impl_->server.HostPort(); }

const testserver::TestServer& RenderHarness::server() const { return impl_->server; }

// Null unless the map service runs with liveRoutes or traffic.
const mapdata::Dataset* RenderHarness::beijing() const { return impl_->beijing.get(); }

bool RenderHarness::Start() {
  Impl& m = *impl_;
  // Work left on the main loop by an earlier harness is dropped before any component can post to
  // it.
  _zerva_vi::VosGlobalInit();
  RunLoop::Main().DiscardAll();
  using _zerva_vi::CVComponentRegistry;
  // The control later finds these components by name, so they must be registered before it is
  // created.
  CVComponentRegistry::Init();
  CVComponentRegistry::Register(CVString(_zerva_framework::kDataStorageComponent),
                                &_zerva_framework::CVDataStorage::CreateInstance);
  CVComponentRegistry::Register(CVString(_zerva_framework::CVHttpClientPool::ComponentName()),
                                &_zerva_framework::CVHttpClientPool::CreateComponent);
  CVComponentRegistry::Register(CVString(_zerva_framework::kCommonMemCacheComponent),
                                &_zerva_framework::CVCommonMemCacheEngine::CreateComponent);

  std::string why;
  // The data set is loaded and the live handlers registered before the service is attached and the
  // server started, so the first request already finds them.
  if (options_.mapService) {
    if (!m.service.Load(options_.mapData, &why)) return Fail("map data " + options_.mapData + ": " + why);
    if (options_.liveRoutes || options_.traffic) {
      m.beijing = std::make_unique<mapdata::Dataset>();
      if (!m.beijing->Load(ZERVA_BEIJING_DATA_DIR, &why)) return Fail("Beijing data set: " + why);
      testserver::LiveOptions live;
      // A fixed clock gives the same traffic states and events on every run.
      live.unixNow = [] { return kTrafficTime; };
      mapservice::RegisterLiveHandlers(m.service, std::make_shared<testserver::LiveRoutes>(*m.beijing, live));
    }
    m.service.Attach(m.server);
    if (!m.server.Start()) return Fail("the map service does not start");
  }

  PlatformSettings s;
  s.dataRoot = m.dir.path();
  // The platform screen is in points at scale 2, so 750 x 1334 pixels become 375 x 667.
  s.screenWidth = options_.width / 2.0;
  s.screenHeight = options_.height / 2.0;
  s.screenScale = 2;
  if (options_.mapService) {
    s.mapServiceHost = mapServiceHost();
    s.rangeProxyHost = s.mapServiceHost;
    if (options_.traffic) s.trafficHost = s.mapServiceHost;
  }
  Settings::Set(s);
  const PlatformSettings& set = Settings::Get();
  // Documents and caches are read back from Settings::Get rather than built from the temporary
  // folder here.
  const std::string docs = set.documentsPath, caches = set.cachesPath;

  // The style files and pack where the start-up install puts them.
  std::error_code ec;
  // Failures to create folders are ignored. ec is reused, but copy_file clears it on success, so
  // only a failed copy of a style file fails Start.
  fs::create_directories(docs + "/cfg/a", ec);
  for (const char* f : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"}) {
    fs::copy_file(options_.mapBundle + "/files/" + f, docs + "/cfg/a/" + f, fs::copy_options::overwrite_existing,
                  ec);
    if (ec) return Fail(std::string("style file ") + f + ": " + ec.message());
  }
  for (const char* d : {"/cfg/h", "/vmp/h", "/ZervaMap/vmp/h"}) fs::create_directories(docs + d, ec);
  fs::create_directories(caches + "/OnlineMapCache", ec);
  fs::create_directories(caches + "/vmp/h", ec);

  // The flag lets the destructor stop the service only when Start got this far.
  _zerva_vi::CVHttpClient::StartService();
  m.httpStarted = true;

  // GL first: the control's first frame loads its textures.
  if (!options_.vertexBuffers) {
    // The previous dispatch is kept for the destructor to restore. With vertexBuffers on, the real
    // dispatch stays in place.
    m.previousGL = SetGLDispatch(&m.clientArrays);
    m.dispatchSwapped = true;
  }
  m.context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  if (!m.context || !EAGLContext::setCurrentContext(m.context)) return Fail("no GL: " + EAGLContext::lastError());
  // Sized in pixels with content scale 1, so the colour storage it backs is exactly width x
  // height.
  m.layer = std::make_shared<CAEAGLLayer>();
  m.layer->setBounds(CGRectMake(0, 0, options_.width, options_.height));
  m.layer->setContentsScale(1);
  m.layer->setOpaque(true);
  GL().GenFramebuffersOES(1, &m.framebuffer);
  GL().GenRenderbuffersOES(1, &m.colour);
  GL().BindFramebufferOES(GL_FRAMEBUFFER_OES, m.framebuffer);
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, m.colour);
  if (!m.context->renderbufferStorage(GL_RENDERBUFFER_OES, m.layer)) return Fail("no colour storage");
  GL().FramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, m.colour);
  // The depth buffer matches the colour buffer's size, as a complete framebuffer needs.
  GL().GenRenderbuffersOES(1, &m.depth);
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, m.depth);
  GL().RenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, options_.width, options_.height);
  GL().FramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, m.depth);
  if (GL().CheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES)
    return Fail("incomplete framebuffer");
  GL().Viewport(0, 0, options_.width, options_.height);

  // Without the map service, NoTileEngine is created in place of the query engine.
  CVMapControl::SetDataEngineCreator(options_.mapService ? &_zerva_framework::CZVDEQuery::CreateComponent
                                                         : &NoTileEngine::Create);
  CVMapControl::SetStyleEngineCreator(&_zerva_framework::CVStyle::Create);
  _zerva_framework::RegisterMapLayers();
  CVMapControl::Register();
  _zerva_vi::IVInterface* obj = nullptr;
  CVComponentRegistry::CreateInstance(CVString(_zerva_framework::kMapControlComponent),
                                      CVString(_zerva_framework::kMapControlInterface), &obj);
  // A null obj stays null through both casts and ends in Fail.
  control_ = static_cast<CVMapControl*>(static_cast<_zerva_framework::IVMapbaseInterface*>(obj));
  if (!control_) return Fail("no map control");
  if (!control_->Init(ControlSettings(docs, caches, options_.width, options_.height)))
    return Fail("the map control's engines do not start");
  // Each entry gives the name, mask and interval passed to AddLayer. Layers are added in this
  // table's order, not in the order of options_.layers, and names absent from the table are never
  // added.
  struct Layer {
    const char16_t* name;
    unsigned int mask, interval;
  };
  static const Layer kLayers[] = {
      {u"map", 6, 500}, {u"its", 10, 180000}, {u"itsevent", 10, 180000}, {u"mappoi", 4, 100}, {u"heatmap", 10, 180000}};
  for (const Layer& l : kLayers) {
    if (std::find(options_.layers.begin(), options_.layers.end(), std::u16string(l.name)) == options_.layers.end())
      continue;
    _zerva_framework::CBaseLayer* layer = control_->AddLayer(nullptr, l.mask, l.interval, CVString(l.name));
    if (!layer) return Fail("no layer");
    // Traffic layers are added and updated but not shown.
    const bool traffic = std::u16string(l.name) == u"its" || std::u16string(l.name) == u"itsevent";
    if (!traffic) control_->ShowLayers(layer, 1);
    control_->UpdateLayers(layer);
    // grid_ stays null when map is not requested or the layer is not a CGridLayer; Settled then
    // skips the grid check.
    if (std::u16string(l.name) == u"map") grid_ = dynamic_cast<_zerva_framework::CGridLayer*>(layer);
  }
  _zerva_framework::CMapCamera* camera = control_->GetCamera();
  camera->InitGL();
  camera->SetViewport(options_.width, options_.height);
  // The camera is set up before the first view, which is the default RenderView.
  SetView(RenderView());
  if (options_.mapService) control_->OnResume();
  return true;
}

RenderHarness::~RenderHarness() {
  Impl& m = *impl_;
  // The control is paused and released while GL and the server still exist, and its last posted
  // messages are delivered right after.
  if (control_) {
    control_->OnPause();
    control_->Release();
    control_ = nullptr;
  }
  DeliverMessages();
  if (m.context) {
    EAGLContext::setCurrentContext(m.context);
    if (m.framebuffer) GL().DeleteFramebuffersOES(1, &m.framebuffer);
    if (m.colour) GL().DeleteRenderbuffersOES(1, &m.colour);
    if (m.depth) GL().DeleteRenderbuffersOES(1, &m.depth);
    EAGLContext::setCurrentContext(nullptr);
    m.context.reset();
  }
  // The dispatch is restored only after the GL objects are deleted through it.
  if (m.dispatchSwapped) SetGLDispatch(m.previousGL);
  if (options_.mapService) m.server.Stop();
  if (m.httpStarted) _zerva_vi::CVHttpClient::StopService();
  DeliverMessages();
  // Whatever is still queued is dropped so the next harness does not inherit it.
  RunLoop::Main().DiscardAll();
  Settings::Reload();
}

void RenderHarness::SetView(const RenderView& v) {
  if (!control_) return;
  impl_->view = v;
  // Starts from the current status, so the fields not set here keep their values; winRound is
  // reset to the full frame each time.
  _zerva_framework::CMapStatus status = control_->GetMapStatus();
  status.fLevel = v.level;
  status.fRotation = v.rotation;
  status.fOverlooking = v.overlook;
  status.ptCenter = {v.x, v.y};
  status.winRound = _zerva_vi::CVRect(0, 0, options_.width, options_.height);
  control_->SetMapStatus(status, 0, 0, 0);
  control_->SetShowBuildings(v.buildings ? 1 : 0);
  // Data of an earlier view must not count as this one's.
  if (grid_ && options_.mapService) control_->ClearLayerData(grid_);
  control_->UpdateAllLayers();
}

void RenderHarness::DrawFrame() {
  if (!control_) return;
  // Rebinding before each frame keeps drawing on the harness framebuffer, whatever binding the
  // last call left.
  EAGLContext::setCurrentContext(impl_->context);
  GL().BindFramebufferOES(GL_FRAMEBUFFER_OES, impl_->framebuffer);
  GL().Viewport(0, 0, options_.width, options_.height);
  control_->GetCamera()->BeginFrame(this);
  control_->Draw();
}

PixelImage RenderHarness::ReadFrame() {
  Impl& m = *impl_;
  if (!m.context) return PixelImage();
  // Draws nothing itself: it returns what the last DrawFrame left in the colour buffer.
  GL().BindRenderbufferOES(GL_RENDERBUFFER_OES, m.colour);
  m.context->presentRenderbuffer(GL_RENDERBUFFER_OES);
  // What the opaque map layer shows: blended edges leave alpha below 1 in
  // the framebuffer, which an opaque layer ignores.
  PixelImage frame = m.layer->presentedImage();
  // Alpha is every fourth byte from index 3: pixel 0 at 3, pixel 1 at 7.
  for (size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
  return frame;
}

// Without a grid layer only the traffic check decides.
bool RenderHarness::Settled() { return (!grid_ || grid_->ShowsWholeView()) && TrafficShowsWholeView(control_); }

bool RenderHarness::Settle(double wallSeconds) {
  if (!ok_) return false;
  using Steady = std::chrono::steady_clock;
  // One deadline covers every round of the outer loop.
  const auto end = Steady::now() + std::chrono::duration<double>(wallSeconds);
  for (;;) {
    // Passes and frames until the base map has the whole view.
    while (!Settled()) {
      if (Steady::now() > end) return Fail("the view did not settle");
      DeliverMessages();
      DrawFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Then frames until new buildings have risen to their full height
    // (half a second of rise, a step per frame).
    const auto risen = Steady::now() + std::chrono::milliseconds(700);
    // Both bounds must be passed: frames run until 8 are drawn and 700 ms have gone by, whichever
    // comes later.
    for (int frames = 0; frames < 8 || Steady::now() < risen; ++frames) {
      DeliverMessages();
      DrawFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A refresh pass (the view at rest past the layer's interval) may have
    // published meanwhile: its holders come from the cache, but they must
    // be drawn and risen too.
    if (Settled()) return true;
  }
}

// On failure the reason is in error().
PixelImage RenderHarness::Render(const RenderView& view) {
  SetView(view);
  if (!Settle()) return PixelImage();
  DrawFrame();
  return ReadFrame();
}

bool RenderHarness::Project(double x, double y, int* px, int* py) {
  if (!control_) return false;
  double out[2] = {0, 0};
  // px and py are written even when the point falls outside and false is returned.
  if (!control_->WorldToScreenF(x, y, out)) return false;
  *px = static_cast<int>(std::lround(out[0]));
  *py = static_cast<int>(std::lround(out[1]));
  return *px >= 0 && *py >= 0 && *px < options_.width && *py < options_.height;
}

int ColourDistance(const PixelImage& image, int x, int y, uint32_t rgb) {
  // Outside the image the distance is 255, the largest possible, so off-image neighbours never
  // count as near.
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 255;
  const uint8_t* p = image.at(x, y);
  // For 0xFF8000 the wanted channels are 255, 128 and 0; a pixel of 250, 140, 3 is at distance 12.
  // Alpha is not compared.
  const int want[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  int worst = 0;
  for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(p[k]) - want[k]));
  return worst;
}

// Radius 0 checks only the pixel itself and radius 2 checks a 5 x 5 square; a negative radius
// checks nothing and returns 255.
int NearestColourDistance(const PixelImage& image, int x, int y, uint32_t rgb, int radius) {
  int best = 255;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) best = std::min(best, ColourDistance(image, x + dx, y + dy, rgb));
  return best;
}
