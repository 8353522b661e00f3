#pragma once
// The process-wide display scale of the map framework. Map controls set it
// from the screen dpi when they are initialised; sizes of icons, text and
// touch distances are multiplied by it.

namespace _zerva_framework {

void SetDpiScale(float scale);
// 0 until a map control has set it.
float GetDpiScale();

}  // namespace _zerva_framework
