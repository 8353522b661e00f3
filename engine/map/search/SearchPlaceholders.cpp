// Stand-ins for the route-plan, detail and share engines until they are
// built: their requests send nothing (0) and every answer handed to them
// fails with status 3, so the control's dispatch is complete and testable.
#include "engine/map/search/PoiSearch.h"
#include "engine/map/search/SearchInterfaces.h"
#include "engine/map/search/SuggestionSearch.h"

namespace _zerva_framework {

namespace {

using _zerva_vi::CVRefCount;
using _zerva_vi::kVNoInterface;
using _zerva_vi::kVOk;

template <class Interface>
class Placeholder : public Interface {
 public:
  explicit Placeholder(const char16_t* iid, int kind) : m_iid(iid), m_kind(kind) {}
  virtual ~Placeholder() = default;

  int QueryInterface(const CVString& iid, void** out) override {
    if (!out || iid.Compare(m_iid) != 0) return kVNoInterface;
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return kVOk;
  }
  int Release() override {
    const int left = m_ref.Release();
    if (left == 0) _zerva_vi::VDelete(this);
    return left;
  }
  int AddRef() override { return m_ref.AddRef(); }

 protected:
  int Fail() {
    PostSearchMessage(m_control, m_kind, kSearchBadAnswer);
    return 0;
  }
  const char16_t* m_iid;
  int m_kind;
  CSearchControl* m_control = nullptr;
  CVRefCount m_ref;
};

class CRoutePlanPlaceholder final : public Placeholder<CRoutePlanSearchInterface> {
 public:
  CRoutePlanPlaceholder() : Placeholder(kRoutePlanSearchInterface, kKindRoute) {}
  int Init(CVHttpClient*, CSearchControl* control) override { return m_control = control, 1; }
  int UnInit() override { return m_control = nullptr, 1; }
  CVBundle* GetResult() override { return nullptr; }
  void ClearResult() override {}
  void Cancel() override {}
  int BusRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int CarRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int FootRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int Parse(int*, const cJSON*, int*) override { return Fail(); }
  void GetUrl(CVString& out) override { out.Empty(); }
  void SetCache(IVDataStorageInterface*) override {}
};

class CDetailPlaceholder final : public Placeholder<CDetailSearchInterface> {
 public:
  CDetailPlaceholder() : Placeholder(kDetailSearchInterface, kKindBusLine) {}
  int Init(CVHttpClient*, CSearchControl* control) override { return m_control = control, 1; }
  int UnInit() override { return m_control = nullptr, 1; }
  CVBundle* GetResult(int) override { return nullptr; }
  const char* GetPlaceDetail(int) override { return nullptr; }
  void Cancel() override {}
  int Parse(int*, const cJSON*, int*) override { return Fail(); }
  int PlaceDetailRequest(RequestNumber*, const CVString&) override { return 0; }
  int BusLineRequest(RequestNumber*, const CVString&, const CVString&, const CVBundle*) override { return 0; }
  int StorePlaceDetail(int*, const char*, int) override {
    m_kind = kKindPlaceDetail;
    Fail();
    m_kind = kKindBusLine;
    return 0;
  }
  void GetUrl(CVString& out) override { out.Empty(); }
  void SetCache(IVDataStorageInterface*) override {}
};

class CCommonToolPlaceholder final : public Placeholder<CCommonToolSearchInterface> {
 public:
  CCommonToolPlaceholder() : Placeholder(kCommonToolSearchInterface, kKindShare) {}
  int Init(CVHttpClient*, CSearchControl* control) override { return m_control = control, 1; }
  int UnInit() override { return m_control = nullptr, 1; }
  CVBundle* GetResult(int) override { return nullptr; }
  void Cancel() override {}
  int Parse(int*, const cJSON*, int*) override { return Fail(); }
  int LocationShareRequest(RequestNumber*, double, double, const CVString&, const CVString&) override { return 0; }
  int PoiShareRequest(RequestNumber*, const CVString&) override { return 0; }
};

template <class T>
int Create(const CVString& iid, IVInterface** out) {
  if (!out) return kVNoInterface;
  T* obj = _zerva_vi::VNew<T>();
  if (!obj) return _zerva_vi::kVUnexpected;
  const int rc = obj->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != kVOk) {
    _zerva_vi::VDelete(obj);
    *out = nullptr;
  }
  return rc;
}

}  // namespace

void RegisterSearchEngines() {
  using _zerva_vi::CVComponentRegistry;
  CVComponentRegistry::Register(CVString(kPoiSearchComponent), &CPoISearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kRoutePlanSearchComponent), &Create<CRoutePlanPlaceholder>);
  CVComponentRegistry::Register(CVString(kDetailSearchComponent), &Create<CDetailPlaceholder>);
  CVComponentRegistry::Register(CVString(kSuggestionSearchComponent), &CSuggestionSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kCommonToolSearchComponent), &Create<CCommonToolPlaceholder>);
}

}  // namespace _zerva_framework
