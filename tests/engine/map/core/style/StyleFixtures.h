#pragma once
// Fixtures of the style tests, made with the project's own authoring tools:
// packs by the pack writer, style files by the style compiler, PNG images by
// the platform's encoder.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VString.h"
#include "platform/graphics/ImageCodec.h"
#include "tools/style/PackWriter.h"
#include "tools/style/StyleCompiler.h"

namespace style_test {

using Bytes = std::vector<uint8_t>;
using Members = std::vector<style_tools::PackMember>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

inline void WritePack(const std::string& path, uint32_t version, uint32_t kind, uint32_t ua, const Members& m) {
  WriteBytes(path, style_tools::WritePack(version, kind, ua, m));
}

// An engine string of a UTF-8 path.
inline _zerva_vi::CVString Path(const std::string& utf8) {
  return _zerva_vi::CVCMMap::Utf8ToUnicode(utf8.c_str(), static_cast<int>(utf8.size()));
}

// A w x h RGBA PNG whose pixel (x, y) is (x, y, 7, 255).
inline Bytes Png(int w, int h) {
  PixelImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 7;
      p[3] = 255;
    }
  Bytes out;
  EncodePNG(img, &out);
  return out;
}

inline Bytes Style(const nlohmann::json& source) { return style_tools::CompileStyle(source); }

// One set of `levels` levels holding the given styles.
inline nlohmann::json OneSet(const nlohmann::json& styles, int levels = 20, const char* background = "#102030FF") {
  return {{"levels", levels}, {"sets", {{{"background", background}, {"styles", styles}}}}};
}

// The members LoadCustomStyles needs, with small contents.
inline Members CustomMembers() {
  return {
      {"point.sty", Text(R"([{"id":1,"srcID":1,"width":24,"height":32},{"id":2,"srcID":7}])")},
      {"line.sty", Text(R"([{"id":60,"r":1,"g":2,"b":3,"opacity":1.0},{"id":61,"r":9},{"id":62}])")},
      {"imgres.cfg", Text(R"([{"id":1,"src":"/MapRes/pin.png"},{"id":2,"src":"/MapRes/other.png"}])")},
  };
}

}  // namespace style_test
