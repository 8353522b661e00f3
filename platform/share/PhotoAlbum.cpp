/*
 * Saved images go into one process-wide list. The completion is posted to the main run loop, never
 * called inline, so it runs only after the caller has returned.
 */
#include "platform/share/PhotoAlbum.h"

#include "platform/foundation/RunLoop.h"

namespace {
std::vector<UIImageRef>& saved() {
  static std::vector<UIImageRef> s;
  return s;
}
}  // namespace

void UIImageWriteToSavedPhotosAlbum(const UIImageRef& image, std::function<void(const std::string&)> completion) {
  if (image) saved().push_back(image);
  if (!completion) return;
  // An empty error string means success; a null image is not recorded and reports "no image".
  const std::string error = image ? std::string() : "no image";
  RunLoop::Main().Post([completion, error] { completion(error); });
}

const std::vector<UIImageRef>& UISavedPhotos() { return saved(); }
void UIClearSavedPhotos() { saved().clear(); }
