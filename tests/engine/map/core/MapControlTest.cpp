// The map control on the main thread: the component, Init, render requests
// and their latch, the data engine's events, layers and display switches,
// the hit test and the commands it forwards to the data engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "engine/vi/vsi/VDns.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tools/testserver/TestServer.h"

using namespace mapctl_test;

namespace {

using MapControlTest = MapControlEnv;
using Strings = std::vector<std::string>;

// The registry and QueryInterface refuse unknown interface names and a null out pointer with
// kVNoInterface, and no control exists before the test makes one.
TEST_F(MapControlTest, ComponentAnswersOnlyItsInterfaceAndSharesTheFirstControl) {
  IVInterface* obj = nullptr;
  const CVString component(kMapControlComponent);
  EXPECT_EQ(_zerva_vi::CVComponentRegistry::CreateInstance(component, CVString(u"zerva_map_other"), &obj),
            _zerva_vi::kVNoInterface);
  EXPECT_EQ(CVMapControl::CreateComponent(CVString(kMapControlInterface), nullptr), _zerva_vi::kVNoInterface);
  EXPECT_EQ(CVMapControl::GetControlCount(), 0);

  // The first control made becomes the one that GetFirstControl returns.
  CVMapControl* first = NewControl();
  EXPECT_EQ(CVMapControl::GetFirstControl(), first);
  void* out = nullptr;
  EXPECT_EQ(first->QueryInterface(CVString(u"zerva_map_other"), &out), _zerva_vi::kVNoInterface);
  EXPECT_EQ(first->QueryInterface(CVString(kMapControlInterface), nullptr), _zerva_vi::kVNoInterface);
  EXPECT_EQ(first->AddRef(), 2);  // the wrong queries left the count alone
  first->Release();

  // The registry hands out the same first control again; CreateMapControl a new one.
  ASSERT_EQ(_zerva_vi::CVComponentRegistry::CreateInstance(component, CVString(kMapControlInterface), &obj), 0);
  EXPECT_EQ(static_cast<IVMapbaseInterface*>(obj), static_cast<IVMapbaseInterface*>(first));
  first->Release();
  CVMapControl* second = NewControl();
  EXPECT_NE(second, first);
  // A second NewControl makes a distinct control, and the count reaches 2.
  EXPECT_EQ(CVMapControl::GetControlCount(), 2);
  EXPECT_EQ(FakeStyle::instance->reloadId, 1u);
  EXPECT_EQ(first->GetControlKind(), 2);
}

TEST_F(MapControlTest, InitHandsTheSettingsToTheEnginesOnce) {
  // Init reads Settings(), passes six strings and seven numbers to the data engine in this order,
  // then runs the style set-up steps in the order listed.
  CVMapControl* c = NewControl();
  EXPECT_EQ(c->Init(Settings()), 1);
  FakeDataEngine* engine = FakeDataEngine::instance;
  EXPECT_EQ(engine->initArgs, (Strings{"cfg", "style", "vmp", "tmp", "past", "import"}));
  EXPECT_EQ(engine->initNumbers, (std::vector<int>{640, 960, 2, 1, 2, 3, 4}));
  EXPECT_FLOAT_EQ(GetDpiScale(), 1.0f);  // 330 / 330
  EXPECT_EQ(FakeStyle::instance->calls,
            (Strings{"Init ResPack.rs", "LoadCustomStyles", "SetStyleParams 326 0"}));
  ASSERT_EQ(engine->commands.size(), 1u);  // only the satellite tile image exists
  EXPECT_EQ(engine->commands[0].code, 111);
  EXPECT_EQ(c->IsInitialized(), 1);
  // A successful Init leaves the control initialised and holding an HTTP client.
  EXPECT_NE(c->GetHttpClient(), nullptr);

  // A second control finds the engine initialised and does not ask again.
  CVMapControl* d = NewControl();
  EXPECT_EQ(d->Init(Settings()), 1);
  EXPECT_EQ(engine->inits, 1);
}

TEST_F(MapControlTest, InitFailuresFollowTheEngineResults) {
  // The data engine refuses: the control is still listed, the next Init retries.
  FakeDataEngine::initAnswer = 0;
  CVMapControl* a = NewControl();
  EXPECT_EQ(a->Init(Settings()), 0);
  // IsInitialized still reports 1 although Init returned 0.
  EXPECT_EQ(a->IsInitialized(), 1);
  FakeDataEngine::initAnswer = 1;
  CVMapControl* b = NewControl();
  EXPECT_EQ(b->Init(Settings()), 1);
  // inits reaching 2 shows that the refused first call did not leave the engine counted as set up.
  EXPECT_EQ(FakeDataEngine::instance->inits, 2);
}

TEST_F(MapControlTest, ASecondInitChangesNothing) {
  CVMapControl* c = ReadyControl();
  _zerva_vi::CVHttpClient* client = c->GetHttpClient();
  // Init on a ready control returns 0. The control keeps a single listing, the same HTTP client
  // and a single engine init.
  EXPECT_EQ(c->Init(Settings()), 0);
  EXPECT_EQ(CVMapControl::ListedCount(c), 1);
  EXPECT_EQ(c->GetHttpClient(), client);
  EXPECT_EQ(FakeDataEngine::instance->inits, 1);
}

// Messages carry the control by address only; what a released control left
// queued must reach nobody, or a control made later at that address would
// take it for its own.
TEST_F(MapControlTest, MessagesQueuedByAReleasedControlAreNotDelivered) {
  CVMapControl* stays = NewControl();
  CVMapControl* goes = NewControl();
  // The control is dropped from the fixture's list because this test releases it itself.
  controls.pop_back();
  // Empties the log of whatever creating the controls wrote.
  log->Take();
  // goes queues two messages and stays queues one, each carrying its own control's message data as
  // the address.
  ASSERT_NE(goes->OnRenderRequest(39, 1, 0), 0);
  ASSERT_NE(stays->OnRenderRequest(39, 1, 0), 0);
  ASSERT_NE(goes->OnRenderRequest(39, 0, 0), 0);
  // The address is kept so it can be compared after the release.
  void* gone = goes->GetMsgData();
  goes->Release();
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  // Only stays's message is delivered; neither of goes's two messages reaches the log.
  ASSERT_EQ(log->entries.size(), 1u);
  EXPECT_EQ(log->entries[0].data, stays->GetMsgData());
  EXPECT_NE(log->entries[0].data, gone);
  log->entries.clear();
}

TEST_F(MapControlTest, FailedStyleSetUpLeavesTheControlUninitialised) {
  FakeStyle::failInit = true;
  CVMapControl* c = NewControl();
  EXPECT_EQ(c->Init(Settings()), 0);
  EXPECT_EQ(c->IsInitialized(), 0);
  // The failed style Init is followed by clearing the styles and then the images.
  EXPECT_EQ(FakeStyle::instance->calls, (Strings{"Init ResPack.rs", "ClearStyles", "ClearImages"}));
  // Not listed: a data pass does not visit it.
  c->OnResume();
  // The layer is added with update mask 6 and interval 500. Auto-advance moves the clock, so the
  // interval has passed by the time the data pass runs.
  FakeLayer* map = AsFake(c->AddLayer(nullptr, 6, 500, CVString(u"map")));
  clock.SetAutoAdvance(true);
  CVMapControl::RunDataPassOnce();
  EXPECT_EQ(map->updates.load(), 0);
}

TEST_F(MapControlTest, LayersEnterTheDrawListByName) {
  CVMapControl* c = ReadyControl();
  // Lists names in draw order, with a non-zero arg in parentheses, so mappoi appears twice with
  // args 1 and 2.
  auto order = [c] {
    std::vector<std::string> out;
    for (const auto& e : c->GetDrawList())
      out.push_back(FakeDataEngine::Utf(e.layer->GetName()) + (e.arg ? "(" + std::to_string(e.arg) + ")" : ""));
    return out;
  };
  EXPECT_EQ(order(), (Strings{"map", "heatmap", "its", "itsevent", "mappoi(1)", "mappoi(2)"}));
  // An unknown name adds nothing. ground and tile go straight after map, ahead of heatmap.
  EXPECT_EQ(c->AddLayer(nullptr, 0, 0, CVString(u"sky")), nullptr);
  c->AddLayer(nullptr, 0, 0, CVString(u"ground"));
  c->AddLayer(nullptr, 6, 500, CVString(u"tile"));
  EXPECT_EQ(order(), (Strings{"map", "ground", "tile", "heatmap", "its", "itsevent", "mappoi(1)", "mappoi(2)"}));

  // Starting flags: traffic, heat map and tile hidden; POI and events clickable.
  const struct {
    const char16_t* name;
    int shown, clickable;
  } flags[] = {{u"map", 1, 0},  {u"its", 0, 0},     {u"itsevent", 0, 1}, {u"mappoi", 1, 1},
               {u"heatmap", 0, 0}, {u"ground", 1, 0}, {u"tile", 0, 0}};
  for (const auto& f : flags) {
    FakeLayer* l = Layer(c, f.name);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->IsShow(), f.shown) << FakeDataEngine::Utf(CVString(f.name));
    EXPECT_EQ(l->IsClickable(), f.clickable) << FakeDataEngine::Utf(CVString(f.name));
    // Every named layer belongs to this control and uses its camera.
    EXPECT_EQ(l->GetOwner(), static_cast<IVMapbaseInterface*>(c));
    EXPECT_EQ(l->GetCamera(), c->GetCamera());
  }
  EXPECT_EQ(Layer(c, u"map")->GetUpdateMask(), 6u);
  EXPECT_EQ(Layer(c, u"map")->GetUpdateInterval(), 500u);
}

// With no traffic layer listed, the heat map goes to the end of the draw list, and its, added
// next, follows it.
TEST_F(MapControlTest, HeatmapWithoutTrafficGoesLastAndTrafficFollowsIt) {
  CVMapControl* c = NewControl();
  c->AddLayer(nullptr, 0, 0, CVString(u"heatmap"));
  c->AddLayer(nullptr, 0, 0, CVString(u"its"));
  const auto list = c->GetDrawList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].layer->GetName().Compare(u"heatmap"), 0);
  EXPECT_EQ(list[1].layer->GetName().Compare(u"its"), 0);
}

TEST_F(MapControlTest, RemoveSwapAndFindWorkOnListedLayersOnly) {
  CVMapControl* c = ReadyControl();
  CBaseLayer* ground = c->AddLayer(nullptr, 0, 0, CVString(u"ground"));
  // GetLayerIndex counts positions in the layer list, not the draw list. RemoveLayer returns the
  // index the layer had, and afterwards the index is -1.
  EXPECT_EQ(c->GetLayerIndex(ground), 5);
  EXPECT_EQ(c->RemoveLayer(ground), 5);
  EXPECT_EQ(c->GetLayerIndex(ground), -1);
  // A name that is not found yields the all-layers handle rather than null.
  EXPECT_EQ(c->FindLayer(CVString(u"ground")), AllLayersHandle());
  EXPECT_EQ(c->GetLayerIndexByName(CVString(u"its")), 1);

  // Removing a remembered layer forgets it: traffic switches do nothing.
  CBaseLayer* its = c->FindLayer(CVString(u"its"));
  EXPECT_EQ(c->RemoveLayer(its), 1);
  c->ShowTrafficMap(1);
  // itsevent stays hidden: with its gone, the traffic switch shows neither layer.
  EXPECT_EQ(Layer(c, u"itsevent")->IsShow(), 0);

  CBaseLayer* map = c->FindLayer(CVString(u"map"));
  CBaseLayer* heat = c->FindLayer(CVString(u"heatmap"));
  // SwapLayers changes only the draw list. Swapping with the removed its layer returns 0.
  EXPECT_EQ(c->SwapLayers(map, heat), 1);
  EXPECT_EQ(c->GetDrawList()[0].layer, heat);
  EXPECT_EQ(c->GetLayerIndex(map), 0);  // the layer list keeps its order
  EXPECT_EQ(c->SwapLayers(map, its), 0);
}

// Render requests on the test clock. The latch is armed at each frame start
// (39/3 with 1) and the frame end (39/3 with 0) tells whether another frame
// was asked for meanwhile.
TEST_F(MapControlTest, RenderLatchCases) {
  CVMapControl* c = NewControl();
  // Holds the control's own address as a number, which is passed below as the value of a request
  // made during a frame.
  const unsigned long self = reinterpret_cast<unsigned long>(static_cast<IVMapbaseInterface*>(c));

  // Before any frame: the latch runs, the last frame end is long ago.
  EXPECT_EQ(c->OnRenderRequest(39, 1000, 0), 1);
  EXPECT_EQ(log->Take(true), (Strings{"1/10000"}));

  // Code 1 during a frame posts nothing; the frame end reports 1.
  AdvanceMs(20);
  EXPECT_EQ(c->OnRenderRequest(39, 3, 1), 1);
  AdvanceMs(5);
  EXPECT_EQ(c->OnRenderRequest(39, 1, self), 1);
  EXPECT_EQ(c->OnRenderRequest(39, 3, 0), 1);
  EXPECT_TRUE(log->Take().empty());

  // A quiet frame: the latch stays armed, the end reports 0, and a request
  // then posts 39/1 with its value.
  c->OnRenderRequest(39, 3, 1);
  EXPECT_EQ(c->OnRenderRequest(39, 3, 0), 0);
  // Code 2 posts 2/0, and code 103 posts 1/103, taking the code as its value.
  EXPECT_EQ(c->OnRenderRequest(39, 2, 0), 1);
  EXPECT_EQ(c->OnRenderRequest(39, 103, 0), 1);
  EXPECT_EQ(log->Take(true), (Strings{"2/0", "1/103"}));

  // Latch running: within 1000 ms of the frame end nothing is posted; later
  // 39/1 with 10000. A stop (39/2) is refused while the latch runs.
  AdvanceMs(1000);
  EXPECT_EQ(c->OnRenderRequest(39, 1000, 0), 1);
  EXPECT_EQ(c->OnRenderRequest(39, 2, 0), 0);
  EXPECT_EQ(log->Take(true), Strings{});
  AdvanceMs(1);
  EXPECT_EQ(c->OnRenderRequest(39, 1000, 0), 1);
  EXPECT_EQ(log->Take(true), (Strings{"1/10000"}));

  // A frame code with a value other than 0 or 1, an unknown code, and message 40 each return -1.
  EXPECT_EQ(c->OnRenderRequest(39, 3, 7), -1);
  EXPECT_EQ(c->OnRenderRequest(39, 55, 0), -1);
  EXPECT_EQ(c->OnRenderRequest(40, 1, 0), -1);
}

TEST_F(MapControlTest, PauseTwicePostsOneStopAndResumeStarts) {
  CVMapControl* c = ReadyControl();
  // A ready control starts paused.
  EXPECT_EQ(c->IsPaused(), 1);
  // Resuming starts rendering, marks a draw as pending and posts 1.
  c->OnResume();
  EXPECT_EQ(c->IsPaused(), 0);
  EXPECT_EQ(c->IsRenderStarted(), 1);
  EXPECT_EQ(c->GetDrawPending(), 1);
  EXPECT_EQ(log->Take(), (Strings{"1"}));
  // The second pause returns 0 and posts nothing, so only one 0 is logged.
  EXPECT_EQ(c->OnPause(), 1);
  EXPECT_EQ(c->OnPause(), 0);
  EXPECT_EQ(log->Take(), (Strings{"0"}));
  EXPECT_EQ(c->IsRenderStarted(), 0);
}

TEST_F(MapControlTest, TileEventsMarkTheShownLayers) {
  CVMapControl* c = ReadyControl();
  FakeLayer* map = Layer(c, u"map");
  FakeLayer* poi = Layer(c, u"mappoi");
  // Code 11 with arg 0 marks only the POI layer, and with arg 1 marks the map layer too. Code 31
  // marks both. Code 13 with arg 0 and the unknown code 77 mark nothing and return 0.
  const struct {
    int code;
    unsigned long arg;
    int result, map, poi;
  } cases[] = {{11, 0, 1, 0, 1}, {11, 1, 1, 1, 1}, {31, 0, 1, 1, 1}, {13, 0, 0, 0, 0}, {77, 1, 0, 0, 0}};
  for (const auto& k : cases) {
    // The codes are reset for each case, so every check sees only that event's marks.
    map->SetUpdateCode(0);
    poi->SetUpdateCode(0);
    EXPECT_EQ(c->Update(nullptr, 65289, k.code, k.arg), k.result) << k.code;
    EXPECT_EQ(map->GetUpdateCode(), k.map) << k.code << "/" << k.arg;
    EXPECT_EQ(poi->GetUpdateCode(), k.poi) << k.code << "/" << k.arg;
  }
  // Message 41 is not handled and returns 0.
  EXPECT_EQ(c->Update(nullptr, 41, 11, 1), 0);
  // Hidden layers are not marked.
  poi->SetShow(0);
  poi->SetUpdateCode(0);
  c->Update(nullptr, 65289, 11, 0);
  EXPECT_EQ(poi->GetUpdateCode(), 0);
  // The style reload swaps the style data and is left to other observers too.
  EXPECT_EQ(c->Update(nullptr, 65289, 13, 1), 0);
  EXPECT_EQ(FakeStyle::instance->calls.back(), "SwapStyleData");
}

TEST_F(MapControlTest, DataEventsRefreshEveryControl) {
  CVMapControl* a = ReadyControl();
  CVMapControl* b = ReadyControl();
  for (CVMapControl* c : {a, b}) {
    // Traffic and the heat map are shown on both controls so all four layers take updates; their
    // codes are then reset.
    c->ShowTrafficMap(1);
    c->ShowHotMap(1, 0, CVString());
    for (const char16_t* n : {u"its", u"itsevent", u"heatmap", u"map"}) Layer(c, n)->SetUpdateCode(0);
  }
  // Delivered to the first observer only, as the message system does.
  EXPECT_EQ(a->Update(nullptr, 65289, 21, 0), 1);
  EXPECT_EQ(a->Update(nullptr, 65289, 32, 0), 1);
  EXPECT_EQ(a->Update(nullptr, 65289, 31, 0), 1);
  // Events 21, 32 and 31, sent to a alone, mark all four layers of b as well.
  for (CVMapControl* c : {a, b})
    for (const char16_t* n : {u"its", u"itsevent", u"heatmap", u"map"})
      EXPECT_EQ(Layer(c, n)->GetUpdateCode(), 1) << (c == a ? "a " : "b ") << FakeDataEngine::Utf(CVString(n));
  // Clearing the heat map reaches both too, a hidden one included (its
  // tiles are of the old data version).
  const int before = Layer(b, u"heatmap")->clears;
  b->ShowHotMap(0, 0, CVString());
  Layer(b, u"heatmap")->SetUpdateCode(0);
  EXPECT_EQ(a->Update(nullptr, 65289, 32, 1), 1);
  // Event 32 with arg 1 clears b's hidden heat map exactly once.
  EXPECT_EQ(Layer(b, u"heatmap")->clears, before + 1);
  Layer(b, u"heatmap")->SetUpdateCode(0);
  EXPECT_EQ(a->Update(nullptr, 65289, 32, 0), 1);
  EXPECT_EQ(Layer(b, u"heatmap")->GetUpdateCode(), 0);  // a hidden one loads nothing
}

TEST_F(MapControlTest, ShowLayersChangesOnlyWhatDiffers) {
  CVMapControl* c = ReadyControl();
  log->Take();
  FakeLayer* poi = Layer(c, u"mappoi");
  // Showing the POI layer while it is already shown posts nothing.
  c->ShowLayers(poi, 1);
  EXPECT_TRUE(log->Take().empty());
  // The POI handle hides the layer, and IsLayerShown then reports it as hidden.
  c->ShowLayers(PoiLayerHandle(), 0);
  EXPECT_EQ(poi->IsShow(), 0);
  EXPECT_EQ(c->IsLayerShown(poi), 0);
  c->ShowLayers(poi, 1);
  // Once shown again, the layer is marked for update.
  EXPECT_EQ(poi->GetUpdateCode(), 1);
  EXPECT_EQ(log->Take().size(), 1u);  // the second start falls within the first one's second
  FakeLayer stranger;
  // A layer that does not belong to the control reads as hidden and cannot be made clickable.
  EXPECT_EQ(c->IsLayerShown(&stranger), 0);
  EXPECT_EQ(c->SetLayerClickable(&stranger, 1), 0);
}

TEST_F(MapControlTest, TrafficSwitchTurnsOnOnceAndOffClears) {
  CVMapControl* c = ReadyControl();
  FakeLayer* its = Layer(c, u"its");
  FakeLayer* events = Layer(c, u"itsevent");
  // The flag is global, so it is reset before the switch.
  TrafficSwitchFlag.store(0);
  c->ShowTrafficMap(1);
  // The second switch-on changes nothing: the log holds one post.
  c->ShowTrafficMap(1);
  EXPECT_EQ(TrafficSwitchFlag.load(), 1);
  EXPECT_EQ(its->IsShow(), 1);
  EXPECT_EQ(events->IsShow(), 1);
  EXPECT_EQ(log->Take().size(), 1u);
  // Switching off clears both layers once and hides them.
  c->ShowTrafficMap(0);
  EXPECT_EQ(its->clears, 1);
  EXPECT_EQ(events->clears, 1);
  EXPECT_EQ(its->IsShow(), 0);
}

TEST_F(MapControlTest, SatelliteSwitchRaisesAndResetsTheMaxLevel) {
  CVMapControl* c = ReadyControl();
  // Satellite on raises the max level to 20, hands (1, 3) to the map layer and passes the flag to
  // the POI layer. Switching it off brings back 19.
  c->ShowSatelliteMap(1, 3);
  EXPECT_EQ(c->GetMapStatusLimits().maxLevel, 20);
  EXPECT_EQ(Layer(c, u"map")->satellite, std::make_pair(1, 3));
  EXPECT_EQ(Layer(c, u"mappoi")->satellite.first, 1);
  c->ShowSatelliteMap(0, 0);
  EXPECT_EQ(c->GetMapStatusLimits().maxLevel, 19);
}

TEST_F(MapControlTest, MapModeHeatMapAndPredictionReachTheirLayers) {
  CVMapControl* c = ReadyControl();
  // Map mode 2 reaches the map layer and clears it once, while the heat map is expected to have
  // mode 1.
  EXPECT_EQ(c->SetLayerMapMode(2), 1);
  EXPECT_EQ(Layer(c, u"map")->GetMapMode(), 2);
  EXPECT_EQ(Layer(c, u"map")->clears, 1);
  EXPECT_EQ(Layer(c, u"heatmap")->GetMapMode(), 1);
  EXPECT_EQ(c->GetLayerMapMode(), 2);

  // The heat map kind comes from the engine's answer. The text goes to the engine, and the heat
  // map is shown and cleared.
  FakeDataEngine::instance->heatKindAnswer = 4;
  c->ShowHotMap(1, 0, CVString(u"driver7"));
  EXPECT_EQ(FakeDataEngine::instance->heatText, "driver7");
  EXPECT_EQ(c->GetHeatMapKind(), 4);
  EXPECT_EQ(Layer(c, u"heatmap")->IsShow(), 1);
  EXPECT_EQ(Layer(c, u"heatmap")->clears, 1);

  // The prediction arguments go to the traffic layer, and command 401 is sent.
  EXPECT_EQ(c->ShowPreTraffic(2, 17), 1);
  EXPECT_EQ(Layer(c, u"its")->prediction, std::make_pair(2, 17));
  EXPECT_EQ(FakeDataEngine::instance->commands.back().code, 401);
}

TEST_F(MapControlTest, GroundDataNeedsAListedGroundLayer) {
  CVMapControl* c = ReadyControl();
  CVMapControl* other = ReadyControl();
  CBaseLayer* ground = c->AddLayer(nullptr, 0, 0, CVString(u"ground"));
  CBaseLayer* foreign = other->AddLayer(nullptr, 0, 0, CVString(u"ground"));
  CVBundle b;
  // An empty bundle has no groundaddr handle, so it is refused.
  EXPECT_EQ(c->AddGroundData(b), 0);  // no handle
  b.SetHandle(CVString(u"groundaddr"), reinterpret_cast<unsigned long>(foreign));
  // A ground layer that belongs to another control is refused and left untouched.
  EXPECT_EQ(c->AddGroundData(b), 0);
  EXPECT_EQ(AsFake(foreign)->groundAdds, 0);
  b.SetHandle(CVString(u"groundaddr"), reinterpret_cast<unsigned long>(ground));
  // Only a ground layer listed in this control accepts the data.
  EXPECT_EQ(c->AddGroundData(b), 1);
  c->RemoveLayer(ground);
  EXPECT_EQ(c->AddGroundData(b), 0);  // a removed layer's handle is refused
}

TEST_F(MapControlTest, HitTestTakesTheNearestAndTheLaterLayerOnATie) {
  CVMapControl* c = ReadyControl();
  c->GetCamera()->SetViewport(640, 960);
  CMapStatus s;
  s.fLevel = 15;
  s.winRound.SetRect(0, 0, 640, 960);
  c->SetMapStatus(s, 0, 0, 0);
  c->Draw();  // lays the status out for the camera
  FakeLayer* events = Layer(c, u"itsevent");
  FakeLayer* poi = Layer(c, u"mappoi");
  const _zerva_vi::CVPoint pt(320, 480);
  CVBundle result;

  // Both layers answer with 12 as their nearest distance (the POI layer also with 30). On the tie,
  // the later layer in the draw list, mappoi, wins within radius 40.
  events->hits = {12};
  poi->hits = {30, 12};
  ASSERT_EQ(c->HitTest(AllLayersHandle(), &pt, &result, 40), 1);
  EXPECT_EQ(result.GetBundleArray(CVString(u"dataset"))->GetAt(0).GetString(CVString(u"ud"))->Compare(u"mappoi"), 0);

  // One named layer answers alone, the result as it wrote it.
  result.Clear();
  EXPECT_EQ(c->HitTest(events, &pt, &result, 40), 1);
  EXPECT_EQ(result.GetBundleArray(CVString(u"dataset"))->GetSize(), 1);

  // The largest distance is still copied but counts as no hit.
  events->hits.clear();
  poi->hits = {-1};
  result.Clear();
  EXPECT_EQ(c->HitTest(AllLayersHandle(), &pt, &result, 40), 0);
  EXPECT_NE(result.GetBundleArray(CVString(u"dataset")), nullptr);

  // Another control's animation makes every hit test miss.
  poi->hits = {3};
  CVMapControl* other = ReadyControl();
  CMapStatus far = s;
  far.fLevel = 10;
  other->GetCamera()->SetViewport(640, 960);
  // The status is animated over 1000 ms, so the other control's animation is running.
  other->SetMapStatus(far, 1, 1000, 0);
  ASSERT_EQ(other->IsAnimationRunning(), 1);
  EXPECT_EQ(c->HitTest(AllLayersHandle(), &pt, &result, 40), 0);
  other->StopAnimation();
  // Once the animation stops, the hit test finds the POI again.
  EXPECT_EQ(c->HitTest(AllLayersHandle(), &pt, &result, 40), 1);
}

TEST_F(MapControlTest, OfflineCommandsCarryTheirArguments) {
  CVMapControl* c = ReadyControl();
  FakeDataEngine* e = FakeDataEngine::instance;
  e->commands.clear();
  // An id of -1 with flag 1 sends the all-cities command carrying the third argument and -1; a
  // city id sends its own command carrying the id.
  EXPECT_EQ(c->StartOfflineCity(-1, 1, 5), 1);
  EXPECT_EQ(c->StartOfflineCity(131, 0, 0), 1);
  EXPECT_EQ(c->StopOfflineCity(-1, 1, 2), 1);
  EXPECT_EQ(c->StopOfflineCity(131, 0, 0), 1);
  EXPECT_EQ(c->UpdateOfflineCity(-1, 1), 1);
  EXPECT_EQ(c->UpdateOfflineCity(131, 0), 1);
  EXPECT_EQ(c->RemoveOfflineCity(131, 0), 1);
  EXPECT_EQ(c->RemoveOfflineCity(-1, 1), 1);
  EXPECT_EQ(c->AddOfflineCity(131), 1);
  EXPECT_EQ(c->CheckOfflineCity(131), 1);
  EXPECT_EQ(c->OnRecordImport(1, 0), 1);
  EXPECT_EQ(c->SendKindCommand(6), 1);
  // SendKindCommand(4) returns 1 but adds no command, so thirteen calls leave twelve entries.
  // OnRecordImport passes its two arguments in reverse order.
  EXPECT_EQ(c->SendKindCommand(4), 1);
  const std::vector<std::pair<int, std::vector<int>>> want = {
      {213, {5, -1}}, {204, {131}}, {214, {2, -1}}, {206, {131}}, {213, {1, -1}}, {205, {131}}, {207, {131}},
      {209, {-1}},    {202, {131}}, {215, {131}},   {210, {0, 1}}, {801, {}}};
  ASSERT_EQ(e->commands.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e->commands[i].code, want[i].first) << i;
    EXPECT_EQ(e->commands[i].in, want[i].second) << i;
  }
  e->commands.clear();
  // The four kinds go out in a fixed order.
  c->SendAllKindsCommand();
  std::vector<int> codes;
  for (const auto& k : e->commands) codes.push_back(k.code);
  EXPECT_EQ(codes, (std::vector<int>{303, 502, 405, 802}));
}

TEST_F(MapControlTest, CityListsBecomeBundles) {
  CVMapControl* c = ReadyControl();
  FakeDataEngine* e = FakeDataEngine::instance;
  CVBundle out;
  // With no downloads, the list call fails and adds no dataset key.
  EXPECT_EQ(c->GetOfflineCityList(&out), 0);
  EXPECT_FALSE(out.ContainsKey(CVString(u"dataset")));

  tagMapDownloadRecord r;
  r.id = 131;
  r.name = CVString(u"北京");
  r.update = 0;
  r.serverSize = 99;
  e->downloads.Add(r);
  r.id = 289;
  r.update = 1;
  e->downloads.Add(r);
  EXPECT_EQ(c->GetOfflineCityList(&out), 1);
  const auto* set = out.GetBundleArray(CVString(u"dataset"));
  ASSERT_EQ(set->GetSize(), 2);
  EXPECT_EQ(set->GetAt(0).GetInt(CVString(u"cty")), 2);
  // Both records carry serverSize 99, yet only the second entry has svr_size.
  EXPECT_FALSE(set->GetAt(0).ContainsKey(CVString(u"svr_size")));
  EXPECT_EQ(set->GetAt(1).GetInt(CVString(u"svr_size")), 99);
  CVBundle info;
  EXPECT_EQ(c->GetOfflineCityInfo(131, &info), 1);
  EXPECT_EQ(info.GetString(CVString(u"name"))->Compare(u"北京"), 0);

  tagMapCityRecord child;
  child.id = 7;
  child.name = CVString(u"child");
  tagMapCityRecord* children[] = {&child};
  tagMapCityRecord province;
  province.id = 1;
  province.cityType = 1;
  province.childCount = 1;
  // One province holds one child city, and GetCityList nests the child under a child array.
  province.children = children;
  e->cities.Add(province);
  CVBundle list;
  EXPECT_EQ(c->GetCityList(nullptr, &list), 1);
  const auto* child0 = list.GetBundleArray(CVString(u"dataset"))->GetAt(0).GetBundleArray(CVString(u"child"));
  ASSERT_NE(child0, nullptr);
  EXPECT_EQ(child0->GetAt(0).GetInt(CVString(u"id")), 7);
}

class FakeDirectory : public IVMapDirectory {
 public:
  // Answers one record carrying the requested level and the flags from trafficFlag, and keeps the
  // rectangle it was given.
  int Search(int /*kind*/, int level, const _zerva_vi::CVRect& rect, CMapDirectoryRecordArray& out) override {
    lastRect = rect;
    tagMapDirectoryRecord r;
    r.code = 131;
    r.name = CVString(u"北京");
    r.level = level;
    r.flags = trafficFlag;
    out.Add(r);
    return 1;
  }
  _zerva_vi::CVRect lastRect;
  uint32_t trafficFlag = 0;
};

TEST_F(MapControlTest, QueryCityDataByKind) {
  CVMapControl* c = ReadyControl();
  FakeDirectory dir;
  FakeDataEngine::instance->directory = &dir;
  CMapStatus s;
  s.ptCenter = {12958000.4, 4825900.9};
  s.fLevel = 12.7f;
  s.winRound.SetRect(0, 0, 640, 960);
  c->SetMapStatus(s, 0, 0, 0);

  // For its, the rst value follows the directory's traffic flag. bus is refused with rst -1.
  const struct {
    const char16_t* type;
    uint32_t flag;
    int result, rst;
  } cases[] = {{u"bus", 0, 0, -1}, {u"its", 0, 1, 0}, {u"its", 1, 1, 1}, {u"map", 0, 1, 1}, {u"sat", 0, 1, 0}};
  for (const auto& k : cases) {
    dir.trafficFlag = k.flag;
    CVBundle b;
    b.SetString(CVString(u"querytype"), CVString(k.type));
    EXPECT_EQ(c->QueryCityData(&b), k.result) << FakeDataEngine::Utf(CVString(k.type));
    EXPECT_EQ(b.GetInt(CVString(u"rst")), k.rst) << FakeDataEngine::Utf(CVString(k.type));
  }
  CVBundle b;
  b.SetString(CVString(u"querytype"), CVString(u"map"));
  c->QueryCityData(&b);
  EXPECT_EQ(b.GetInt(CVString(u"code")), 131);
  // Level 12.7 is passed on as 12.
  EXPECT_EQ(b.GetInt(CVString(u"level")), 12);
  // The rectangle is the centre ±500 truncated to ints. For x, 12957500.4 → 12957500 and
  // 12958500.4 → 12958500. For y, 4826400.9 → 4826400 on top and 4825400.9 → 4825400 below.
  EXPECT_EQ(dir.lastRect, _zerva_vi::CVRect(12957500, 4826400, 12958500, 4825400));
}

TEST_F(MapControlTest, CommandsWithoutADataEngineAnswerZero) {
  // The creator is cleared before the control is made, so the control has no data engine.
  CVMapControl::SetDataEngineCreator(nullptr);
  CVMapControl* c = NewControl();
  EXPECT_EQ(CVMapControl::GetDataEngine(), nullptr);
  CVBundle b;
  b.SetString(CVString(u"querytype"), CVString(u"map"));
  EXPECT_EQ(c->StartOfflineCity(-1, 1, 5), 0);
  EXPECT_EQ(c->AddOfflineCity(1), 0);
  EXPECT_EQ(c->GetOfflineCityList(&b), 0);
  EXPECT_EQ(c->QueryCityData(&b), 0);
  EXPECT_EQ(c->SendAllKindsCommand(), 0);
  // Without an engine, Init fails as well.
  EXPECT_EQ(c->Init(Settings()), 0);
}

}  // namespace

namespace {

// The statistics request goes to the map service host of the settings, with
// the encoded common parameter tail.
TEST_F(MapControlTest, UploadStatisticsAsksTheMapService) {
  // Switches to the system clock for this scope, since the request and the waiting below take real
  // time.
  ScopedClock wallClock(SystemClock::Instance());
  testserver::TestServer server;
  ASSERT_TRUE(server.Start());
  _zerva_vi::CVDNSCache::GetInstance()->Store(CVString("127.0.0.1"), htonl(INADDR_LOOPBACK), htons(server.Port()));
  ASSERT_EQ(_zerva_vi::CVHttpClient::StartService(), 1);
  // The saved settings are restored before the asserts, so a failing ASSERT does not leave the
  // changed host for later tests.
  const PlatformSettings saved = Settings::Get();
  PlatformSettings s = saved;
  s.mapServiceHost = server.Url("");
  Settings::Set(s);

  CVMapControl* c = ReadyControl();
  ASSERT_NE(c->GetHttpClient(), nullptr);
  // The upload runs asynchronously. The loop polls every 10 ms, up to 500 times (5 s), for a
  // request on the statistics path.
  c->UploadStatistics();
  std::vector<testserver::Request> got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = server.RequestsFor("/imap/sdk/tj");
  }
  Settings::Set(saved);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].QueryParam("qt"), "vmap");
  EXPECT_NE(got[0].query.find("&ctm="), std::string::npos) << got[0].query;
  // Cancels any pending request before the server stops.
  c->GetHttpClient()->CancelRequest();
  server.Stop();
}

TEST_F(MapControlTest, BackgroundSleepsTheEngineThreadsUnlessADownloadRuns) {
  CVMapControl* c = ReadyControl();
  // Other engine threads may signal the gate at any time (wake pending);
  // only "about to sleep" shows an arming.
  auto* gate = _zerva_vi::CVThreadGateTable::GetInstance()->GetGate(300);
  gate->SetRunning(0);  // as the data thread leaves it after a wait
  tagMapDownloadRecord running;
  // A download with status 1 makes OnBackground return 0 and leave the gate alone.
  running.status = 1;
  FakeDataEngine::instance->downloads.Add(running);
  EXPECT_EQ(c->OnBackground(), 0);
  EXPECT_NE(gate->GetState(), _zerva_vi::CVThreadGate::kAboutToSleep);
  FakeDataEngine::instance->downloads.RemoveAll();
  // With no downloads, OnBackground returns 1.
  EXPECT_EQ(c->OnBackground(), 1);
  log->Take();
  // Foregrounding posts 1 and leaves the gate not about to sleep.
  c->OnForeground();
  EXPECT_NE(gate->GetState(), _zerva_vi::CVThreadGate::kAboutToSleep);
  EXPECT_EQ(log->Take(), (Strings{"1"}));
}

}  // namespace
