// The cloud control and its engine against the loopback server: what goes
// out, what is kept of an answer, and the one message every search ends with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/vi/vos/VCMMap.h"
#include "tests/engine/map/cloud/CloudTestSupport.h"

namespace _zerva_framework {
namespace {

using cloudtest::MessageLog;
using _zerva_vi::CVComponentRegistry;

class CloudControlTest : public cloudtest::CloudServerTest {
 protected:
  void SetUp() override {
    CloudServerTest::SetUp();
    CVComponentRegistry::Register(CVString(kCloudControlComponent), &CCloudControl::CreateComponent);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(kCloudControlComponent), CVString(kCloudControlInterface),
                                                  &out),
              0);
    control = static_cast<CCloudControl*>(static_cast<CCloudInterface*>(out));
  }
  void TearDown() override {
    if (control) control->Release();
    CloudServerTest::TearDown();
  }

  // A search URL of the path (the common tail follows its query).
  CVBundle Params(const std::string& path) {
    CVBundle b;
    b.SetString(CVString(u"url"), path.empty() ? CVString() : Url(path + "?k=v"));
    return b;
  }
  std::string Stored(int kind) {
    CloudAnswer a = control->GetSearchResult(kind);
    return a ? *a : std::string("<none>");
  }
  // Hands the control one event of its current request, as its client would.
  void Inject(int event, const std::string& body = std::string()) {
    _zerva_vi::tagHttpEventInfo info{0, 0, control->RequestCounter()};
    std::string copy = body;
    control->OnHttpEvent(nullptr, event, copy.empty() ? nullptr : &copy[0], static_cast<unsigned int>(copy.size()),
                         &info);
  }

  CCloudControl* control = nullptr;
  MessageLog log;
};

TEST_F(CloudControlTest, CreatingUnderAnotherInterfaceNameGivesNothing) {
  IVInterface* out = nullptr;
  EXPECT_EQ(CVComponentRegistry::CreateInstance(CVString(kCloudControlComponent), CVString(u"zerva_map_cloud_x"), &out),
            _zerva_vi::kVNoInterface);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CloudControlTest, EachKindKeepsItsLastAnswer) {
  EXPECT_EQ(control->GetSearchResult(kCloudListSearch), nullptr);
  EXPECT_EQ(control->GetSearchResult(kCloudDetailSearch), nullptr);
  server.SetRoute("/list", cloudtest::Answer("{\"list\":1}"));
  server.SetRoute("/detail", cloudtest::Answer("{\"detail\":1}"));

  ASSERT_EQ(control->ListSearch(Params("/list")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  ASSERT_EQ(control->DetailSearch(Params("/detail")), 1);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.messages[0].code, kCloudListSearch);
  EXPECT_EQ(log.messages[0].arg, 0);
  EXPECT_EQ(log.messages[1].code, kCloudDetailSearch);
  EXPECT_EQ(log.messages[1].arg, 0);
  EXPECT_EQ(Stored(kCloudListSearch), "{\"list\":1}");
  EXPECT_EQ(Stored(kCloudDetailSearch), "{\"detail\":1}");
  EXPECT_EQ(Stored(7), "{\"list\":1}");  // any other kind: the list answer

  // The request carries the common parameters; a bundle without "url"
  // repeats the last URL, not its tail twice.
  ASSERT_EQ(control->DetailSearch(CVBundle()), 1);
  ASSERT_TRUE(log.WaitFor(3));
  const auto reqs = server.RequestsFor("/detail");
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_NE(r.query.find("&ctm="), std::string::npos) << r.target;
    EXPECT_EQ(r.query.find("&ctm="), r.query.rfind("&ctm=")) << r.target;
  }
}

TEST_F(CloudControlTest, NothingIsSentWithoutUrl) {
  EXPECT_EQ(control->ListSearch(CVBundle()), 0);
  EXPECT_EQ(control->DetailSearch(Params("")), 0);
  RunLoop::Main().RunPending();
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(CloudControlTest, AnswersUpToTheBufferAreStoredLongerOnesFail) {
  struct Case {
    bool gzip;
    size_t size;
    bool stored;
  } cases[] = {
      {true, 614400, true},
      {true, 614401, false},
      {false, 614400, true},
      {false, 614401, false},
      {false, 0, false},  // an empty 200: the caller is told
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.gzip ? " gzip" : " plain"));
    testserver::Route route;
    route.body = std::string(c.size, 'a');
    route.gzip = c.gzip;
    route.chunked = !c.gzip;
    server.SetRoute("/big", route);
    ASSERT_EQ(control->ListSearch(Params("/big")), 1);
    ASSERT_TRUE(log.WaitFor(++n));
    EXPECT_EQ(log.messages.back().code, kCloudListSearch);
    EXPECT_EQ(log.messages.back().arg, c.stored ? 0 : -1);
    if (c.stored) {
      EXPECT_EQ(Stored(kCloudListSearch).size(), c.size);
    }
  }
  // A failure leaves the last stored answer as it was.
  EXPECT_EQ(Stored(kCloudListSearch).size(), 614400u);
}

TEST_F(CloudControlTest, ErrorPageWithoutBodyFails) {
  testserver::Route route;
  route.status = 404;
  server.SetRoute("/missing", route);
  ASSERT_EQ(control->DetailSearch(Params("/missing")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, kCloudDetailSearch);
  EXPECT_EQ(log.messages[0].arg, -1);
  EXPECT_EQ(control->GetSearchResult(kCloudDetailSearch), nullptr);
}

TEST_F(CloudControlTest, SecondSearchCancelsTheFirst) {
  testserver::Route slow = cloudtest::Answer("{\"slow\":1}");
  slow.delayMs = 300;
  server.SetRoute("/slow", slow);
  server.SetRoute("/fast", cloudtest::Answer("{\"fast\":1}"));
  ASSERT_EQ(control->ListSearch(Params("/slow")), 1);
  ASSERT_EQ(control->DetailSearch(Params("/fast")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.messages[0].code, kCloudDetailSearch);
  EXPECT_EQ(log.messages[0].arg, 0);
  EXPECT_EQ(control->GetSearchResult(kCloudListSearch), nullptr);
  EXPECT_EQ(Stored(kCloudDetailSearch), "{\"fast\":1}");
}

TEST_F(CloudControlTest, FailureAndNewSearchStartFromAnEmptyBuffer) {
  // Bytes of a failed answer must not lead the next one.
  Inject(_zerva_vi::CVHttpClient::kEvData, "stale");
  Inject(_zerva_vi::CVHttpClient::kEvFailed);
  Inject(_zerva_vi::CVHttpClient::kEvData, "{\"a\":1}");
  Inject(_zerva_vi::CVHttpClient::kEvFinished);
  // Bytes of an unfinished answer must not lead the next search's answer.
  Inject(_zerva_vi::CVHttpClient::kEvData, "half");
  server.SetRoute("/next", cloudtest::Answer("{\"b\":2}"));
  ASSERT_EQ(control->ListSearch(Params("/next")), 1);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.messages[0].arg, -1);
  EXPECT_EQ(log.messages[1].arg, 0);
  EXPECT_EQ(log.messages[2].arg, 0);
  EXPECT_EQ(Stored(kCloudListSearch), "{\"b\":2}");
  // An HTTP failure leaves the stored answer of its kind as it was.
  Inject(_zerva_vi::CVHttpClient::kEvTimedOut);
  ASSERT_TRUE(log.WaitFor(4));
  EXPECT_EQ(log.messages[3].code, kCloudListSearch);
  EXPECT_EQ(log.messages[3].arg, -1);
  EXPECT_EQ(Stored(kCloudListSearch), "{\"b\":2}");
}

TEST_F(CloudControlTest, EventsOfAnEarlierRequestAreDropped) {
  server.SetRoute("/x", cloudtest::Answer("{\"x\":1}"));
  ASSERT_EQ(control->ListSearch(Params("/x")), 1);
  ASSERT_TRUE(log.WaitFor(1));
  _zerva_vi::tagHttpEventInfo old{0, 0, control->RequestCounter() + 5};
  char bytes[] = "junk";
  control->OnHttpEvent(nullptr, _zerva_vi::CVHttpClient::kEvData, bytes, 4, &old);
  control->OnHttpEvent(nullptr, _zerva_vi::CVHttpClient::kEvFailed, nullptr, 0, &old);
  RunLoop::Main().RunPending();
  EXPECT_EQ(log.messages.size(), 1u);
}

TEST_F(CloudControlTest, AnswerIsKeptInTheEngineCodePage) {
  Inject(_zerva_vi::CVHttpClient::kEvData, "{\"t\":\"\xE5\xA4\xA9\"}");  // 天 in UTF-8
  Inject(_zerva_vi::CVHttpClient::kEvFinished);
  EXPECT_EQ(Stored(kCloudListSearch), "{\"t\":\"\xCC\xEC\"}");  // 天 in GBK
}

}  // namespace
}  // namespace _zerva_framework
