#pragma once
// The version file ("DVVersion.cfg" in the configuration folder): which
// versions of the downloadable configuration the device holds, and the
// versions the map service announced in its last version answer. The
// offline-package component compares the two and downloads what differs;
// after a download is taken in, the held version takes the announced value
// and the file is saved. No lock: its users serialise access.
#include <cstdint>

#include "engine/map/data/ZVDBMission.h"
#include "engine/map/data/ZVDCUserdat.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_framework {

// Indexes of the nine versions.
enum {
  kVerData = 0,       // "d" / "v_dat"
  kVerNote,           // "note" / "v_note"
  kVerDirectory,      // "c" / "v_cdx"
  kVerHotcity,        // "h" / "v_hot"
  kVerMapStyle,       // "maps" / "v_msty"
  kVerTrafficStyle,   // "itss" / "v_isty"
  kVerSatelliteStyle, // "doms" / "v_ssty"
  kVerResource,       // "v_rsc" / "v_rsc"
  kVerDate,           // not stored / "v_date"
  kVerCount
};

class CZVDCVersion {
 public:
  CZVDCVersion() { Clear(); }

  void Clear();
  int Load(const _zerva_vi::CVString& folder);
  int Save();
  int MakeRequest(CZVDBMission& out, const _zerva_vi::CVString& cities, const _zerva_vi::CVString& versions);
  // 0 with the announced versions and, when the answer has "extend", out
  // replaced by its cities; -1 (nothing changed) on a failed answer.
  int ParseAnswer(const void* bytes, unsigned int length, _zerva_vi::CVArray<CZVDCUserdatElement>& out);

  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }
  int GetHeld(int index) const { return index >= 0 && index < kVerCount ? m_held[index] : 0; }
  int GetAnnounced(int index) const { return index >= 0 && index < kVerCount ? m_announced[index] : 0; }
  void SetHeld(int index, int value) {
    if (index >= 0 && index < kVerCount) m_held[index] = value;
  }

 private:
  _zerva_vi::CVString m_strFolder;
  int m_held[kVerCount];
  int m_announced[kVerCount];
};

}  // namespace _zerva_framework
