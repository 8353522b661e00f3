#pragma once
// Components: objects made by component name through a process-wide registry
// and reached only through interfaces that derive from IVInterface.
#include <atomic>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

// Root of every component interface. Objects start with count 0; the
// creator's QueryInterface makes it 1. An object is destroyed only by its
// last Release (it was made by VNew and is freed by VDelete).
class IVInterface {
 public:
  // 0 when iid is the component's interface name and out is not null (the
  // object gains a reference and is stored in *out as its IVInterface
  // pointer); 0x80004001 otherwise.
  virtual int QueryInterface(const _zerva_vi::CVString& iid, void** out) = 0;
  // The remaining count; 0 when the object destroyed itself.
  virtual int Release() = 0;
  virtual int AddRef() = 0;

 protected:
  ~IVInterface() = default;
};

}  // namespace _zerva_framework

namespace _zerva_vi {

using _zerva_framework::IVInterface;

constexpr int kVOk = 0;
// The interface name does not belong to the component, or out is null.
constexpr int kVNoInterface = static_cast<int>(0x80004001u);
// Unknown or already registered component name, or no registry table.
constexpr int kVUnexpected = static_cast<int>(0x8000FFFFu);

// Reference count of a component; components are released from any thread.
class CVRefCount {
 public:
  int AddRef() { return m_count.fetch_add(1) + 1; }
  int Release() { return m_count.fetch_sub(1) - 1; }
  int Get() const { return m_count.load(); }

 private:
  std::atomic<int> m_count{0};
};

using ComponentCreator = int (*)(const CVString& iid, IVInterface** out);

class CVComponentRegistry {
 public:
  // Creates the table on the first call and empties it on every call; 0.
  static int Init();
  // 0, or 0x8000FFFF for a name already registered (the first creator stays)
  // or before Init.
  static int Register(const CVString& componentName, ComponentCreator creator);
  // The creator's result; 0x8000FFFF (out untouched) for an unknown name or
  // before Init. Creators run with the registry locked; they may register and
  // create further components on the same thread.
  static int CreateInstance(const CVString& componentName, const CVString& iid, IVInterface** out);
};

// Creator helpers for the usual shapes. T derives from IVInterface (through
// its interface type) and is made by VNew.

// A new object per call. On a refused query the object is destroyed and
// *out is null.
template <class T>
int VCreateNewComponent(const CVString& iid, IVInterface** out, const unsigned short* ownIid) {
  if (!out || iid.Compare(ownIid) != 0) return kVNoInterface;
  T* obj = VNew<T>();
  if (!obj) return kVUnexpected;
  const int rc = obj->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != kVOk) {
    VDelete(obj);
    *out = nullptr;
  }
  return rc;
}

// As above, then runs init(obj) (0 = success). A failed initialisation
// releases the object, leaves *out null and returns init's code, so that a
// caller testing the code never takes a null object.
template <class T, class Init>
int VCreateNewComponentInit(const CVString& iid, IVInterface** out, const unsigned short* ownIid, Init init) {
  const int rc = VCreateNewComponent<T>(iid, out, ownIid);
  if (rc != kVOk) return rc;
  T* obj = static_cast<T*>(*out);
  const int initRc = init(obj);
  if (initRc != 0) {
    obj->Release();
    *out = nullptr;
    return initRc;
  }
  return kVOk;
}

}  // namespace _zerva_vi
