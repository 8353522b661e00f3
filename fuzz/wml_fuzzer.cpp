// Parses arbitrary bytes (one UTF-16 unit per byte) as markup and walks the
// tree it returns.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/vi/vos/VWml.h"

using namespace _zerva_vi;

namespace {

size_t Count(const WmlNode* n) {
  size_t c = 0;
  // Depth-first without recursion: markup may nest as deep as it is long.
  std::vector<const WmlNode*> stack;
  if (n) stack.push_back(n);
  while (!stack.empty()) {
    const WmlNode* x = stack.back();
    stack.pop_back();
    c += 1 + static_cast<size_t>(x->text.GetLength());
    if (x->next) stack.push_back(x->next);
    if (x->child) stack.push_back(x->child);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  std::vector<unsigned short> units(data, data + size);
  units.push_back(0);
  CVString text(units.data());
  WmlNode* tree = WmlParse(text);
  volatile size_t n = Count(tree);
  (void)n;
  WmlFreeNode(tree);
  return 0;
}
