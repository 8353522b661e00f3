#pragma once
// The parsed suggestion answer (result type 506), filled by ZMSerail and
// turned into a ZMKSuggestionResult by the suggestion search. Plain values;
// main thread.
#include <optional>
#include <string>
#include <vector>

// One suggestion; a field is nullopt when the answer holds no list for it.
struct SuggestionData {
  std::optional<std::string> poiName;
  std::optional<std::string> poiAddr;
  std::optional<std::string> cityName;
  std::optional<std::string> districtName;
  std::optional<std::string> roadName;
  std::optional<std::string> cityID;
};

struct SuggestionResult {
  std::optional<std::string> suggestionKeyWord;
  std::vector<SuggestionData> suggestionDataArray;
  int type = 0;
  bool bPinYin = false;
};
