// Standalone loopback server on 127.0.0.1 until SIGTERM or SIGINT; with --root it
// serves the files under that folder, with byte ranges (no folder is served
// unless named). Prints the port it listens on.
// With --map-data it is also the local map service over that data folder
// (see mapservice/MapService.h), with faults given as "kind:fault".
// --settings-port listens on the port of the settings' map service host.
// The map service also answers imagery and heat maps from the Beijing data
// set, and traffic on a second port (--traffic-port; with --settings-port
// the port of the settings' traffic host, else any free port).
//
//   testserver [--port N | --settings-port] [--root DIR] [--gzip] [--verbose]
//              [--map-data DIR [--traffic-port N] [--fault KIND:FAULT]... [--clock UNIX]]
// --data-site-port N (with --settings-port: the port of the settings' data
// site host) also serves the app's data site over https with the build's
// test certificate (--ca-dir, default the build's testca folder).
// --clock fixes the time the traffic states and events follow (tests compare
// pictures of it); without it they follow the wall clock.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/foundation/Settings.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/datasite/DataSite.h"
#include "tools/testserver/datasite/TlsFront.h"
#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/CloudRoutes.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"
#include "tools/testserver/mapservice/PoiRoutes.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

namespace {

// The signals that stop the server. Blocked in every thread (a thread
// inherits its starter's mask, so they are blocked before the first one
// starts) and taken by main alone with sigwait: a handler would run on
// whichever thread the kernel picks and leave main waiting.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Whether a stop signal came meanwhile (taken if so): start-up asks
// between its steps, so that it does not load for seconds to no end.
bool StopAsked(const sigset_t& set) {
  const timespec now{0, 0};
  return sigtimedwait(&set, nullptr, &now) > 0;
}

// The port of a host setting ("http://host:port"; 80 when it names none).
int PortOf(const std::string& host) {
  const size_t colon = host.rfind(':');
  const size_t scheme = host.find("//");
  if (colon == std::string::npos || (scheme != std::string::npos && colon < scheme)) return 80;
  return std::atoi(host.c_str() + colon + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // An ignored signal may be dropped even while blocked, and a shell starts
  // its background jobs with SIGINT ignored: back to the default, which a
  // blocked signal never reaches (sigwait takes it first).
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  int port = 0, trafficPort = -1;
  std::string root;  // no files unless a folder is named
  bool gzip = false, verbose = false;
  std::string mapData;
  std::vector<std::string> faults;
  std::string cloudAk = "cloud-test-ak";
  int64_t clock = 0;
  int dataSitePort = -1;
  std::string caDir = ZERVA_TEST_CA_DIR;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--settings-port")) {
      const PlatformSettings settings = Settings::Load();
      port = PortOf(settings.mapServiceHost);
      if (trafficPort < 0) trafficPort = PortOf(settings.trafficHost);
      if (dataSitePort < 0) dataSitePort = PortOf(settings.dataSiteHost);
    } else if (!std::strcmp(argv[i], "--traffic-port") && i + 1 < argc) trafficPort = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--data-site-port") && i + 1 < argc) dataSitePort = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--ca-dir") && i + 1 < argc) caDir = argv[++i];
    else if (!std::strcmp(argv[i], "--map-data") && i + 1 < argc) mapData = argv[++i];
    else if (!std::strcmp(argv[i], "--fault") && i + 1 < argc) faults.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--cloud-ak") && i + 1 < argc) cloudAk = argv[++i];
    else if (!std::strcmp(argv[i], "--clock") && i + 1 < argc) clock = std::atoll(argv[++i]);
    else if (!std::strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    else if (!std::strcmp(argv[i], "--gzip")) gzip = true;
    else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--port N | --settings-port] [--root DIR] [--gzip] [--verbose]"
                   " [--data-site-port N] [--ca-dir DIR] [--map-data DIR [--traffic-port N] [--fault KIND:FAULT]... [--cloud-ak KEY] [--clock UNIX]]\n",
                   argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535 || trafficPort > 65535 || dataSitePort > 65535) return 2;
  if (!faults.empty() && mapData.empty()) {
    std::fprintf(stderr, "testserver: --fault applies to the map service: give --map-data too\n");
    return 2;
  }

  // Nobody in this process reads the request logs.
  testserver::TestServer server;
  server.SetVerbose(verbose);
  server.SetRequestLog(false);
  server.ServeFolder(root.empty() ? std::string() : std::filesystem::absolute(root).string(), gzip);
  server.EnableRangeProxy();
  mapdata::Dataset beijing;  // read by the live routes of the service
  mapdata::TransitData transit;  // read by the route routes
  mapservice::MapService service;
  testserver::TestServer traffic;
  if (!mapData.empty()) {
    std::string error;
    if (!service.Load(mapData, &error)) {
      std::fprintf(stderr, "testserver: %s\n", error.c_str());
      return 1;
    }
    if (StopAsked(stopSignals)) return 0;
    if (!beijing.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "testserver: %s\n", error.c_str());
      return 1;
    }
    if (StopAsked(stopSignals)) return 0;
    testserver::LiveOptions live;
    if (clock > 0) live.unixNow = [clock] { return clock; };
    mapservice::RegisterLiveHandlers(service, std::make_shared<testserver::LiveRoutes>(beijing, live));
    mapservice::RegisterCloudHandlers(service, std::make_shared<mapservice::CloudIndex>(beijing, cloudAk));
    auto geocoder = std::make_shared<mapservice::GeocodeIndex>(beijing);
    mapservice::MountGeocodeRoutes(server, geocoder);
    mapservice::MountPoiRoutes(server, std::make_shared<mapservice::PoiIndex>(beijing));
    if (!transit.Load(ZERVA_BEIJING_DATA_DIR, beijing, &error)) {
      std::fprintf(stderr, "testserver: %s\n", error.c_str());
      return 1;
    }
    if (StopAsked(stopSignals)) return 0;
    mapservice::MountRouteRoutes(server, std::make_shared<mapservice::RouteIndex>(beijing, transit, geocoder));
    service.Attach(server);
    service.Attach(traffic);
    // After attaching: a fault's kind may be any route of the two servers.
    for (const std::string& f : faults)
      if (!service.AddFault(f, &error)) {
        std::fprintf(stderr, "testserver: --fault %s\n", error.c_str());
        return 2;
      }
    traffic.SetVerbose(verbose);
    traffic.SetRequestLog(false);
    if (!traffic.Start(static_cast<uint16_t>(trafficPort < 0 ? 0 : trafficPort))) {
      std::fprintf(stderr, "testserver: cannot listen on 127.0.0.1:%d\n", trafficPort);
      return 1;
    }
  }
  if (!server.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "testserver: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // The data site: its own plain server behind the TLS front.
  testserver::TestServer site;
  testserver::TlsFront siteTls;
  if (dataSitePort >= 0) {
    std::string error;
    if (!site.Start() || !siteTls.Start(site.Port(), caDir + "/site.pem", caDir + "/site-key.pem",
                                        static_cast<uint16_t>(dataSitePort), &error)) {
      std::fprintf(stderr, "testserver: data site: %s\n", error.c_str());
      return 1;
    }
    testserver::SiteFiles files;
    if (!testserver::BuildDataSite(std::string(ZERVA_BEIJING_DATA_DIR) + "/pois.geojson",
                                   std::string(ZERVA_BEIJING_DATA_DIR) + "/permit_offices.json", siteTls.BaseUrl(),
                                   &files, &error)) {
      std::fprintf(stderr, "testserver: data site: %s\n", error.c_str());
      return 1;
    }
    testserver::MountDataSite(site, files);
    site.SetVerbose(verbose);
    site.SetRequestLog(false);
  }
  std::printf("%u\n", server.Port());
  if (dataSitePort >= 0)
    std::printf("data site:     %s/quelvaroData/sitemap.json, /index.json (CA %s/ca.pem)\n",
                siteTls.BaseUrl().c_str(), caDir.c_str());
  if (!mapData.empty()) {
    const std::string base = "http://" + server.HostPort();
    std::printf("map service:   %s/low/ and %s/high/ (vVer, vFile, vUnit, vCity)\n", base.c_str(), base.c_str());
    std::printf("range proxy:   %s/?qt=rg\n", base.c_str());
    std::printf("imagery:       %s/sate/ (through the range proxy)\n", base.c_str());
    std::printf("heat map:      %s/sdkws/heatmap (qt=heatmap, qt=heatmapcity)\n", base.c_str());
    std::printf("traffic:       http://%s/its.php (vtra, hisvtra, etra, geovtra)\n", traffic.HostPort().c_str());
    std::printf("geocoding:     %s/?qt=gc, %s/api?qt=rgc, %s/su\n", base.c_str(), base.c_str(), base.c_str());
    std::printf("place search:  %s/?qt=con, bd2, bd, bda\n", base.c_str());
    std::printf("routes:        %s/?qt=car, walk2, bus, bsl; %s/sdkws/place/v2/detail\n", base.c_str(), base.c_str());
    std::printf("share links:   %s/ps?qt=cs, POST %s/&..., %s/u/CODE\n", base.c_str(), base.c_str(), base.c_str());
    std::printf("cloud search:  %s/geosearch/v2/ (table %d, ak %s)\n", base.c_str(), mapservice::CloudIndex::kTableId,
                cloudAk.c_str());
    std::printf("data folder:   %s\n", mapData.c_str());
  }
  std::fflush(stdout);
  int taken = 0;
  while (sigwait(&stopSignals, &taken) != 0) {
  }
  server.Stop();
  traffic.Stop();
  siteTls.Stop();
  site.Stop();
  return 0;
}
