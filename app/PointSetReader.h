#pragma once
// Readers of the data site's answers: the list of point sets and a set's
// point file. Pure functions over the reply text; any thread.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ImportedPoint {
  std::string pathname, pointx, pointy;  // as the store keeps them: text
};

// The sets of a sitemap.json reply, in file order. Text that is not JSON or
// not an array gives no sets; an entry that is not an object or lacks
// "name" or "url" is skipped; both are logged.
std::vector<nlohmann::json> ReadSiteMap(const std::string& text);

// A point file: a JSON array of objects with "pathname" (text or number) and
// numeric "pointx"/"pointy" (numbers, or texts that are numbers, read by
// PlaceCoordinate) of a place in the world. False with *why for anything
// else, an empty reply included; "[]" is an empty set. Numbers and texts
// with an exponent are kept as their shortest plain decimal text, other
// texts as they are.
bool ReadPointFile(const std::string& text, std::vector<ImportedPoint>* points, std::string* why);

// A set's "type" as the store's group code: a positive decimal integer (as
// number or text); nothing otherwise (0 is the user's own group).
std::optional<std::string> PointSetType(const nlohmann::json& type);
