/*
 * Plans transit, walking and driving routes through its Searcher and hands the answers to the
 * delegate as public route results. Request methods check and partly fill in the caller's plan
 * nodes, convert usable positions from degrees into map units in CRPNode records, record the
 * request kind in _searchType and send. Handlers convert map units back to degrees and route each
 * answer or failure by that kind. Walking and driving answers share one templated conversion that
 * keeps only the first route, and an ambiguous-address answer becomes suggestion lists delivered
 * with kErrorAmbiguous.
 */
#include "sdk/search/ZMKRouteSearch.h"

#include <type_traits>

#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

// UTF-16 units of a UTF-8 text (the unit the length rules count in).
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Bytes 10xxxxxx continue a character and add nothing; only a lead 11110xxx adds a second
    // unit. Example: "日本" is 6 bytes and 2 units.
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // a pair
  }
  return n;
}

// A position is usable only north of the equator and east of Greenwich.
bool HasPosition(const ZMKPlanNode& n) { return n.pt.latitude > 0 && n.pt.longitude > 0; }

ZMPoint MapUnits(CLLocationCoordinate2D c) {
  // Longitude goes in as x; RouteCoordinate below reverses the conversion.
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{c.longitude, c.latitude});
  return ZMPoint{mc.x, mc.y};
}

std::shared_ptr<ZMKRouteNode> NodeAt(ZMPoint mapUnits) {
  auto n = std::make_shared<ZMKRouteNode>();
  // Only the location is set; title and uid stay empty.
  n->location = RouteCoordinate(mapUnits);
  return n;
}

std::shared_ptr<ZMKTaxiInfo> PublicTaxi(const ZMTaxiInfo* t) {
  auto taxi = std::make_shared<ZMKTaxiInfo>();
  // A missing taxi record still gives an object with default fields, so results always carry a
  // taxi info.
  if (!t) return taxi;
  taxi->desc = t->desc;
  taxi->distance = t->distance;
  taxi->duration = t->duration;
  taxi->perKMPrice = t->perKMPrice;
  taxi->totalPrice = t->totalPrice;
  return taxi;
}

}  // namespace

CLLocationCoordinate2D RouteCoordinate(ZMPoint p) {
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{p.x, p.y});
  // MercatorToLL gives longitude as x and latitude as y, which swap into (latitude, longitude).
  return CLLocationCoordinate2D{ll.y, ll.x};
}

std::vector<ZMKMapPoint> RouteMapPoints(const std::optional<std::string>& geometry) {
  std::vector<ZMPoint> points;
  // A text that does not decode gives no points.
  static const std::string kNone;
  // A null geometry is read as the empty text; on a failed decode any points already written are
  // dropped.
  if (!ZMAppTools::TransGeoToPoints(geometry ? *geometry : kNone, &points)) points.clear();
  std::vector<ZMKMapPoint> out;
  out.reserve(points.size());
  // Each point goes from map units to degrees and then to a map point.
  for (const ZMPoint& p : points) out.push_back(CoordinateToMapPoint(RouteCoordinate(p)));
  return out;
}

ZMKRouteSearch::ZMKRouteSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKRouteSearch::~ZMKRouteSearch() {
  // The observer registration is removed before the searcher is released, since the bridge holds
  // this object while registered.
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKRouteSearch::setDelegate(const std::shared_ptr<ZMKRouteSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  if (delegate && !_registered) {
    // shared_from_this requires ownership by a shared_ptr; otherwise it throws std::bad_weak_ptr.
    // A switch between two non-null delegates keeps the registration.
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

void ZMKRouteSearch::setTransitPolicy(int policy) {
  // Only 3 to 6 are kept; any other value leaves the previous policy.
  if (policy >= 3 && policy <= 6) _transitPolicy = policy;
}

void ZMKRouteSearch::setDrivingPolicy(int policy) {
  // 0 to 2 are kept, 60 is stored as -1, and anything else leaves the previous policy.
  if (policy >= 0 && policy <= 2)
    _drivingPolicy = policy;
  else if (policy == 60)
    _drivingPolicy = -1;
}

int ZMKRouteSearch::getStepType(int type) {
  // 1 stays 1, 5 becomes 2, and every other value, 3 included, gives 0.
  if (type == 1) return 1;
  if (type == 5) return 2;
  return 0;
}

bool ZMKRouteSearch::transitSearch(ZMKTransitRoutePlanOption* o) {
  if (!o || !o->from || !o->to) return false;
  // A missing city is written back into the caller's option as "", which the length check then
  // passes.
  if (!o->city) o->city = std::string();
  if (Utf16Length(*o->city) > 16) return false;
  for (const ZMKPlanNode* n : {o->from.get(), o->to.get()}) {
    if (n->name) {
      const size_t len = Utf16Length(*n->name);
      // A name of 1 to 49 units is enough; a name out of that range, or no name, needs a usable
      // position. Example: name "" at (0, 0) fails, while name "" at (39.9, 116.4) passes.
      if ((len < 1 || len > 49) && !HasPosition(*n)) return false;
    } else if (!HasPosition(*n)) {
      return false;
    }
  }
  CRPNode s, e;
  // Kind 2 sends the node by name; a usable position switches it to kind 1 with the point in map
  // units, and the name is still sent.
  s.cNodeKind = e.cNodeKind = 2;
  s.name = o->from->name;
  e.name = o->to->name;
  if (HasPosition(*o->from)) {
    s.pt = MapUnits(o->from->pt);
    s.cNodeKind = 1;
  }
  if (HasPosition(*o->to)) {
    e.pt = MapUnits(o->to->pt);
    e.cNodeKind = 1;
  }
  // Set before sending so that the answer or a failure reaches the transit callback; it stays set
  // when routePlanByBus returns false.
  _searchType = kTransit;
  return _searcher->routePlanByBus(0, o->city, &s, &e, o->transitPolicy, 12, ZMRectMake(0, 0, 0, 0), nullptr);
}

void ZMKRouteSearch::callTransit(const std::shared_ptr<ZMKTransitRouteResult>& result, int error) {
  auto d = _delegate;  // the callback may replace the delegate
  if (d && d->responds(ZMKRouteSearchDelegate::kOnGetTransitRouteResult)) d->onGetTransitRouteResult(this, result, error);
}

void ZMKRouteSearch::callDriving(const std::shared_ptr<ZMKDrivingRouteResult>& result, int error) {
  auto d = _delegate;
  if (d && d->responds(ZMKRouteSearchDelegate::kOnGetDrivingRouteResult)) d->onGetDrivingRouteResult(this, result, error);
}

void ZMKRouteSearch::callWalking(const std::shared_ptr<ZMKWalkingRouteResult>& result, int error) {
  auto d = _delegate;
  if (d && d->responds(ZMKRouteSearchDelegate::kOnGetWalkingRouteResult)) d->onGetWalkingRouteResult(this, result, error);
}

void ZMKRouteSearch::onGetExceptionInfo(int64_t error) {
  // Bridge error 14 becomes kErrorNoRoute and any other value kErrorNotFound; nothing is sent when
  // the last kind is not a route kind.
  const int code = error == 14 ? kErrorNoRoute : kErrorNotFound;
  switch (_searchType) {
    case kTransit: callTransit(nullptr, code); break;
    case kWalking: callWalking(nullptr, code); break;
    case kDriving: callDriving(nullptr, code); break;
    default: break;
  }
}

void ZMKRouteSearch::onGetBusRouteResult(const Text& text) {
  ZMBusRoute parsed;
  // A parse failure or a total below 1 gives not-found with a null result.
  if (!ZMSerail::parseBusRouteResult(text, &parsed) || parsed.total < 1) {
    callTransit(nullptr, kErrorNotFound);
    return;
  }
  auto result = std::make_shared<ZMKTransitRouteResult>();
  result->taxiInfo = PublicTaxi(parsed.taxiInfo.get());
  std::vector<std::shared_ptr<ZMKTransitRouteLine>> lines;
  for (const ZMBusOneRoute& plan : parsed.routeList) {
    auto line = std::make_shared<ZMKTransitRouteLine>();
    // Every line takes its ends from the answer as a whole; a missing end gives map point (0, 0),
    // converted to degrees.
    line->starting = NodeAt(parsed.st ? parsed.st->pt : ZMPoint{0, 0});
    line->terminal = NodeAt(parsed.en ? parsed.en->pt : ZMPoint{0, 0});
    // The line's time is wrapped as seconds, while step durations are copied raw.
    line->duration = std::make_shared<ZMKTime>(ZMKTime::FromSeconds(plan.time));
    line->distance = plan.distance;
    if (plan.busRouteSteps) {
      for (const auto& group : *plan.busRouteSteps) {
        // Only the first entry of each step group is read; an empty group adds no step.
        if (group.empty()) continue;
        const ZMBusRouteStep& b = group.front();
        auto step = std::make_shared<ZMKTransitStep>();
        step->distance = b.distance;
        step->duration = b.time;
        step->entrace = NodeAt(b.startPt);
        step->exit = NodeAt(b.endPt);
        step->instruction = b.startTip;
        // Type 3 takes its step type from the vehicle record, type 5 gets 2, and any other type
        // leaves stepType at its default.
        if (b.type == 3) {
          if (b.stepInfo) {
            auto v = std::make_shared<ZMKVehicleInfo>();
            v->uid = b.stepInfo->uid;
            v->title = b.stepInfo->lineName;
            v->passStationNum = b.stepInfo->stationNum;
            v->totalPrice = b.stepInfo->totalPrice;
            v->zonePrice = b.stepInfo->zonePrice;
            step->vehicleInfo = v;
            step->stepType = getStepType(b.stepInfo->type);
          } else {
            // A ride without its vehicle record: an empty vehicle, as the
            // record's absent fields read.
            step->vehicleInfo = std::make_shared<ZMKVehicleInfo>();
            step->stepType = getStepType(0);
          }
        } else if (b.type == 5) {
          step->stepType = getStepType(5);
        }
        step->points = RouteMapPoints(b.linePath);
        line->steps.push_back(std::move(step));
      }
    }
    lines.push_back(std::move(line));
  }
  result->routes = std::move(lines);
  callTransit(result, kErrorNone);
}

// ---- Driving and walking ----

namespace {

// The start and end check of driving and walking; a named node without a
// city gets "".
bool RoadNodePasses(ZMKPlanNode& n) {
  // The node may be changed: a name of 1 to 49 units with no city gets "". Example: "Park" with no
  // city at (0, 0) gets "" and passes; a named node with a 20-unit city and no position fails; an
  // unnamed node needs a usable position.
  const size_t nameLen = n.name ? Utf16Length(*n.name) : 0;
  const bool named = nameLen >= 1 && nameLen <= 49;
  if (named && !n.cityName) n.cityName = std::string();
  const size_t cityLen = n.cityName ? Utf16Length(*n.cityName) : 0;
  return HasPosition(n) || (named && cityLen <= 16);
}

// Same kind choice as the transit nodes, but the city goes with the node.
CRPNode RoadNode(const ZMKPlanNode& n) {
  CRPNode c;
  c.cNodeKind = 2;
  c.name = n.name;
  c.cityName = n.cityName;
  if (HasPosition(n)) {
    c.pt = MapUnits(n.pt);
    c.cNodeKind = 1;
  }
  return c;
}

std::shared_ptr<ZMKRouteNode> NamedNode(const ZMBusRouteNode* n) {
  // A missing node gives a bare node at map point (0, 0), converted to degrees.
  auto node = NodeAt(n ? n->pt : ZMPoint{0, 0});
  if (n) {
    node->title = n->name;
    node->uid = n->uid;
  }
  return node;
}

template <class T>
void FillRoadStep(T& step, const ZMCarRouteStep& s) {
  // Shared by driving and walking steps, which use the same field names.
  step.distance = s.distance;
  step.duration = s.time;
  step.direction = s.direction;
  step.entrace = NodeAt(s.startPoint);
  step.entraceInstruction = s.startTip;
  step.exit = NodeAt(s.endPoint);
  step.exitInstruction = s.endTip;
  step.instruction = s.linkFormatTip;
  step.points = RouteMapPoints(s.linePath);
}

ZMKPoiInfo PoiOf(const ZMAddressInfoNode& n) {
  ZMKPoiInfo p;
  p.uid = n.uid;
  p.name = n.name;
  p.address = n.address;
  p.pt = RouteCoordinate(n.point);
  return p;
}

ZMKCityListInfo CityOf(const ZMCityInfoNode& n) {
  ZMKCityListInfo c;
  c.city = n.cityName;
  c.num = n.resultNumber;
  return c;
}

template <class T, class S, class F>
std::optional<std::vector<T>> Map(const std::optional<std::vector<S>>& source, F f) {
  // An absent source stays nullopt and an empty one gives an empty vector, so the two remain
  // distinct.
  if (!source) return std::nullopt;
  std::vector<T> out;
  out.reserve(source->size());
  for (const S& s : *source) out.push_back(f(s));
  return out;
}

}  // namespace

bool ZMKRouteSearch::walkingSearch(ZMKWalkingRoutePlanOption* o) {
  if (!o || !o->from || !o->to) return false;
  // RoadNodePasses may already have written "" into the from node's city when the to node fails.
  if (!RoadNodePasses(*o->from) || !RoadNodePasses(*o->to)) return false;
  const CRPNode s = RoadNode(*o->from), e = RoadNode(*o->to);
  _searchType = kWalking;
  return _searcher->routePlanByFoot(0, &s, &e, 12, ZMRectMake(0, 0, 0, 0), nullptr);
}

bool ZMKRouteSearch::drivingSearch(ZMKDrivingRoutePlanOption* o) {
  if (!o || !o->from || !o->to) return false;
  if (!RoadNodePasses(*o->from) || !RoadNodePasses(*o->to)) return false;
  // The limit counts the array as given, before null and nameless zero entries are skipped below.
  if (o->wayPointsArray && o->wayPointsArray->size() > 10) return false;
  const CRPNode s = RoadNode(*o->from), e = RoadNode(*o->to);
  std::vector<CRPNode> wayPoints;
  if (o->wayPointsArray) {
    for (const auto& w : *o->wayPointsArray) {
      if (!w) continue;
      const bool atZero = w->pt.latitude == 0 && w->pt.longitude == 0;
      // A null entry, or one at (0, 0) with no name, is dropped without an error.
      if (atZero && !w->name) continue;
      CRPNode n;
      n.cNodeKind = 2;
      n.name = w->name;
      // A way point without a city always gets "", unlike start and end, which get one only when
      // named.
      n.cityName = w->cityName.value_or(std::string());
      // Any position but a zero coordinate: a way point may lie anywhere.
      if (w->pt.latitude != 0 && w->pt.longitude != 0) {
        // Example: (-33.9, 151.2) is sent as a point here, though as a start or end it would count
        // as no position.
        n.pt = MapUnits(w->pt);
        n.cNodeKind = 1;
      }
      wayPoints.push_back(std::move(n));
    }
  }
  // Set before sending so that the answer or a failure reaches the driving callback.
  _searchType = kDriving;
  return _searcher->routePlanByCar(0, &s, &e, &wayPoints, o->drivingPolicy, 12, ZMRectMake(0, 0, 0, 0), nullptr,
                                   nullptr);
}

template <class Result, class Line, class Step>
std::shared_ptr<Result> ZMKRouteSearch::roadResult(const Text& text, bool driving) {
  ZMCarRoute parsed;
  // Any of these gives nullptr, which the callers turn into kErrorNotFound.
  if (!ZMSerail::parseCarOrFootRouteResult(text, &parsed) || parsed.total < 1 || !parsed.carRoutes ||
      parsed.carRoutes->empty())
    return nullptr;
  // Only the first route is converted, so the result always holds exactly one line.
  const ZMCarOneRoute& route = parsed.carRoutes->front();
  auto result = std::make_shared<Result>();
  result->taxiInfo = PublicTaxi(parsed.taxiInfo.get());
  auto line = std::make_shared<Line>();
  line->starting = NamedNode(route.startPoint.get());
  line->terminal = NamedNode(route.endPoint.get());
  line->duration = std::make_shared<ZMKTime>(ZMKTime::FromSeconds(route.time));
  line->distance = route.distance;
  // Compiled only for the driving line type; the driving flag must also be true for way points to
  // be copied.
  if constexpr (std::is_same_v<Line, ZMKDrivingRouteLine>) {
    if (driving && parsed.wayPoints && !parsed.wayPoints->empty()) {
      std::vector<std::shared_ptr<ZMKPlanNode>> nodes;
      for (const auto& w : *parsed.wayPoints) {
        auto n = std::make_shared<ZMKPlanNode>();
        // A null way point record gives a nameless node at map point (0, 0), converted to degrees.
        n->name = w ? w->name : std::nullopt;
        n->pt = RouteCoordinate(w ? w->pt : ZMPoint{0, 0});
        nodes.push_back(std::move(n));
      }
      line->wayPoints = std::move(nodes);
    }
    line->isSupportTraffic = parsed.avoid_jam;
  }
  if (route.stepList) {
    for (const ZMCarRouteStep& s : *route.stepList) {
      auto step = std::make_shared<Step>();
      FillRoadStep(*step, s);
      // Turn counts exist only on driving steps.
      if constexpr (std::is_same_v<Step, ZMKDrivingStep>) step->numTurns = s.turn;
      line->steps.push_back(std::move(step));
    }
  }
  result->routes = std::vector<std::shared_ptr<Line>>{line};
  return result;
}

void ZMKRouteSearch::onGetCarRouteResult(const Text& text) {
  auto result = roadResult<ZMKDrivingRouteResult, ZMKDrivingRouteLine, ZMKDrivingStep>(text, true);
  callDriving(result, result ? kErrorNone : kErrorNotFound);
}

void ZMKRouteSearch::onGetFootRouteResult(const Text& text) {
  auto result = roadResult<ZMKWalkingRouteResult, ZMKWalkingRouteLine, ZMKWalkingStep>(text, false);
  callWalking(result, result ? kErrorNone : kErrorNotFound);
}

void ZMKRouteSearch::onGetAddrList(const Text& text) {
  ZMAddressList list;
  const bool parsed = ZMSerail::parseRouteAddrResult(text, &list);
  // Captures list by reference and runs only after a successful parse.
  auto suggest = [&](bool wayPoints) {
    auto s = std::make_shared<ZMKSuggestAddrInfo>();
    s->startCityList = Map<ZMKCityListInfo>(list.startCityList, CityOf);
    s->endCityList = Map<ZMKCityListInfo>(list.endCityList, CityOf);
    if (wayPoints) {
      s->wayPointCityList = Map<std::vector<ZMKCityListInfo>>(
          list.waypointsCityList, [](const std::vector<ZMCityInfoNode>& v) { return *Map<ZMKCityListInfo>(std::optional(v), CityOf); });
      s->wayPointPoiList = Map<std::vector<ZMKPoiInfo>>(
          list.waypointsAddressList, [](const std::vector<ZMAddressInfoNode>& v) { return *Map<ZMKPoiInfo>(std::optional(v), PoiOf); });
    }
    s->endPoiList = Map<ZMKPoiInfo>(list.endAddressList, PoiOf);
    s->startPoiList = Map<ZMKPoiInfo>(list.startAddressList, PoiOf);
    return s;
  };
  // A parsed list gives a result holding only suggestions, with kErrorAmbiguous; a failed parse
  // gives null with kErrorNotFound; no route kind means no callback.
  switch (_searchType) {
    case kTransit: {
      std::shared_ptr<ZMKTransitRouteResult> r;
      if (parsed) (r = std::make_shared<ZMKTransitRouteResult>())->suggestAddrResult = suggest(false);
      callTransit(r, parsed ? kErrorAmbiguous : kErrorNotFound);
      break;
    }
    case kDriving: {
      std::shared_ptr<ZMKDrivingRouteResult> r;
      // Way point suggestions are filled only for driving.
      if (parsed) (r = std::make_shared<ZMKDrivingRouteResult>())->suggestAddrResult = suggest(true);
      callDriving(r, parsed ? kErrorAmbiguous : kErrorNotFound);
      break;
    }
    case kWalking: {
      std::shared_ptr<ZMKWalkingRouteResult> r;
      if (parsed) (r = std::make_shared<ZMKWalkingRouteResult>())->suggestAddrResult = suggest(false);
      callWalking(r, parsed ? kErrorAmbiguous : kErrorNotFound);
      break;
    }
    default: break;
  }
}
