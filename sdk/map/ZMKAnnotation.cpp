/*
 * Gives ZMKShape's title and subtitle locked access so that any thread can read or write them, and
 * formats the annotation key as decimal text.
 */
#include "sdk/map/ZMKAnnotation.h"

std::string ZMKAnnotationKey(const ZMKAnnotation& annotation) {
  // "%d" of the hash cut to int: the low 32 bits, read as signed.
  return std::to_string(ZMKAnnotationKeyNumber(annotation));
}

std::optional<std::string> ZMKShape::title() const {
  // The text is returned by value and copied while the lock is held, so the caller's copy stays
  // whole if another thread replaces it.
  std::lock_guard<std::mutex> hold(textLock_);
  return title_;
}

std::optional<std::string> ZMKShape::subtitle() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return subtitle_;
}

void ZMKShape::setTitle(std::optional<std::string> title) {
  std::lock_guard<std::mutex> hold(textLock_);
  title_ = std::move(title);
}

void ZMKShape::setSubtitle(std::optional<std::string> subtitle) {
  std::lock_guard<std::mutex> hold(textLock_);
  subtitle_ = std::move(subtitle);
}
