#pragma once
// The view tree that the headless and the window screenshot tests both draw:
// coloured views, a rotated one with a child, a rounded view with a border
// that clips a child hanging out of it, and a half-transparent view on top.
// 200 x 150 points.

#include <cmath>
#include <memory>

#include "platform/ui/UIWindow.h"

inline constexpr double kSampleWidth = 200, kSampleHeight = 150;

inline void BuildSampleTree(UIView& root) {
  root.setBackgroundColor(UIColor(0.9, 0.9, 0.9, 1));
  auto red = std::make_shared<UIView>(CGRectMake(10, 10, 80, 60));
  red->setBackgroundColor(UIColor::redColor());
  root.addSubview(red);

  auto rotated = std::make_shared<UIView>(CGRectMake(110, 20, 60, 60));
  rotated->setBackgroundColor(UIColor(0, 0.6, 0, 1));
  rotated->setTransform(CGAffineTransformMakeRotation(M_PI / 6));
  auto dot = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  dot->setBackgroundColor(UIColor::blueColor());
  rotated->addSubview(dot);
  root.addSubview(rotated);

  auto rounded = std::make_shared<UIView>(CGRectMake(20, 80, 100, 60));
  rounded->setBackgroundColor(UIColor::yellowColor());
  rounded->layer().setCornerRadius(16);
  rounded->layer().setBorderWidth(2);
  rounded->layer().setBorderColor(UIColor::blackColor());
  rounded->setClipsToBounds(true);
  auto hanging = std::make_shared<UIView>(CGRectMake(60, 30, 80, 60));
  hanging->setBackgroundColor(UIColor(0.8, 0, 0.8, 1));
  rounded->addSubview(hanging);
  root.addSubview(rounded);

  auto veil = std::make_shared<UIView>(CGRectMake(70, 50, 60, 40));
  veil->setBackgroundColor(UIColor::blueColor());
  veil->setAlpha(0.5);
  root.addSubview(veil);
}
