#pragma once
// What an app hands a map view to show as a point: the annotation protocol,
// the shape base shared with the overlay shapes, and the point annotation.
//
// Main thread, apart from ZMKShape's texts, which any thread may read and
// write (each access is locked).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "sdk/map/ZMKGeometry.h"

// An annotation. title, subtitle and setCoordinate are optional: a map view
// calls them only when responds() says the annotation has them. A missing
// text (nil) is std::nullopt.
class ZMKAnnotation {
 public:
  enum Selector { kTitle, kSubtitle, kSetCoordinate };
  virtual ~ZMKAnnotation() = default;
  virtual bool responds(Selector) const { return false; }

  virtual CLLocationCoordinate2D coordinate() const = 0;
  virtual std::optional<std::string> title() const { return std::nullopt; }
  virtual std::optional<std::string> subtitle() const { return std::nullopt; }
  virtual void setCoordinate(CLLocationCoordinate2D) {}

  // The object's hash: its address unless a class says otherwise. A map
  // view files an annotation's view under it cut to 32 bits (the
  // annotation key), so two annotations whose hashes agree there share a
  // view.
  virtual uint64_t hash() const { return uint64_t(reinterpret_cast<uintptr_t>(this)); }
};
using ZMKAnnotationRef = std::shared_ptr<ZMKAnnotation>;

// The annotation key: hash() cut to a signed 32-bit integer, in decimal.
std::string ZMKAnnotationKey(const ZMKAnnotation& annotation);
// The same key as that integer (what views are filed by).
inline int32_t ZMKAnnotationKeyNumber(const ZMKAnnotation& annotation) {
  return int32_t(uint32_t(annotation.hash()));
}

// Base of point annotations and overlay shapes: two texts, no position
// (coordinate (0, 0); setCoordinate does nothing).
class ZMKShape : public ZMKAnnotation {
 public:
  bool responds(Selector) const override { return true; }
  CLLocationCoordinate2D coordinate() const override { return CLLocationCoordinate2D{0, 0}; }
  void setCoordinate(CLLocationCoordinate2D) override {}
  std::optional<std::string> title() const override;
  std::optional<std::string> subtitle() const override;
  void setTitle(std::optional<std::string> title);
  void setSubtitle(std::optional<std::string> subtitle);

 private:
  mutable std::mutex textLock_;
  std::optional<std::string> title_;
  std::optional<std::string> subtitle_;
};

// A shape standing at a coordinate that the app (or a drag) sets.
class ZMKPointAnnotation : public ZMKShape {
 public:
  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  void setCoordinate(CLLocationCoordinate2D c) override { coordinate_ = c; }

 private:
  CLLocationCoordinate2D coordinate_{0, 0};
};
