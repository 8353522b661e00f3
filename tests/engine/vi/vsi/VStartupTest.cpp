// Runs in a process of its own: it sees the base library before start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;

namespace {

std::vector<std::string> g_reports;

// Stored as "category text", so the test compares whole report lines.
void Collect(const CVString& message, const char* category, const char*, int) {
  std::string text;
  // Each character is narrowed to char, which is enough for the plain messages compared here.
  for (int i = 0; i < message.GetLength(); ++i) text += static_cast<char>(message[i]);
  g_reports.push_back(std::string(category) + " " + text);
}

// The registry refuses the registration before start-up, so this creator is never run.
int NeverCalled(const CVString&, IVInterface**) { return 0; }

TEST(StartupTest, NothingWorksBeforeStartAndEverythingAfter) {
  CVErrorInfo::SetReportSink(Collect);
  // Before VosGlobalInit, posting returns 0 and reports one error instead of queuing anything.
  EXPECT_EQ(CVMsg::PostMessage(39, 0, 0, nullptr), 0);
  EXPECT_EQ(g_reports, std::vector<std::string>{"vi/vos/vsi/VMsg Error: not initialized"});
  EXPECT_EQ(RunLoop::Main().PendingTasks(), 0u);

  // Preset to a marker value so that the check after CreateInstance shows a refused call leaves
  // out untouched.
  IVInterface* out = reinterpret_cast<IVInterface*>(0x1);
  EXPECT_EQ(CVComponentRegistry::Register(CVString("zerva_map_style_0"), NeverCalled), kVUnexpected);
  EXPECT_EQ(CVComponentRegistry::CreateInstance(CVString("zerva_map_style_0"), CVString("zerva_map_style_engine"),
                                                &out),
            kVUnexpected);
  EXPECT_EQ(out, reinterpret_cast<IVInterface*>(0x1));

  EXPECT_EQ(VosGlobalInitCount(), 0);
  VosGlobalInit();
  EXPECT_EQ(VosGlobalInitCount(), 1);
  CVThreadGateTable* table = CVThreadGateTable::GetInstance();
  // These states are what start-up leaves on the process-wide gate table.
  EXPECT_EQ(table->GetGate(301)->GetState(), CVThreadGate::kAboutToSleep);
  EXPECT_EQ(table->GetGate(200)->GetState(), CVThreadGate::kRunning);
  EXPECT_EQ(CVMsg::PostMessage(39, 0, 0, nullptr), 1);
  VosGlobalInit();  // only counts
  EXPECT_EQ(VosGlobalInitCount(), 2);
  // One task: the message posted after the first init; the second init queued nothing.
  EXPECT_EQ(RunLoop::Main().PendingTasks(), 1u);
  // Runs the queued message so that nothing posted here is left on the main loop.
  RunLoop::Main().RunPending();
  CVErrorInfo::SetReportSink(nullptr);
  // Still only the report from before start-up: nothing after init reported an error.
  EXPECT_EQ(g_reports.size(), 1u);
}

}  // namespace
