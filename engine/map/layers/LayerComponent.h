#pragma once
// The component plumbing every map layer shares: made through the component
// registry, answering one interface name, counting its references. A layer
// derives from CLayerComponent<Layer, ItsInterface> and names its interface
// in a static kInterfaceId.
#include "engine/map/core/BaseLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

template <class Derived, class Interface>
class CLayerComponent : public Interface {
 public:
  // The registry's creator: a new layer asked for iid; on a wrong name the
  // layer is destroyed and *out nulled.
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out) {
    if (!out) return _zerva_vi::kVNoInterface;
    Derived* layer = _zerva_vi::VNew<Derived>();
    if (!layer) return _zerva_vi::kVUnexpected;
    const int rc = layer->QueryInterface(iid, reinterpret_cast<void**>(out));
    if (rc != _zerva_vi::kVOk) {
      _zerva_vi::VDelete(layer);
      *out = nullptr;
    }
    return rc;
  }

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override {
    if (!out || iid.Compare(Derived::kInterfaceId) != 0) return _zerva_vi::kVNoInterface;
    AddRef();
    *out = static_cast<IVInterface*>(static_cast<CBaseLayer*>(this));
    return _zerva_vi::kVOk;
  }
  int AddRef() override { return m_refs.AddRef(); }
  int Release() override {
    const int n = m_refs.Release();
    if (n == 0) _zerva_vi::VDelete(static_cast<Derived*>(this));
    return n;
  }

 private:
  _zerva_vi::CVRefCount m_refs;
};

}  // namespace _zerva_framework
