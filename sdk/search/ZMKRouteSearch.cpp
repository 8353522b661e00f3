#include "sdk/search/ZMKRouteSearch.h"

#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

// UTF-16 units of a UTF-8 text (the unit the length rules count in).
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // a pair
  }
  return n;
}

// A position is usable only north of the equator and east of Greenwich.
bool HasPosition(const ZMKPlanNode& n) { return n.pt.latitude > 0 && n.pt.longitude > 0; }

ZMPoint MapUnits(CLLocationCoordinate2D c) {
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{c.longitude, c.latitude});
  return ZMPoint{mc.x, mc.y};
}

std::shared_ptr<ZMKRouteNode> NodeAt(ZMPoint mapUnits) {
  auto n = std::make_shared<ZMKRouteNode>();
  n->location = RouteCoordinate(mapUnits);
  return n;
}

std::shared_ptr<ZMKTaxiInfo> PublicTaxi(const ZMTaxiInfo* t) {
  auto taxi = std::make_shared<ZMKTaxiInfo>();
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
  return CLLocationCoordinate2D{ll.y, ll.x};
}

std::vector<ZMKMapPoint> RouteMapPoints(const std::optional<std::string>& geometry) {
  const _zerva_vi::CVString text = ZMSerail::ToCVString(geometry);
  std::vector<ZMPoint> points;
  // A text that does not decode gives no points.
  if (!ZMAppTools::TransGeoToPoints(&text, &points)) points.clear();
  std::vector<ZMKMapPoint> out;
  out.reserve(points.size());
  for (const ZMPoint& p : points) out.push_back(CoordinateToMapPoint(RouteCoordinate(p)));
  return out;
}

ZMKRouteSearch::ZMKRouteSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKRouteSearch::~ZMKRouteSearch() {
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKRouteSearch::setDelegate(const std::shared_ptr<ZMKRouteSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  if (delegate && !_registered) {
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

void ZMKRouteSearch::setTransitPolicy(int policy) {
  if (policy >= 3 && policy <= 6) _transitPolicy = policy;
}

void ZMKRouteSearch::setDrivingPolicy(int policy) {
  if (policy >= 0 && policy <= 2)
    _drivingPolicy = policy;
  else if (policy == 60)
    _drivingPolicy = -1;
}

int ZMKRouteSearch::getStepType(int type) {
  if (type == 1) return 1;
  if (type == 5) return 2;
  return 0;
}

bool ZMKRouteSearch::transitSearch(ZMKTransitRoutePlanOption* o) {
  if (!o || !o->from || !o->to) return false;
  if (!o->city) o->city = std::string();
  if (Utf16Length(*o->city) > 16) return false;
  for (const ZMKPlanNode* n : {o->from.get(), o->to.get()}) {
    if (n->name) {
      const size_t len = Utf16Length(*n->name);
      if ((len < 1 || len > 49) && !HasPosition(*n)) return false;
    } else if (!HasPosition(*n)) {
      return false;
    }
  }
  CRPNode s, e;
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
  if (!ZMSerail::parseBusRouteResult(text, &parsed) || parsed.total < 1) {
    callTransit(nullptr, kErrorNotFound);
    return;
  }
  auto result = std::make_shared<ZMKTransitRouteResult>();
  result->taxiInfo = PublicTaxi(parsed.taxiInfo.get());
  std::vector<std::shared_ptr<ZMKTransitRouteLine>> lines;
  for (const ZMBusOneRoute& plan : parsed.routeList) {
    auto line = std::make_shared<ZMKTransitRouteLine>();
    line->starting = NodeAt(parsed.st ? parsed.st->pt : ZMPoint{0, 0});
    line->terminal = NodeAt(parsed.en ? parsed.en->pt : ZMPoint{0, 0});
    line->duration = std::make_shared<ZMKTime>(ZMKTime::FromSeconds(plan.time));
    line->distance = plan.distance;
    if (plan.busRouteSteps) {
      for (const auto& group : *plan.busRouteSteps) {
        if (group.empty()) continue;
        const ZMBusRouteStep& b = group.front();
        auto step = std::make_shared<ZMKTransitStep>();
        step->distance = b.distance;
        step->duration = b.time;
        step->entrace = NodeAt(b.startPt);
        step->exit = NodeAt(b.endPt);
        step->instruction = b.startTip;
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
