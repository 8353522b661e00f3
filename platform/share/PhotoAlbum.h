#pragma once
// The photo album: saving a picture records it (savedPhotos) instead of
// putting it in the phone's album; the completion runs on the main loop
// with no error, or "no image" for a null one.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"

void UIImageWriteToSavedPhotosAlbum(const UIImageRef& image, std::function<void(const std::string& error)> completion);
const std::vector<UIImageRef>& UISavedPhotos();
void UIClearSavedPhotos();
