/*
 * Tests CVComponentRegistry, which maps a component name to a creator function, together with the
 * reference counting of created objects. Widget is a component template whose QueryInterface
 * accepts only the interface name given as its template argument. On success it adds a reference,
 * and it deletes itself when Release brings the count to zero. g_live counts living widgets, so a
 * test can prove nothing leaked. The creators cover the VCreateNewComponent helper, an object that
 * queries itself, a process-wide pool, an init step that can fail, and a creator that calls back
 * into the registry.
 */
#include "engine/vi/vsi/VComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace _zerva_vi;

namespace {

// Live Widget count, zeroed in SetUp. A test ends at 0 only if every widget it created was
// deleted.
std::atomic<int> g_live{0};

// A component whose interface name is given by Name.
template <const char16_t* Name>
class Widget : public IVInterface {
 public:
  Widget() { ++g_live; }
  virtual ~Widget() { --g_live; }
  int QueryInterface(const CVString& iid, void** out) override {
    // A null out pointer or a different interface name fails before any reference is taken.
    if (!out || iid.Compare(Name) != 0) return kVNoInterface;
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return kVOk;
  }
  int AddRef() override { return m_ref.AddRef(); }
  int Release() override {
    const int n = m_ref.Release();
    // VDelete runs once the last reference is gone; the remaining count is returned for the tests
    // to check.
    if (n == 0) VDelete(this);
    return n;
  }
  int Count() const { return m_ref.Get(); }

 private:
  CVRefCount m_ref;
};

constexpr char16_t kStyleIid[] = u"zerva_map_style_engine";
constexpr char16_t kPoolIid[] = u"zerva_base_httpclientpool_control";
constexpr char16_t kLayerIid[] = u"zerva_map_vbaselayer_control";
using Style = Widget<kStyleIid>;
using Pool = Widget<kPoolIid>;
using Layer = Widget<kLayerIid>;

int CreateStyle(const CVString& iid, IVInterface** out) {
  return VCreateNewComponent<Style>(iid, out, U16(kStyleIid));
}
// A second creator for the same name; its result of 42 would show if the registry ever called it.
int CreateStyleOther(const CVString&, IVInterface**) { return 42; }

// Layers let the object decide about the name.
int CreateLayer(const CVString& iid, IVInterface** out) {
  Layer* layer = VNew<Layer>();
  // The query both checks the name and takes the reference handed to the caller.
  const int rc = layer->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != kVOk) {
    // After a failed query no reference was taken, so the object is deleted directly and *out is
    // cleared. The failure case checks this as outTouched.
    VDelete(layer);
    if (out) *out = nullptr;
  }
  return rc;
}

// One pool per process; its getter keeps a reference.
Pool* ThePool() {
  // Created once; the getter's own reference keeps the pool alive however many callers release
  // theirs.
  static Pool* pool = [] {
    Pool* p = VNew<Pool>();
    p->AddRef();
    return p;
  }();
  return pool;
}
int CreatePool(const CVString& iid, IVInterface** out) {
  // The name is checked before the pool is touched, so a mismatch leaves *out as it was.
  if (!out || iid.Compare(kPoolIid) != 0) return kVNoInterface;
  return ThePool()->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// Value the init step returns; a non-zero value must make creation fail.
int g_initResult = 0;
int CreateInitialised(const CVString& iid, IVInterface** out) {
  return VCreateNewComponentInit<Style>(iid, out, U16(kStyleIid), [](Style*) { return g_initResult; });
}

// A creator that registers and creates another component itself.
int CreateNested(const CVString& iid, IVInterface** out) {
  // This runs while CreateInstance is in progress, so the registry must accept calls made from
  // inside a creator.
  CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyle);
  return CVComponentRegistry::CreateInstance(CVString("zerva_map_style_0"), iid, out);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init drops every registration, so each test registers only what it needs.
    ASSERT_EQ(CVComponentRegistry::Init(), 0);
    // The pool is created before g_live is zeroed, so it is never counted as a leak.
    ThePool();
    g_live = 0;
  }
  static int Create(const char* name, const char16_t* iid, IVInterface** out) {
    return CVComponentRegistry::CreateInstance(CVString(name), CVString(iid), out);
  }
};

TEST_F(RegistryTest, NameRegisteredTwiceKeepsTheFirstCreator) {
  EXPECT_EQ(CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyle), 0);
  // A second registration under a taken name returns 0x8000FFFF and leaves the first creator in
  // place, as the created Style shows.
  EXPECT_EQ(CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyleOther),
            static_cast<int>(0x8000FFFF));
  IVInterface* out = nullptr;
  ASSERT_EQ(Create("zerva_map_style_0", kStyleIid, &out), 0);
  ASSERT_NE(out, nullptr);
  // The creator hands back exactly one reference, so a single Release deletes the object.
  EXPECT_EQ(static_cast<Style*>(out)->Count(), 1);
  EXPECT_EQ(out->Release(), 0);
  EXPECT_EQ(g_live.load(), 0);
}

TEST_F(RegistryTest, FailuresAndTheirCodes) {
  CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyle);
  CVComponentRegistry::Register(CVString("zerva_map_vbaselayer_0"), CreateLayer);
  struct Case {
    // An unknown name fails with 0x8000FFFF before any creator runs. A known name asked for an
    // interface it lacks fails with 0x80004001.
    const char* name;
    const char16_t* iid;
    int code;
    bool outTouched;  // creators that made an object leave *out null
  } cases[] = {
      {"zerva_map_unknown_0", kStyleIid, static_cast<int>(0x8000FFFF), false},
      {"zerva_map_style_0", kLayerIid, static_cast<int>(0x80004001), false},
      {"zerva_map_vbaselayer_0", kStyleIid, static_cast<int>(0x80004001), true},
  };
  for (const Case& c : cases) {
    // *out is preset to a marker so the test can tell whether a failure wrote to it.
    IVInterface* out = reinterpret_cast<IVInterface*>(0x1);
    EXPECT_EQ(Create(c.name, c.iid, &out), c.code) << c.name;
    EXPECT_EQ(out, c.outTouched ? nullptr : reinterpret_cast<IVInterface*>(0x1)) << c.name;
  }
  EXPECT_EQ(g_live.load(), 0);  // nothing left allocated
  // A null out pointer fails with the same code as a wrong interface name.
  EXPECT_EQ(Create("zerva_map_style_0", kStyleIid, nullptr), static_cast<int>(0x80004001));
}

TEST_F(RegistryTest, ProcessWideComponentGainsAReferencePerCreation) {
  CVComponentRegistry::Register(CVString("zerva_base_httpclientpool_0"), CreatePool);
  const int base = ThePool()->Count();  // what earlier runs left
  IVInterface *a = nullptr, *b = nullptr;
  ASSERT_EQ(Create("zerva_base_httpclientpool_0", kPoolIid, &a), 0);
  ASSERT_EQ(Create("zerva_base_httpclientpool_0", kPoolIid, &b), 0);
  // Both creations return the one pool, and each adds one reference.
  EXPECT_EQ(a, b);
  EXPECT_EQ(static_cast<Pool*>(a)->Count(), base + 2);
  EXPECT_EQ(a->Release(), base + 1);
  EXPECT_EQ(b->AddRef(), base + 2);
  // These two releases drop the references taken here, returning the count to base.
  b->Release();
  b->Release();
}

TEST_F(RegistryTest, FailedInitialisationReportsFailureWithoutAnObject) {
  CVComponentRegistry::Register(CVString("zerva_map_search_0"), CreateInitialised);
  IVInterface* out = nullptr;
  g_initResult = 3;
  // The init result is passed straight back, and the object already built is deleted, as g_live
  // shows.
  EXPECT_EQ(Create("zerva_map_search_0", kStyleIid, &out), 3);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_live.load(), 0);
  g_initResult = 0;
  ASSERT_EQ(Create("zerva_map_search_0", kStyleIid, &out), 0);
  ASSERT_NE(out, nullptr);
  out->Release();
  EXPECT_EQ(g_live.load(), 0);
}

TEST_F(RegistryTest, CreatorMayUseTheRegistryAndInitEmptiesIt) {
  CVComponentRegistry::Register(CVString("zerva_map_nested_0"), CreateNested);
  IVInterface* out = nullptr;
  ASSERT_EQ(Create("zerva_map_nested_0", kStyleIid, &out), 0);
  out->Release();
  // Init also removes the name that the nested creator registered.
  CVComponentRegistry::Init();
  out = nullptr;
  EXPECT_EQ(Create("zerva_map_style_0", kStyleIid, &out), static_cast<int>(0x8000FFFF));
  EXPECT_EQ(CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyle), 0);
}

TEST_F(RegistryTest, ReferencesFromManyThreadsBalance) {
  CVComponentRegistry::Register(CVString("zerva_map_style_0"), CreateStyle);
  IVInterface* obj = nullptr;
  ASSERT_EQ(Create("zerva_map_style_0", kStyleIid, &obj), 0);
  // Four threads each run 10000 balanced AddRef and Release pairs. The count must end where it
  // began, at 1.
  std::thread workers[4];
  for (auto& w : workers)
    w = std::thread([obj] {
      for (int i = 0; i < 10000; ++i) {
        obj->AddRef();
        obj->Release();
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(static_cast<Style*>(obj)->Count(), 1);
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(g_live.load(), 0);
}

}  // namespace
