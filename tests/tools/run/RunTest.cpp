// What ./run starts, run as a user runs it: the script with the local map
// service on free ports and a fresh data folder, the viewer headless and in a
// window under the virtual X server (read back from the server, not from
// GL), the viewer started before the service, and a failed tile answer from
// the real service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ImageCompare.h"
#include "tests/support/TempDir.h"
#include "tests/tools/run/Process.h"
#include "tests/support/XScreen.h"

namespace {

const std::string kSource = ZERVA_SOURCE_DIR;
const std::string kBuild = ZERVA_BUILD_DIR;

// A port nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The status line of a GET on the loopback port.
std::string StatusOf(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "<no connection>";
  }
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out.substr(0, out.find("\r\n"));
}

// The service's traffic clock in these tests: Tuesday 6 January 2026, 8:30
// in Beijing.
constexpr long long kTrafficTime = 1767659400;

// Share of the pixels in [x0,x1) x [y0,y1) that pass the test.
double Share(const PixelImage& img, int x0, int y0, int x1, int y1,
             const std::function<bool(int r, int g, int b)>& is) {
  long hit = 0, all = 0;
  for (int y = y0; y < y1 && y < img.height; ++y)
    for (int x = x0; x < x1 && x < img.width; ++x, ++all) {
      const uint8_t* p = img.at(x, y);
      if (is(p[0], p[1], p[2])) ++hit;
    }
  return all ? double(hit) / double(all) : 0;
}

double Share(const PixelImage& img, const std::function<bool(int r, int g, int b)>& is) {
  return Share(img, 0, 0, img.width, img.height, is);
}

// The map's colours, by what they mean.
bool Land(int r, int g, int b) { return std::abs(r - 0xF4) <= 8 && std::abs(g - 0xF1) <= 8 && std::abs(b - 0xEA) <= 8; }
bool RoadFill(int r, int g, int b) { return r > 220 && g > 130 && g < 210 && b < 110; }
bool TrafficGreen(int r, int g, int b) { return g > 140 && g > r + 40 && g > b + 60; }
bool Water(int r, int g, int b) { return b > 200 && b > r + 25 && g > r && g < b; }
bool Text(int r, int g, int b) { return r < 110 && g < 110 && b < 110; }
bool HeatHot(int r, int g, int b) { return r > 200 && g < 110 && b < 110; }
bool HeatCool(int r, int g, int b) { return b > 200 && b > r + 40 && std::abs(g - r) < 25; }

struct Views {
  bool traffic;
  bool heatmap;
};

// The map's cells: squares of kMapCell pixels over the rows where the data
// set's Beijing lies (north and south of them the view is land alone). A
// missing tile, 256 pixels a side or more, covers a whole cell wherever it
// falls; every cell of the view holds a road, a river, water, a park or a
// label (the barest, a river's line, about 100 pixels).
constexpr int kMapCell = 128;
constexpr int kMapTop = 256, kMapBottom = 1024;
constexpr double kLeastNotLand = 32;

// The cells (left,top in pixels) that hold land alone; empty when none.
std::string BareLandCells(const PixelImage& img) {
  std::string bare;
  for (int y = kMapTop; y < kMapBottom; y += kMapCell)
    for (int x = 0; x < img.width; x += kMapCell) {
      // The last row and column move in to end at the area's edges.
      const int x0 = std::max(0, std::min(x, img.width - kMapCell)), y0 = std::min(y, kMapBottom - kMapCell);
      const double land = Share(img, x0, y0, x0 + kMapCell, y0 + kMapCell, Land);
      if ((1 - land) * kMapCell * kMapCell < kLeastNotLand)
        bare += (bare.empty() ? "" : " ") + std::to_string(x0) + "," + std::to_string(y0);
    }
  return bare;
}

void ExpectTheMapOfBeijing(const PixelImage& shot, Views v) {
  ASSERT_EQ(shot.width, 750);
  ASSERT_EQ(shot.height, 1334);
  // Mostly land, a lake in the north-east, labels (about 0.34 % of the
  // picture is their text; which labels win their places varies a little).
  EXPECT_GT(Share(shot, Land), 0.6);
  EXPECT_GT(Share(shot, 520, 200, 580, 240, Water), 0.2);
  EXPECT_GT(Share(shot, Text), 0.0015);
  const std::string bare = BareLandCells(shot);
  EXPECT_EQ(bare, "") << "cells of bare land at";
  // The northern stretch of the outer ring: orange, or traffic green when
  // traffic is on (no heat there).
  const double road = Share(shot, 280, 345, 560, 385, RoadFill);
  const double green = Share(shot, 280, 345, 560, 385, TrafficGreen);
  if (v.traffic) {
    // Slow stretches are amber, close to the road's own fill: only the green
    // is judged (about 4 % of the strip at the tests' clock).
    EXPECT_GT(green, 0.03);
  } else {
    EXPECT_GT(road, 0.04);
    EXPECT_LT(green, 0.005);
  }
  // The heat map's hot core on the old city, cooler round it.
  const double hot = Share(shot, 355, 650, 395, 685, HeatHot);
  const double cool = Share(shot, 260, 560, 510, 760, HeatCool);
  if (v.heatmap) {
    EXPECT_GT(hot, 0.1);
    EXPECT_GT(cool, 0.06);
  } else {
    // Traffic events' red icons may stand in the core's square.
    if (!v.traffic) {
      EXPECT_LT(hot, 0.02);
    }
    EXPECT_LT(cool, 0.02);
  }
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // SDL's video start-up leaves a message-bus buffer that the library
    // frees only at exit: not the programs' leak (sanitizer builds).
    std::ofstream(dir_ / "lsan.supp") << "leak:libdbus-1.so\n";
    servicePort_ = FreePort();
    trafficPort_ = FreePort();
    while (trafficPort_ == servicePort_) trafficPort_ = FreePort();
    dataSitePort_ = FreePort();
    while (dataSitePort_ == servicePort_ || dataSitePort_ == trafficPort_) dataSitePort_ = FreePort();
  }

  // The environment of a user's shell: a fresh data folder and the hosts of
  // the local service (without a scheme, as the README writes them).
  std::vector<std::string> Env() const {
    return {"PERMITMAP_DATA_ROOT=" + dir_ / "data",
            "PERMITMAP_MAP_SERVICE_HOST=127.0.0.1:" + std::to_string(servicePort_),
            "PERMITMAP_TRAFFIC_HOST=127.0.0.1:" + std::to_string(trafficPort_),
            // Not the default 8443: a ./run of the user's may hold that one.
            "PERMITMAP_DATA_SITE_HOST=https://127.0.0.1:" + std::to_string(dataSitePort_), "BUILD_DIR=" + kBuild,
            // Traffic states and events at a fixed time: on the wall clock an
            // event's icon can stand on the stretch the pictures judge.
            "PERMITMAP_SERVICE_CLOCK=" + std::to_string(kTrafficTime),
            "LSAN_OPTIONS=suppressions=" + dir_ / "lsan.supp"};
  }

  bool Run(ChildProcess& p, std::vector<std::string> args, const std::string& log) {
    args.insert(args.begin(), kSource + "/run");
    return p.start(args, Env(), dir_ / log);
  }

  // The map service of ./run --serve, waited for until it listens.
  void Serve(ChildProcess& p, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--serve"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Run(p, args, "serve.log"));
    ASSERT_TRUE(ChildProcess::until(120, [&] { return Listens(servicePort_) || !p.running(); })) << p.output();
    ASSERT_TRUE(p.running()) << p.output();
  }

  PixelImage Read(const std::string& png) {
    std::string why;
    std::optional<PixelImage> img = ReadImageFile(png, &why);
    EXPECT_TRUE(img) << png << ": " << why;
    return img ? *img : PixelImage();
  }

  // Keeps a picture of a failure next to the test's log for a look.
  void Keep(const PixelImage& img, const std::string& name) {
    const std::string path = kBuild + "/tests/tools/run_" + name;
    WritePNG(path, img);
    std::cerr << "kept " << path << "\n";
  }
  // A window's picture with the reference shot it was compared with beside
  // it (NAME.png and NAME_expected.png): the reference lives in the test's
  // folder, which goes when the test ends.
  void KeepWithReference(const PixelImage& shown, const PixelImage& expected, const std::string& name) {
    Keep(shown, name + ".png");
    Keep(expected, name + "_expected.png");
  }

  TempDir dir_;
  int servicePort_ = 0;
  int dataSitePort_ = 0;
  int trafficPort_ = 0;
};

struct HeadlessCase {
  std::vector<std::string> flags;
  Views views;
};

void PrintTo(const HeadlessCase& c, std::ostream* os) {
  *os << "./run --viewer";
  for (const std::string& f : c.flags) *os << " " << f;
  *os << " --headless";
}

class RunHeadlessTest : public RunTest, public ::testing::WithParamInterface<HeadlessCase> {};

TEST_P(RunHeadlessTest, DrawsTheMapAndStopsTheServiceAfter) {
  const HeadlessCase& c = GetParam();
  std::string name;
  for (const std::string& f : c.flags) name += f;
  const std::string shot = dir_ / "shot.png";
  std::vector<std::string> args = {"--viewer"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.push_back("--headless");
  args.push_back(shot);
  ChildProcess run;
  ASSERT_TRUE(Run(run, args, "run.log"));
  ASSERT_TRUE(run.wait(240)) << run.output();
  EXPECT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_NE(run.output().find("written to " + shot), std::string::npos) << run.output();
  // The service went with the script.
  EXPECT_FALSE(Listens(servicePort_));
  EXPECT_FALSE(Listens(trafficPort_));
  const PixelImage img = Read(shot);
  ExpectTheMapOfBeijing(img, c.views);
  if (HasFailure()) Keep(img, "headless" + name + ".png");
  // A tile's worth of bare land planted in mid-map does not pass.
  PixelImage planted = img;
  for (int y = 539; y < 539 + 256; ++y)
    for (int x = 247; x < 247 + 256; ++x) std::copy_n("\xF4\xF1\xEA", 3, planted.at(x, y));
  EXPECT_NE(BareLandCells(planted), "");
}

INSTANTIATE_TEST_SUITE_P(Views, RunHeadlessTest,
                         ::testing::Values(HeadlessCase{{}, {false, false}}, HeadlessCase{{"--traffic"}, {true, false}},
                                           HeadlessCase{{"--heatmap"}, {false, true}},
                                           HeadlessCase{{"--traffic", "--heatmap"}, {true, true}}),
                         [](const ::testing::TestParamInfo<HeadlessCase>& info) {
                           std::string n = "Plain";
                           if (info.param.views.traffic) n = "Traffic";
                           if (info.param.views.heatmap) n = info.param.views.traffic ? "TrafficAndHeatmap" : "Heatmap";
                           return n;
                         });

// The service of ./run serves the map and nothing of the project folder,
// neither directly nor through the range proxy.
TEST_F(RunTest, TheServiceServesNoProjectFiles) {
  ChildProcess serve;
  Serve(serve);
  EXPECT_EQ(StatusOf(servicePort_, "/high/?qt=vVer&c=131"), "HTTP/1.1 200 OK");
  for (const std::string& target :
       {std::string("/CMakeLists.txt"), std::string("/run"), "/" + kBuild + "/rundata/settings.json",
        std::string("/build/mapdata/version.json"),
        std::string("/?qt=rg&mmproxyver=1&url=http%3A%2F%2F127.0.0.1%2FCMakeLists.txt&rc=0")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(StatusOf(servicePort_, target).substr(0, 12), "HTTP/1.1 404");
  }
  serve.stop();
}

// ./run --no-data-site serves the map without the app's data site, whose
// port then answers nothing.
TEST_F(RunTest, NoDataSiteServesTheMapAlone) {
  ChildProcess serve;
  ASSERT_TRUE(Run(serve, {"--no-data-site", "--serve"}, "serve.log"));
  // The hosts are printed once every server listens.
  ASSERT_TRUE(ChildProcess::until(120, [&] {
    return serve.output().find("map service:") != std::string::npos || !serve.running();
  })) << serve.output();
  ASSERT_TRUE(serve.running()) << serve.output();
  EXPECT_EQ(StatusOf(servicePort_, "/high/?qt=vVer&c=131"), "HTTP/1.1 200 OK");
  EXPECT_FALSE(Listens(dataSitePort_));
  EXPECT_EQ(serve.output().find("data site:"), std::string::npos) << serve.output();
  serve.stop();
}

// Polls the X server until the window titled `title` shows what `expected`
// shows (within the tolerance, outside `mask`, and `ready` when given), for
// up to `seconds`.
ImageMatch WindowShows(XScreen& x, const std::string& title, const PixelImage& expected, ImageTolerance tol,
                       double seconds, PixelImage* last, const std::function<void(PixelImage&)>& mask = nullptr,
                       const std::function<bool(const PixelImage&)>& ready = nullptr) {
  ImageMatch m;
  m.message = "no window titled " + title;
  ChildProcess::until(seconds, [&] {
    const Window w = x.find(title);
    if (!w) return false;
    PixelImage shown = x.grab(w);
    if (shown.width == 0) return false;
    if (mask) mask(shown);
    m = ComparePixels(shown, expected, tol);
    const bool done = m.matches && (!ready || ready(shown));
    *last = std::move(shown);
    return done;
  });
  return m;
}

// ./run --viewer opens a window that shows, on the X server, the map that
// ./run --viewer --headless draws; closing the window stops the service.
TEST_F(RunTest, WindowShowsTheMapOnTheXServer) {
  XScreen x;
  ASSERT_TRUE(x.ok()) << "no X display (the test runs under xvfb-run)";
  const std::string shot = dir_ / "headless.png";
  ChildProcess headless;
  ASSERT_TRUE(Run(headless, {"--viewer", "--headless", shot}, "headless.log"));
  ASSERT_TRUE(headless.wait(240)) << headless.output();
  ASSERT_EQ(headless.exitCode(), 0) << headless.output();
  const PixelImage expected = Read(shot);
  ExpectTheMapOfBeijing(expected, {false, false});

  ChildProcess run;
  ASSERT_TRUE(Run(run, {"--viewer"}, "window.log"));
  // Which labels win their places varies a little between two runs of the
  // same view (up to about 3 % of the pixels): the window must show the
  // headless picture within that, and the map by what it shows.
  PixelImage shown;
  // The labels come last: waited for before the window counts as drawn.
  const ImageMatch m = WindowShows(x, "permitmap", expected, {16, 0.05}, 120, &shown, nullptr,
                                   [](const PixelImage& img) { return Share(img, Text) > 0.0025; });
  EXPECT_TRUE(m.matches) << m.message << "\n" << run.output();
  if (shown.width) ExpectTheMapOfBeijing(shown, {false, false});
  if (HasFailure() && shown.width) KeepWithReference(shown, expected, "window");

  // Closing the window ends the viewer and the service with it.
  const Window w = x.find("permitmap");
  ASSERT_NE(w, 0u);
  x.close(w);
  ASSERT_TRUE(run.wait(30)) << run.output();
  EXPECT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_FALSE(Listens(servicePort_));
}

// ./run opens the app: its window, titled with the app's name, shows on the
// X server the home list that ./run --headless draws.
TEST_F(RunTest, AppWindowShowsTheHomeListOnTheXServer) {
  XScreen x;
  ASSERT_TRUE(x.ok()) << "no X display (the test runs under xvfb-run)";
  const std::string shot = dir_ / "home.png";
  ChildProcess headless;
  ASSERT_TRUE(Run(headless, {"--headless", shot}, "app-headless.log"));
  ASSERT_TRUE(headless.wait(240)) << headless.output();
  ASSERT_EQ(headless.exitCode(), 0) << headless.output();
  EXPECT_NE(headless.output().find("the first screen is in " + shot), std::string::npos) << headless.output();
  const PixelImage expected = Read(shot);
  ASSERT_EQ(expected.width, 750);
  // The home list by what it is: the first row's blue map picture.
  const uint8_t* picture = expected.at(80, 2 * (64 + 18));
  EXPECT_TRUE(picture[2] > 180 && picture[0] < 90) << int(picture[0]) << "," << int(picture[2]);

  ChildProcess run;
  ASSERT_TRUE(Run(run, {}, "app-window.log"));
  PixelImage shown;
  const ImageMatch m = WindowShows(x, "Velmora", expected, {16, 0.002}, 120, &shown);
  EXPECT_TRUE(m.matches) << m.message << "\n" << run.output();
  if (HasFailure() && shown.width) KeepWithReference(shown, expected, "app_window");
  const Window w = x.find("Velmora");
  ASSERT_NE(w, 0u);
  x.close(w);
  ASSERT_TRUE(run.wait(30)) << run.output();
  EXPECT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_FALSE(Listens(servicePort_));
}

// The view layer's demo shows in its window what its headless frames show.
TEST_F(RunTest, UidemoWindowShowsItsScreenOnTheXServer) {
  XScreen x;
  ASSERT_TRUE(x.ok()) << "no X display (the test runs under xvfb-run)";
  const std::string uidemo = kBuild + "/tools/uidemo";
  {
    std::ofstream(dir_ / "shot.script") << "wait 0.5\nscreenshot uidemo.png\n";
  }
  ChildProcess headless;
  ASSERT_TRUE(headless.start({uidemo, "--script", dir_ / "shot.script"}, Env(), dir_ / "uidemo-headless.log"));
  ASSERT_TRUE(headless.wait(60)) << headless.output();
  ASSERT_EQ(headless.exitCode(), 0) << headless.output();
  PixelImage expected = Read(dir_ / "uidemo.png");
  ASSERT_GT(expected.width, 0);
  // The spinning tile (220,140 60x60 points, scale 2) turns all the time:
  // its circle is left out of the comparison.
  auto mask = [](PixelImage& img) {
    for (int y = 250; y < 430 && y < img.height; ++y)
      for (int x = 410; x < 590 && x < img.width; ++x) std::fill(img.at(x, y), img.at(x, y) + 4, 0);
  };
  mask(expected);
  // The red box, the green button and the grey ground, by what they are.
  const uint8_t* box = expected.at(160, 320);
  EXPECT_TRUE(box[0] > 200 && box[1] < 80 && box[2] < 80);
  const uint8_t* button = expected.at(100, 620);
  EXPECT_TRUE(button[1] > button[0] + 60 && button[1] > button[2] + 60);

  ChildProcess window;
  ASSERT_TRUE(window.start({uidemo}, Env(), dir_ / "uidemo.log"));
  PixelImage shown;
  const ImageMatch m = WindowShows(x, "permitmap", expected, {16, 0.002}, 60, &shown, mask);
  EXPECT_TRUE(m.matches) << m.message << "\n" << window.output();
  if (!m.matches && shown.width) KeepWithReference(shown, expected, "uidemo_window");
  const Window w = x.find("permitmap");
  ASSERT_NE(w, 0u);
  x.close(w);
  ASSERT_TRUE(window.wait(30)) << window.output();
  EXPECT_EQ(window.exitCode(), 0) << window.output();
}

// A first start with the service down: the viewer says so at once, then
// draws the map once the service is up.
TEST_F(RunTest, FirstStartWithTheServiceDownSaysSoThenDrawsTheMap) {
  const std::string shot = dir_ / "late.png";
  ChildProcess viewer;
  ASSERT_TRUE(viewer.start({kBuild + "/tools/mapviewer", "--headless", shot}, Env(), dir_ / "viewer.log"));
  const std::string host = "http://127.0.0.1:" + std::to_string(servicePort_);
  ASSERT_TRUE(ChildProcess::until(30, [&] {
    return viewer.output().find("the map service at " + host + " does not answer") != std::string::npos;
  })) << viewer.output();
  ChildProcess serve;
  Serve(serve);
  ASSERT_TRUE(viewer.wait(180)) << viewer.output();
  EXPECT_EQ(viewer.exitCode(), 0) << viewer.output();
  EXPECT_NE(viewer.output().find("answers now"), std::string::npos) << viewer.output();
  const PixelImage img = Read(shot);
  ExpectTheMapOfBeijing(img, {false, false});
  if (HasFailure()) Keep(img, "late_service.png");
  serve.stop();
}

// A failed, short or garbled answer is asked again: the picture completes
// (the viewer's status says so) and is the map a clean run draws.
struct FaultCase {
  std::string name;
  std::string fault;
  std::vector<std::string> flags;
  Views views;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class RunFaultTest : public RunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RunFaultTest, FailedAnswerEndsInACompletePicture) {
  const FaultCase& c = GetParam();
  const std::string clean = dir_ / "clean.png", failed = dir_ / "failed.png";
  std::vector<std::string> viewerArgs = c.flags;
  viewerArgs.insert(viewerArgs.begin(), "--viewer");
  viewerArgs.push_back("--headless");
  ChildProcess reference;
  std::vector<std::string> args = viewerArgs;
  args.push_back(clean);
  ASSERT_TRUE(Run(reference, args, "clean.log"));
  ASSERT_TRUE(reference.wait(240)) << reference.output();
  ASSERT_EQ(reference.exitCode(), 0) << reference.output();

  // A fresh data folder: nothing cached from the clean run.
  std::filesystem::remove_all(dir_ / "data");
  ChildProcess serve;
  Serve(serve, {"--fault", c.fault});
  ChildProcess viewer;
  args = c.flags;
  args.insert(args.begin(), kBuild + "/tools/mapviewer");
  args.push_back("--headless");
  args.push_back(failed);
  ASSERT_TRUE(viewer.start(args, Env(), dir_ / "viewer.log"));
  ASSERT_TRUE(viewer.wait(180)) << viewer.output();
  EXPECT_EQ(viewer.exitCode(), 0) << viewer.output();
  const PixelImage img = Read(failed);
  ExpectTheMapOfBeijing(img, c.views);
  // The tiles came in another order: which labels win their places may
  // differ a little (as between two clean runs); the rest is the same map.
  const PixelImage cleanShot = Read(clean);
  const ImageMatch m = ComparePixels(img, cleanShot, {16, 0.05});
  EXPECT_TRUE(m.matches) << m.message;
  if (HasFailure()) KeepWithReference(img, cleanShot, "failed_" + c.name);
  serve.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RunFaultTest,
    ::testing::Values(FaultCase{"VectorError", "vUnit:status=500x1", {}, {false, false}},
                      FaultCase{"VectorGarbled", "vUnit:garblex1", {}, {false, false}},
                      FaultCase{"TrafficError", "vtra:status=500x1", {"--traffic"}, {true, false}},
                      FaultCase{"HeatmapError", "/sdkws/heatmap:status=500x1", {"--heatmap"}, {false, true}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
