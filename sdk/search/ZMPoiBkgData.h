#pragma once
// Background places of a map bound (result type 510) as ZMSerail reads them,
// and the records of a module update answer. No request of the package asks
// for either; they are the serialiser's readers for callers that do. Plain
// values; main thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/core/ZMTypes.h"

struct ZMPoiBkgDataElem {
  std::optional<std::string> uid;
  std::optional<std::string> name;
  ZMPoint point{0, 0};  // map units
  // Further attributes by the answer's key names; nullopt when it has none.
  std::optional<std::map<std::string, std::string>> placeInfo;
  std::optional<std::string> tel;  // kept whole, not split at commas
  std::optional<std::string> address;
};

struct ZMPoiBkgData {
  std::optional<std::vector<ZMPoiBkgDataElem>> poiBkgDataList;
  std::optional<std::string> keyWord;
  int poiBkgDataCount = 0;
};

// Update details of one module. Only read into records: nothing here
// downloads, unpacks or applies them.
struct ZMUpDataInfo {
  std::optional<std::string> compressName;
  std::optional<std::string> contentMD5;
  std::optional<std::string> rootDIR;
  std::optional<std::string> modulVersion;
  std::optional<std::string> upURL;
  int upMode = 0;
  std::optional<std::string> deleteFiles;
  std::optional<std::string> alterFiles;
  std::optional<std::string> modulFiles;
  std::optional<std::string> fullpathFile;
};

struct ZMOnlineUpData {
  std::optional<std::string> moduleName;
  int resultCode = 0;
  ZMUpDataInfo upgradeInfo;
};

struct ZMCheckUpData {
  std::optional<std::string> module_ver;
  std::optional<std::string> module_ver_subway;
  std::optional<std::string> net;
  std::optional<std::string> os;
  std::optional<std::string> sv;
};
