#pragma once
// What a cloud search asks for: the table (ak, geoTableId, sn) and, per kind
// of search, the keyword, paging and area. getUrlString builds the request
// URL on the cloud host of the settings; no value (nullopt) when a required
// value is missing or too long, and then the search is not sent. Values are
// written as typed: only what would break the query (space, "&", "#",
// control characters) and non-ASCII text are percent-encoded, as UTF-8.
#include <cstdint>
#include <optional>
#include <string>

class ZMKBaseCloudSearchInfo {
 public:
  virtual ~ZMKBaseCloudSearchInfo() = default;

  const std::string& ak() const { return _ak; }
  void setAk(const std::string& v) { _ak = v; }
  const std::string& sn() const { return _sn; }
  void setSn(const std::string& v) { _sn = v; }
  int geoTableId() const { return _geoTableId; }
  void setGeoTableId(int v) { _geoTableId = v; }

  virtual std::optional<std::string> getUrlString() const;

 protected:
  // The cloud service's base URL ("http://host:port").
  static std::string serviceHost();

 private:
  std::string _ak;
  std::string _sn;
  int _geoTableId = 0;
};

class ZMKCloudSearchInfo : public ZMKBaseCloudSearchInfo {
 public:
  const std::string& keyword() const { return _keyword; }
  void setKeyword(const std::string& v) { _keyword = v; }
  const std::string& tags() const { return _tags; }
  void setTags(const std::string& v) { _tags = v; }
  const std::string& sortby() const { return _sortby; }
  void setSortby(const std::string& v) { _sortby = v; }
  const std::string& filter() const { return _filter; }
  void setFilter(const std::string& v) { _filter = v; }
  int64_t pageIndex() const { return _pageIndex; }
  void setPageIndex(int64_t v) { _pageIndex = v; }
  int64_t pageSize() const { return _pageSize; }
  void setPageSize(int64_t v) { _pageSize = v; }

  // The query of a list search (without path); nullopt as above.
  std::optional<std::string> getUrlString() const override;

 private:
  std::string _keyword;
  std::string _tags;
  std::string _sortby;
  std::string _filter;
  int64_t _pageIndex = 0;
  int64_t _pageSize = 10;
};

class ZMKCloudLocalSearchInfo : public ZMKCloudSearchInfo {
 public:
  const std::string& region() const { return _region; }
  void setRegion(const std::string& v) { _region = v; }
  std::optional<std::string> getUrlString() const override;

 private:
  std::string _region;
};

class ZMKCloudNearbySearchInfo : public ZMKCloudSearchInfo {
 public:
  // "latitude,longitude"
  const std::string& location() const { return _location; }
  void setLocation(const std::string& v) { _location = v; }
  // Metres.
  int radius() const { return _radius; }
  void setRadius(int v) { _radius = v; }
  std::optional<std::string> getUrlString() const override;

 private:
  std::string _location;
  int _radius = 1000;
};

class ZMKCloudBoundSearchInfo : public ZMKCloudSearchInfo {
 public:
  // "lat,lng;lat,lng": two opposite corners.
  const std::string& bounds() const { return _bounds; }
  void setBounds(const std::string& v) { _bounds = v; }
  std::optional<std::string> getUrlString() const override;

 private:
  std::string _bounds;
};

class ZMKCloudDetailSearchInfo : public ZMKBaseCloudSearchInfo {
 public:
  const std::string& uid() const { return _uid; }
  void setUid(const std::string& v) { _uid = v; }
  std::optional<std::string> getUrlString() const override;

 private:
  std::string _uid;
};

// Text lengths as the phone counted them: UTF-16 units.
size_t ZMKCloudTextLength(const std::string& utf8);
