/*
 * Holds the answer of a cloud search: ZMKCloudPOIInfo is one record, and ZMKCloudPOIList is one
 * page of records with its counts. Both are plain value holders with a getter and a setter per
 * field and no checks. The cloud search fills them from the parsed answer and passes them to its
 * delegate by shared pointer.
 */
#pragma once
// Cloud search results: one page of records (ZMKCloudPOIList) and one record
// (ZMKCloudPOIInfo): the fixed columns of a cloud table plus every custom
// column in customDict (numbers and strings). Plain value holders.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One record; setters store values as given, so coordinates, distance and weight stay floats and
// the times stay whole ints with no unit conversion.
class ZMKCloudPOIInfo {
 public:
  int uid() const { return _uid; }
  void setUid(int v) { _uid = v; }
  int geotableId() const { return _geotableId; }
  void setGeotableId(int v) { _geotableId = v; }
  const std::string& title() const { return _title; }
  void setTitle(const std::string& v) { _title = v; }
  const std::string& address() const { return _address; }
  void setAddress(const std::string& v) { _address = v; }
  const std::string& province() const { return _province; }
  void setProvince(const std::string& v) { _province = v; }
  const std::string& city() const { return _city; }
  void setCity(const std::string& v) { _city = v; }
  const std::string& district() const { return _district; }
  void setDistrict(const std::string& v) { _district = v; }
  float latitude() const { return _latitude; }
  void setLatitude(float v) { _latitude = v; }
  float longitude() const { return _longitude; }
  void setLongitude(float v) { _longitude = v; }
  const std::string& tags() const { return _tags; }
  void setTags(const std::string& v) { _tags = v; }
  float distance() const { return _distance; }
  void setDistance(float v) { _distance = v; }
  float weight() const { return _weight; }
  void setWeight(float v) { _weight = v; }
  // A JSON object: column name -> number or string.
  const nlohmann::json& customDict() const { return _customDict; }
  // Replaces the whole object, and a value that is not an object is stored as it is.
  void setCustomDict(const nlohmann::json& v) { _customDict = v; }
  int creattime() const { return _creattime; }
  void setCreattime(int v) { _creattime = v; }
  int modifytime() const { return _modifytime; }
  void setModifytime(int v) { _modifytime = v; }
  int type() const { return _type; }
  void setType(int v) { _type = v; }

 private:
  int _uid = 0;
  int _geotableId = 0;
  std::string _title;
  std::string _address;
  std::string _province;
  std::string _city;
  std::string _district;
  float _latitude = 0;
  float _longitude = 0;
  std::string _tags;
  float _distance = 0;
  float _weight = 0;
  // Starts as an empty JSON object, so customDict() is an object even for a record with no custom
  // columns.
  nlohmann::json _customDict = nlohmann::json::object();
  int _creattime = 0;
  int _modifytime = 0;
  int _type = 0;
};

// One page of a list search; the counts are stored apart from POIs, so size() need not equal
// POIs().size().
class ZMKCloudPOIList {
 public:
  int64_t status() const { return _status; }
  void setStatus(int64_t v) { _status = v; }
  // Records matching the search, all pages.
  int64_t total() const { return _total; }
  void setTotal(int64_t v) { _total = v; }
  // Records on this page.
  int64_t size() const { return _size; }
  void setSize(int64_t v) { _size = v; }
  // Number of pages, set by the search.
  int64_t pageNum() const { return _pageNum; }
  void setPageNum(int64_t v) { _pageNum = v; }
  const std::vector<std::shared_ptr<ZMKCloudPOIInfo>>& POIs() const { return _POIs; }
  // Takes the vector by value and moves it in; the records are shared pointers, so they are shared
  // with the caller, not duplicated.
  void setPOIs(std::vector<std::shared_ptr<ZMKCloudPOIInfo>> v) { _POIs = std::move(v); }

 private:
  int64_t _status = 0;
  int64_t _total = 0;
  int64_t _size = 0;
  int64_t _pageNum = 0;
  std::vector<std::shared_ptr<ZMKCloudPOIInfo>> _POIs;
};
