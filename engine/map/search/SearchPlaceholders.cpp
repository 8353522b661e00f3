// Stand-in for the POI engine until it is built: its requests send nothing
// (0) and every answer handed to it fails with status 3, so the control's
// dispatch is complete and testable.
#include "engine/map/search/SearchInterfaces.h"
#include "engine/map/search/CommonToolSearch.h"
#include "engine/map/search/DetailSearch.h"
#include "engine/map/search/RoutePlanSearch.h"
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

class CPoiPlaceholder final : public Placeholder<CPoiSearchInterface> {
 public:
  CPoiPlaceholder() : Placeholder(kPoiSearchInterface, kKindPoi) {}
  int Init(CVHttpClient*, CSearchControl* control) override { return m_control = control, 1; }
  int UnInit() override { return m_control = nullptr, 1; }
  CVBundle* GetResult(int) override { return nullptr; }
  void ClearResult(int) override {}
  void Cancel() override {}
  int CityRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int AreaRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int AreaMultiKeyRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int MapBoundRequest(RequestNumber*, const CVBundle&) override { return 0; }
  int Parse(int*, const cJSON*, int*) override { return Fail(); }
  void GetUrl(CVString& out) override { out.Empty(); }
  void SetCache(IVDataStorageInterface*) override {}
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
  CVComponentRegistry::Register(CVString(kPoiSearchComponent), &Create<CPoiPlaceholder>);
  CVComponentRegistry::Register(CVString(kRoutePlanSearchComponent), &CRoutePlanSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kDetailSearchComponent), &CDetailSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kSuggestionSearchComponent), &CSuggestionSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kCommonToolSearchComponent), &CCommonToolSearch::CreateComponent);
}

}  // namespace _zerva_framework
