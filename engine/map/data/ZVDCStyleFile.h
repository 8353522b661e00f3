#pragma once
// The downloadable style files ("mapstyle.sty", "trafficstyle.sty",
// "satellitestyle.sty") and the resource pack ("ResPack.rs") of the style
// and resource folder: each makes the download mission of its file and
// checks a finished download ("..._svc") before it is taken into use.
// No lock: the aggregator's commands and the download handler must not run
// them at the same time for one file.
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/map/data/ZVDBMission.h"
#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

class CZVDCVersion;

// A block of bytes a configuration member keeps for the data chains (the
// default satellite or heat-map tile). The member owns its copy.
class CZVDCPendingBlock {
 public:
  CZVDCPendingBlock() = default;
  ~CZVDCPendingBlock() { Free(); }
  CZVDCPendingBlock(const CZVDCPendingBlock&) = delete;
  CZVDCPendingBlock& operator=(const CZVDCPendingBlock&) = delete;

  // Keeps a copy of the bytes (dropping an older block); 0 for no bytes.
  int Set(const void* data, unsigned int length);
  void Free();
  // The data chains read the block on the socket threads while the control
  // may hand over a new one: they take a copy (empty when none is held).
  std::vector<unsigned char> Copy() const;
  // For the owner's own thread only.
  const unsigned char* GetData() const { return m_pData; }
  unsigned int GetLength() const { return m_nLength; }
  int IsHeld() const { return m_nHeld; }

 private:
  mutable std::mutex m_mutex;
  unsigned char* m_pData = nullptr;
  unsigned int m_nLength = 0;
  int m_nHeld = 0;
};

// The argument of the commands that hand over a pending block.
struct tagZVDCBlockArg {
  const void* data;
  unsigned int length;
};

class CZVDCStyleFile {
 public:
  enum Kind { kMapStyle, kTrafficStyle, kSatelliteStyle };
  explicit CZVDCStyleFile(Kind kind);

  // 0 for an empty folder. Giving a folder drops the pending block.
  int Init(const _zerva_vi::CVString& folder);
  int MakeRequest(CZVDBMission& out);
  // Takes in a checked download: 1 when there is none or it replaced the
  // file; 0 when it fails its check (it stays) or cannot be moved.
  int Update();

  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }
  uint32_t GetFormatNumber() const;
  CZVDCPendingBlock& Pending() { return m_pending; }

 private:
  Kind m_kind;
  _zerva_vi::CVString m_strFolder;
  CZVDCPendingBlock m_pending;
};

class CZVDCResPack {
 public:
  int Init(const _zerva_vi::CVString& folder);
  // The download of the pack, resuming a partial one.
  int MakeRequest(CZVDBMission& out, const CZVDCVersion& version);
  // Checks "ResPack.rs_svc": 1 when absent or sound (it stays as it is), 0
  // when too short (it stays) or broken (it is deleted).
  int Verify();
  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }

 private:
  _zerva_vi::CVString m_strFolder;
};

}  // namespace _zerva_framework
