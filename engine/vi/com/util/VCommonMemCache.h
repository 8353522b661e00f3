#pragma once
// The common request parameters: one process-wide holder of the values that
// describe the device and the engine build, and the builder of the parameter
// tail that every request to the map service appends to its URL.
#include <cstdint>

#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

constexpr const char16_t* kCommonMemCacheComponent = u"zerva_base_commonmemcache_0";
constexpr const char16_t* kCommonMemCacheInterface = u"zerva_base_commonmemcache_interface";

class IVCommonMemCacheInterface : public IVInterface {
 public:
  // Replaces every parameter by a copy of params and completes them: "os"
  // from the device when missing, "im" empty when missing, the screen from
  // the device when "screen_x" or "screen_y" is below 1, the dpi from the
  // screen scale when "dpi_x" or "dpi_y" is not positive.
  virtual int Init(const CVBundle& params) = 0;
  // Setters ignore an empty key (SetString also an empty value).
  virtual void SetInt(const CVString& key, int value) = 0;
  virtual void SetUInt(const CVString& key, unsigned int value) = 0;
  virtual void SetString(const CVString& key, const CVString& value) = 0;
  virtual void SetInt64(const CVString& key, int64_t value) = 0;
  virtual void SetFloat(const CVString& key, float value) = 0;
  virtual void SetDouble(const CVString& key, double value) = 0;
  // 1 with the text under key; 0 (out unchanged) when there is none.
  virtual int GetString(const CVString& key, CVString& out) = 0;
  // 1 with the number under key (truncated); 0 (out unchanged) when none.
  virtual int GetInt(const CVString& key, int& out) = 0;
  // The request tail: full or short, plain or URL-encoded, ending with
  // "&ctm=" and the time in seconds since 1970 ("%f"). 1.
  virtual int GetUrlParams(CVString& out, int encode, int shortForm) = 0;
  // The same parameters as string entries of out. 1.
  virtual int GetUrlParamsBundle(CVBundle& out, int encode, int shortForm) = 0;
  // The scrambled phone-information text, with the location when withLocation
  // is set; 0 (out unchanged) when the digest cannot be made.
  virtual int GetPhoneInfo(CVString& out, int withLocation, _zerva_vi::_VPoint location) = 0;

 protected:
  virtual ~IVCommonMemCacheInterface() = default;
};

class CVCommonMemCacheEngine : public IVCommonMemCacheInterface {
 public:
  // Creator of the component: the single instance, with a reference added.
  static int CreateComponent(const CVString& iid, IVInterface** out);

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(const CVBundle& params) override;
  void SetInt(const CVString& key, int value) override;
  void SetUInt(const CVString& key, unsigned int value) override;
  void SetString(const CVString& key, const CVString& value) override;
  void SetInt64(const CVString& key, int64_t value) override;
  void SetFloat(const CVString& key, float value) override;
  void SetDouble(const CVString& key, double value) override;
  int GetString(const CVString& key, CVString& out) override;
  int GetInt(const CVString& key, int& out) override;
  int GetUrlParams(CVString& out, int encode, int shortForm) override;
  int GetUrlParamsBundle(CVBundle& out, int encode, int shortForm) override;
  int GetPhoneInfo(CVString& out, int withLocation, _zerva_vi::_VPoint location) override;

  CVCommonMemCacheEngine();
  ~CVCommonMemCacheEngine() override;

 private:
  void BuildTails();

  CVBundle m_params;
  CVString m_tails[4];  // plain full, encoded full, plain short, encoded short
  _zerva_vi::CVMutex m_mutex;
  int m_changed = 1;
  _zerva_vi::CVRefCount m_ref;
};

}  // namespace _zerva_framework
