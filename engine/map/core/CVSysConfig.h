#pragma once
// The engine's stored system configuration: named integers, floats and texts
// in a key-value data storage of their own, with defaults and a one-time
// import of an older configuration file (a fixed 316-byte record or JSON).
// One instance per process, destroyed at its last Release. One mutex guards
// every operation, so the data thread and the main thread may share it.
//
// Until Init opens the storage every getter and setter gives 0 and changes
// nothing. Account names and tokens ("accountname", "accountzvuss") never go
// into the storage: they are kept in the keychain.
#include <string>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVDataStorageInterface;

constexpr const char16_t* kSysConfigComponent = u"zerva_map_sysconfig_0";
constexpr const char16_t* kSysConfigInterface = u"zerva_map_sysconfig_engine";

class IVSysConfigInterface : public IVInterface {
 public:
  virtual int Init(const _zerva_vi::CVString& path, const _zerva_vi::CVString& name, const _zerva_vi::CVString& mode,
                   int memCount, int fileCount, int maxSize, const _zerva_vi::CVString& legacyPath) = 0;
  virtual int SetInt(const _zerva_vi::CVString& key, int value) = 0;
  virtual int SetUInt(const _zerva_vi::CVString& key, unsigned int value) = 0;
  virtual int SetString(const _zerva_vi::CVString& key, const _zerva_vi::CVString& value) = 0;
  virtual int SetShort(const _zerva_vi::CVString& key, short value) = 0;
  virtual int SetFloat(const _zerva_vi::CVString& key, float value) = 0;
  virtual int SetDouble(const _zerva_vi::CVString& key, double value) = 0;
  virtual int SetData(const _zerva_vi::CVString& key, const void* bytes, int length) = 0;
  virtual int GetInt(const _zerva_vi::CVString& key, int& value) = 0;
  virtual int GetUInt(const _zerva_vi::CVString& key, unsigned int& value) = 0;
  virtual int GetString(const _zerva_vi::CVString& key, _zerva_vi::CVString& value) = 0;
  virtual int GetShort(const _zerva_vi::CVString& key, short& value) = 0;
  virtual int GetFloat(const _zerva_vi::CVString& key, float& value) = 0;
  virtual int GetDouble(const _zerva_vi::CVString& key, double& value) = 0;
  // The block is the caller's, freed with CVMem::Deallocate.
  virtual int GetData(const _zerva_vi::CVString& key, unsigned char*& data, int& length) = 0;
  virtual int SetDefaults() = 0;
  virtual int Save() = 0;

 protected:
  ~IVSysConfigInterface() = default;
};

class CVSysConfig final : public IVSysConfigInterface {
 public:
  // Registry creator: the single instance with a reference added.
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out);
  // The single instance, made when missing (no reference added).
  static CVSysConfig* GetInstance();

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(const _zerva_vi::CVString& path, const _zerva_vi::CVString& name, const _zerva_vi::CVString& mode,
           int memCount, int fileCount, int maxSize, const _zerva_vi::CVString& legacyPath) override;
  int SetInt(const _zerva_vi::CVString& key, int value) override;
  int SetUInt(const _zerva_vi::CVString& key, unsigned int value) override;
  int SetString(const _zerva_vi::CVString& key, const _zerva_vi::CVString& value) override;
  int SetShort(const _zerva_vi::CVString& key, short value) override;
  int SetFloat(const _zerva_vi::CVString& key, float value) override;
  int SetDouble(const _zerva_vi::CVString& key, double value) override;
  int SetData(const _zerva_vi::CVString& key, const void* bytes, int length) override;
  int GetInt(const _zerva_vi::CVString& key, int& value) override;
  int GetUInt(const _zerva_vi::CVString& key, unsigned int& value) override;
  int GetString(const _zerva_vi::CVString& key, _zerva_vi::CVString& value) override;
  int GetShort(const _zerva_vi::CVString& key, short& value) override;
  int GetFloat(const _zerva_vi::CVString& key, float& value) override;
  int GetDouble(const _zerva_vi::CVString& key, double& value) override;
  int GetData(const _zerva_vi::CVString& key, unsigned char*& data, int& length) override;
  int SetDefaults() override;
  int Save() override;

  // The keychain item that holds a secret key's value.
  static std::string SecretItem(const _zerva_vi::CVString& key);

  // Made only by GetInstance (VNew) and destroyed by the last Release.
  CVSysConfig();
  ~CVSysConfig();

 private:
  void ImportLegacy(const _zerva_vi::CVString& path);
  bool ImportRecord(const std::string& bytes);
  void ImportJson(const std::string& bytes);
  template <class Fn>
  int Replace(const _zerva_vi::CVString& key, Fn store);

  _zerva_vi::CVRefCount m_nRef;
  IVDataStorageInterface* m_pStorage = nullptr;
  int m_bOpen = 0;
  _zerva_vi::CVMutex m_mutex;
};

}  // namespace _zerva_framework
