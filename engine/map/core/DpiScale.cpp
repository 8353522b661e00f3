#include "engine/map/core/DpiScale.h"

#include <atomic>

namespace _zerva_framework {

namespace {
// Written on the main thread, read by drawing and by the data thread's layout.
std::atomic<float> g_dpiScale{0.0f};
}  // namespace

void SetDpiScale(float scale) { g_dpiScale.store(scale, std::memory_order_relaxed); }

float GetDpiScale() { return g_dpiScale.load(std::memory_order_relaxed); }

}  // namespace _zerva_framework
