#pragma once
// The map view demo's script verbs for shapes on the map, over features of
// the Beijing data set (names as in the data set):
//
//   centerextent NAME LEVEL        the map centred on a feature's extent
//   polyline NAME FIRST N RRGGBB W [dash]
//                                  N points of the feature's longest line
//                                  from FIRST on, W points wide
//   polygon NAME RRGGBB ALPHA      the feature's outer ring, filled
//   circle NAME METRES RRGGBB W    a ring round a point feature
//   ground NAME                    a magenta picture over a feature's extent
//   clearshapes                    every overlay removed, the asks forgotten
//   expectalongroad PX             at every vertex of the last line, its
//                                  colour's centre within PX of the road's
//                                  (across the line) in the screen before
//                                  the line was added
//   expectgaps                     along the last line, its colour and gaps
//   expecttint                     probes inside the last polygon tinted,
//                                  probes outside as before it was added
//   expectradius PX                the last circle's ring METRES over
//                                  metres per pixel from its centre (±PX)
//   expectcorners PX               the last picture's corners within PX of
//                                  its bound's corners on screen
//   expectasked N                  N overlay views asked since the last check
//                                  or clearshapes
//
// Pixels are those of the screen (points times the screen scale).
#include <memory>

#include "platform/ui/ScreenHost.h"
#include "sdk/map/ZMKMapView.h"
#include "tools/mapdata/dataset/Dataset.h"

// Registers the verbs. The map view and the host are read when a verb runs.
// Returns the delegate part that makes the overlays' views.
std::shared_ptr<ZMKMapViewDelegate> AddShapeVerbs(const std::unique_ptr<ScreenHost>* host,
                                                  const std::shared_ptr<ZMKMapView>* map,
                                                  const mapdata::Dataset* beijing);
