#include "engine/vi/vsi/VComponent.h"

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_vi {

namespace {

struct Registry {
  CVMutex mutex;
  CVMapStringToPtr* table = nullptr;  // made by Init, never freed
};

// The mutex exists from the first use on, so Register or CreateInstance
// before Init find no table instead of an uncreated lock.
Registry& Reg() {
  static Registry* r = [] {
    Registry* reg = new Registry;
    reg->mutex.Create(u"component_registry");
    return reg;
  }();
  return *r;
}

}  // namespace

int CVComponentRegistry::Init() {
  Registry& r = Reg();
  CVMutexLock lock(r.mutex);
  if (!r.table) r.table = VNew<CVMapStringToPtr>(1, nullptr, 0, 10);
  if (r.table) r.table->RemoveAll();
  return kVOk;
}

int CVComponentRegistry::Register(const CVString& componentName, ComponentCreator creator) {
  Registry& r = Reg();
  CVMutexLock lock(r.mutex);
  // An empty name could never be found again.
  if (!r.table || !creator || componentName.IsEmpty()) return kVUnexpected;
  void* existing = nullptr;
  if (r.table->Lookup(componentName.GetData(), existing)) return kVUnexpected;
  r.table->SetAt(componentName.GetData(), reinterpret_cast<void*>(creator));
  return kVOk;
}

int CVComponentRegistry::CreateInstance(const CVString& componentName, const CVString& iid, IVInterface** out) {
  Registry& r = Reg();
  CVMutexLock lock(r.mutex);
  if (!r.table) return kVUnexpected;
  void* creator = nullptr;
  if (!r.table->Lookup(componentName.GetData(), creator) || !creator) return kVUnexpected;
  return reinterpret_cast<ComponentCreator>(creator)(iid, out);
}

}  // namespace _zerva_vi
