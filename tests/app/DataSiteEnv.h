#pragma once
// The app's data site for app tests: a TestServer behind a TLS front with
// the build's test CA, serving the site's files made for its own address;
// the settings point the app at it and trust the test CA.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Settings.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/datasite/DataSite.h"
#include "tools/testserver/datasite/TlsFront.h"

class DataSiteEnv {
 public:
  DataSiteEnv() {
    std::string error;
    EXPECT_TRUE(backend.Start());
    EXPECT_TRUE(tls.Start(backend.Port(), std::string(ZERVA_TEST_CA_DIR) + "/site.pem",
                          std::string(ZERVA_TEST_CA_DIR) + "/site-key.pem", 0, &error))
        << error;
    EXPECT_TRUE(testserver::BuildDataSite(std::string(ZERVA_BEIJING_DATA_DIR) + "/pois.geojson",
                                          std::string(ZERVA_BEIJING_DATA_DIR) + "/permit_offices.json", tls.BaseUrl(),
                                          &files, &error))
        << error;
    testserver::MountDataSite(backend, files);
  }
  ~DataSiteEnv() {
    tls.Stop();
    backend.Stop();
  }
  // Points the settings in force at the site (with or without its CA).
  void Use(bool trustTestCa = true, const std::string& caFile = "") {
    PlatformSettings s = Settings::Get();
    s.dataSiteHost = tls.BaseUrl();
    s.dataSiteCaFile = !caFile.empty() ? caFile : trustTestCa ? caPath() : "";
    Settings::Set(s);
  }
  static std::string caPath() { return std::string(ZERVA_TEST_CA_DIR) + "/ca.pem"; }
  void SetJson(const std::string& path, const std::string& body) {
    testserver::Route r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    backend.SetRoute(path, r);
  }

  testserver::TestServer backend;
  testserver::TlsFront tls;
  testserver::SiteFiles files;
};
