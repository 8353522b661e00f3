#pragma once
// The reader of the local vector data files (".dat" offline packages in the
// package folder): one file open at a time, its 256-byte header and layer
// records, a four-stage index of offset tables walked down to one tile
// block, and the block decoded into a tile entity. Index tables are read when
// first needed and kept in an index cache; tile bytes come through a read
// window of up to 2 MB around the last refill.
//
// No lock of its own: the owner (the offline package component) guards
// every call with its frame mutex. Everything read from a file is checked
// before it sizes an allocation or an index.
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/map/data/ZVMDCache.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

class CZVDCConfig;

constexpr uint32_t kFrameNoEntry = 0xFFFFFFFFu;
constexpr int kFrameHeaderSize = 256;
constexpr int kFrameLayerSize = 64;
constexpr int kFrameMaxLayers = 15;
// Table sizes are 16-bit byte counts.
constexpr uint32_t kFrameMaxTable = 65535;
constexpr uint32_t kFrameMaxStage0 = 65532;

// A window over a file: reads within it are served from memory.
class CVFileBuf {
 public:
  virtual ~CVFileBuf() = default;
  // out points into the window at offset, length to the window's end. A
  // refill reads [offset - back, offset + ahead) clipped to the file.
  int Read(_zerva_vi::CVFile& file, uint32_t offset, const uint8_t** out, uint32_t* length);
  void Empty();
  uint32_t GetStart() const { return m_nStart; }
  uint32_t GetEnd() const { return m_nEnd; }

  uint32_t m_nBack = 0;
  uint32_t m_nAhead = 0;
  // File reads made by refills (for tests and the benchmark).
  int m_nRefills = 0;

 private:
  _zerva_vi::CVBuffer m_buffer;
  uint32_t m_nStart = 0;
  uint32_t m_nEnd = 0;
};

enum { kIdxLayer = 1, kIdxBlockSet = 2, kIdxBlock = 3, kIdxParcel = 4 };

// One offset table of the index, kept in the index cache.
class CZVMDIdxObj : public CZVDBBase {
 public:
  CZVMDIdxObj() = default;
  explicit CZVMDIdxObj(uint16_t type) : m_nType(type) {}
  ~CZVMDIdxObj() override = default;
  uint32_t Entry(uint32_t index) const;
  uint32_t Count() const { return m_nSize / 4u; }

  uint16_t m_nType = 0;
  uint16_t m_nSize = 0;
  _zerva_vi::CVBuffer m_table;
};
class CZVMDIdxLayer : public CZVMDIdxObj {
 public:
  CZVMDIdxLayer() : CZVMDIdxObj(kIdxLayer) {}
};
class CZVMDIdxBlockSet : public CZVMDIdxObj {
 public:
  CZVMDIdxBlockSet() : CZVMDIdxObj(kIdxBlockSet) {}
};
class CZVMDIdxBlock : public CZVMDIdxObj {
 public:
  CZVMDIdxBlock() : CZVMDIdxObj(kIdxBlock) {}
};
class CZVMDIdxParcel : public CZVMDIdxObj {
 public:
  CZVMDIdxParcel() : CZVMDIdxObj(kIdxParcel) {}
};

// One layer entry of the header.
struct tagZVMDLayerEntry {
  uint32_t offset = 0;
  uint16_t baseLevel = 0;
  uint16_t levelCount = 0;
  int firstLevel = 0;
};

// One layer record: divisions, stage-0 table.
class CZVMDLayer {
 public:
  int8_t m_div[8] = {};
  uint32_t m_nValue = 0;
  uint32_t m_nCount = 0;
  uint32_t m_nTable = 0;
  uint32_t m_nTableSize = 0;
  CZVMDIdxLayer m_stage0;
};

class CZVMDInfo {
 public:
  void Clear();
  uint32_t m_nCityId = 0;
  uint32_t m_nFormat = 0;
  uint32_t m_nDataVersion = 0;
  _zerva_vi::CVRect m_rcArea;
  _zerva_vi::CVRect m_rcBound;  // top above bottom
  int m_nLowest = 0;
  int m_nHighest = 0;
  _zerva_vi::CVArray<tagZVMDLayerEntry> m_entries;
};

class CZVMDFrame {
 public:
  CZVMDFrame();
  virtual ~CZVMDFrame();
  CZVMDFrame(const CZVMDFrame&) = delete;
  CZVMDFrame& operator=(const CZVMDFrame&) = delete;

  int Init(const _zerva_vi::CVString& folder, int indexBudget, _zerva_vi::CVBuffer* buffer, CZVDCConfig* aggregator);
  void Reset();
  // mode: 0 city package, 1 national package.
  int OpenFile(const _zerva_vi::CVString& name, int mode);
  int FindTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids);
  int HasTile(const _zerva_vi::CVString& name, int mode, int level, const _zerva_vi::CVRect& rect, CZVDBID* id);
  // A new entity (VNew) or null.
  CZVDBEntiy* ReadTile(const _zerva_vi::CVString& name, int mode, int level, const _zerva_vi::CVRect& rect);
  // Parses a 256-byte header into info; 0 when refused.
  static int ParseHeader(const uint8_t* bytes, CZVMDInfo& info);

  const _zerva_vi::CVString& GetName() const { return m_strName; }
  int GetMode() const { return m_nMode; }
  int IsOpen() { return m_file.IsOpened(); }
  // Writes the saved-bytes counter now when it changed since the last write.
  void FlushSaved();

  int m_bEnabled = 0;
  // For tests and the benchmark: file reads outside the window.
  int m_nDirectReads = 0;
  CVFileBuf& Window() { return m_window; }
  uint32_t GetSavedBytes() const { return m_nSaved; }

 private:
  int ReadAt(uint32_t offset, void* out, uint32_t length);
  int LoadLayers();
  int FindTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids, int limit);
  // The one local tile of rect: 1 with its identifier.
  int FindOne(int level, const _zerva_vi::CVRect& rect, CZVDBID& id);
  // The stage-3 entry of a tile; 0 when the walk fails.
  int WalkIndex(const CZVDBID& id, uint32_t* entry);
  CZVMDIdxObj* LoadTable(int stage, const CZVDBID& id, uint32_t parentEntry);
  static CZVDBID IndexKey(int tag, const CZVDBID& id);
  CZVDBEntiy* DecodeAt(const CZVDBID& id, uint32_t entry);
  void AddSaved(uint32_t bytes);

  _zerva_vi::CVString m_strName;
  int m_nMode = 0;
  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVFile m_file;
  uint32_t m_nFileLength = 0;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  CZVMDCache m_index;
  uint32_t m_nSaved = 0;
  CZVMDInfo m_info;
  _zerva_vi::CVArray<CZVMDLayer*> m_layers;
  CVFileBuf m_window;
  // Own scratch and unpack buffers: the data engine's scratch buffer is
  // shared with other threads, which the frame mutex does not cover.
  _zerva_vi::CVBuffer m_scratch;
  _zerva_vi::CVBuffer m_unpacked;
  // A table the cache did not take (capacity below 1), kept for one walk.
  CZVMDIdxObj* m_pLoose[3] = {nullptr, nullptr, nullptr};
  uint32_t m_nSavedWritten = 0;
  uint32_t m_nLastSaveTick = 0;
  int m_bSaveDue = 0;
};

}  // namespace _zerva_framework
