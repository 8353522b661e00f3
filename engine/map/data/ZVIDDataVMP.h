#pragma once
// Offline traffic files: the road geometry of a city's traffic tiles,
// downloaded ahead of time ("geovtra", resumed with "Range"), checked by a
// sampled MD5 and read block by block through a level index and a block
// table. City 0 holds levels 6 to 9, the cities of the directory levels 10
// to 20. The temp store reads these before its own geometry store; a newer
// geometry record for a key served from a file throws the files away.
//
// Threads: downloads on the socket thread, readers on the data thread,
// commands on the main thread. Locks: served keys, then state, then the
// city list (which also guards the readers and the aggregator's list).
#include <cstdint>

#include "engine/map/data/ZVDBMission.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VFile.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class IVHttpClientPoolInterface;

constexpr unsigned int kOfflineHeaderSize = 152;
constexpr unsigned int kOfflineSampleSize = 204800;
constexpr unsigned int kOfflineSampledFrom = 614553;

struct _OfflineFileHeader_ {
  uint8_t lead[64];
  int16_t fileNumber;
  int16_t generation;
  uint16_t indexCount;
  int16_t minLevel;
  int16_t blockCount;
  int32_t left, bottom, right, top;
  uint8_t spare[30];
  char checkText[33];

  _OfflineFileHeader_() { Clear(); }
  void Clear();
  // 1, or 0 for a missing buffer or fewer than 152 bytes.
  int Init(const uint8_t* bytes, unsigned int length);
  // The city name (GBK text at 32..63).
  _zerva_vi::CVString Name() const;
};

struct tagOfflineLevelEntry {
  uint16_t firstX, firstY, cols, rows;
  uint32_t tablePos;
};

class CTrafficOfflineDataFileReader {
 public:
  CTrafficOfflineDataFileReader() = default;
  virtual ~CTrafficOfflineDataFileReader() { m_file.Close(); }
  CTrafficOfflineDataFileReader(const CTrafficOfflineDataFileReader&) = delete;
  CTrafficOfflineDataFileReader& operator=(const CTrafficOfflineDataFileReader&) = delete;

  int Open(const _zerva_vi::CVString& folder, int city);
  // A new buffer (CVMem::Allocate) the caller frees; 1 when found.
  int ReadBlock(const _zerva_vi::CVString& key, uint8_t** bytes, unsigned int* length);

  const _OfflineFileHeader_& Header() const { return m_header; }

 private:
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVFile m_file;
  unsigned int m_nFileLength = 0;
  _OfflineFileHeader_ m_header;
  tagOfflineLevelEntry m_index[8] = {};
  _zerva_vi::CVArray<int32_t> m_table;
};

class CTrafficOfflineDataReaderSet {
 public:
  CTrafficOfflineDataReaderSet() { m_readers.InitHashTable(2); }
  ~CTrafficOfflineDataReaderSet() { CloseAll(); }
  CTrafficOfflineDataReaderSet(const CTrafficOfflineDataReaderSet&) = delete;
  CTrafficOfflineDataReaderSet& operator=(const CTrafficOfflineDataReaderSet&) = delete;

  int Init(const _zerva_vi::CVString& folder, CZVDCConfig* aggregator);
  int ReadBlock(const _zerva_vi::CVString& key, uint8_t** bytes, unsigned int* length);
  void CloseAll();

 private:
  _zerva_vi::CVString m_strFolder;
  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVMapWordToPtr m_readers{10};
};

// Splits "level_x_y"; 0 when the key is not such a text.
int ZVIDSplitTileKey(const _zerva_vi::CVString& key, int* level, int* x, int* y);
// 1 when the complete file's sampled MD5 equals its header's text.
int ZVIDVerifyOfflineFile(const _zerva_vi::CVString& path);

class CZVIDDataVMP : public _zerva_vi::CVHttpEventObserver {
 public:
  CZVIDDataVMP();
  ~CZVIDDataVMP() override;
  CZVIDDataVMP(const CZVIDDataVMP&) = delete;
  CZVIDDataVMP& operator=(const CZVIDDataVMP&) = delete;

  int Init(const _zerva_vi::CVString& offlineRoot, CZVDCConfig* aggregator);
  // 102 (in = int* city), 213 and 214 (in = int*, 2), 401.
  int Command(int code, void* in);
  int ReadStaticRecord(const _zerva_vi::CVString& key, uint8_t** bytes, unsigned int* length);
  void KeyRefreshed(const _zerva_vi::CVString& key);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }
  // complete: "_svc", else "_seg".
  _zerva_vi::CVString CityFile(int city, int complete) const;
  int GetCurrentCity();
  int IsTransferring();
  int GetQueuedCount() { return m_queue.GetCount(); }
  _zerva_vi::CVHttpClient* GetClient() const { return m_pClient; }

 private:
  int RequestCity(int city);
  void StartNext();
  void CancelTransfer();
  void Receive(int event, const void* data, unsigned int length, unsigned int requestId);
  void Fail(int verification);
  void DeleteCityFiles(int city, int* completeGone = nullptr, int* partialGone = nullptr);
  void PurgeAll();

  _zerva_vi::CVString m_strFolder;
  CZVDCConfig* m_pAggregator = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  CZVDBMissionQueue m_queue;
  CZVDBMission m_current;
  unsigned int m_nSerial = 0;
  int m_bTransfer = 0;
  int m_nCurrentCity = -1;
  int m_nRequestedCity = -1;
  int m_bRunning = 0;
  int m_nFailures = 0;
  int m_bHeaderOnDisk = 0;
  int m_bHeaderRead = 0;
  int m_bRefetched = 0;
  _zerva_vi::CVBuffer m_receive;
  _OfflineFileHeader_ m_header;
  _zerva_vi::CVMapStringToString m_served{10};
  CTrafficOfflineDataReaderSet m_readers;
  _zerva_vi::CVMutex m_stateMutex;
  _zerva_vi::CVMutex m_listMutex;
  _zerva_vi::CVMutex m_servedMutex;
};

}  // namespace _zerva_framework
