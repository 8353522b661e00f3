#pragma once
// The peer of the base-map frame benchmark (bench/basemap_frame_peer.cpp):
// the Beijing data set drawn by Mapnik at a given view. Only built when
// libmapnik-dev is found (ZERVA_MAPNIK_PEER).
#include <memory>
#include <string>

class BasemapFramePeer {
 public:
  BasemapFramePeer();
  ~BasemapFramePeer();
  // Reads the data set folder and writes its areas, lines and buildings as
  // GeoJSON into scratch.
  bool Start(const std::string& dataDir, const std::string& scratch, std::string* error);
  // One picture of width x height centred on (cx, cy) in map units, at this
  // many pixels per map unit, styled for the level.
  bool Draw(double cx, double cy, double pixelsPerUnit, int level, int width, int height, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
