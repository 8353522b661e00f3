#pragma once
// Style data: everything one style load produces. The drawing styles of the
// four style files (read lazily, one file on the first lookup in it), the
// point, line and image tables of the resource pack's JSON members, the open
// resource pack, and the loading of style images from the pack.
//
// No lock of its own: the style engine (CVStyle) calls every operation under
// its mutex, except on a style data that its loader thread is still filling
// and nobody else can reach.
//
// Style file layout (integers little-endian): a 72-byte header; N style sets
// (byte 72) with their offsets; per set a background colour, G level tables
// (style id -> candidate item keys) and the offset R of the item tables; at R
// up to six tables of fixed-size records, table k holding items of type k.
// Every count, offset and record size is checked against the file: a file
// whose tables run past its end loads nothing.
#include <cstdint>

#include "engine/map/core/style/ResPack.h"
#include "engine/vi/com/gdi/VBitmap.h"
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_framework {

// Item types, also the style kinds the layers ask for.
enum : unsigned int {
  kStyleIcon = 0,
  kStyleLine = 1,
  kStyleRegion = 2,
  kStyleBuilding = 3,
  kStyleText = 4,
  kStyleImage = 5,
};

// An item's image: decoded pixels padded to power-of-two texture sizes, or a
// bitmap (LoadStyleBitmap).
struct tagImageRes {
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int texWidth = 0;
  unsigned int texHeight = 0;
  unsigned int bitsPerPixel = 0;
  unsigned char* pixels = nullptr;  // CVMem block, owned
  _zerva_vi::CVBitmap bitmap;

  tagImageRes() = default;
  ~tagImageRes() { Release(); }
  tagImageRes(const tagImageRes&) = delete;
  tagImageRes& operator=(const tagImageRes&) = delete;
  // Frees pixels and bitmap; the sizes return to 0.
  void Release();
};

// Every style item starts with its type. Items are made with VNew of one
// object and freed with DeleteStyleItem.
struct tagStyleItem {
  unsigned int type = 0;
};

// Types 0 and 5 (and the bare named items of "imgres.cfg" and of the map
// control's own textures): an image named by a member of the resource pack.
struct tagImageStyleBase : tagStyleItem {
  _zerva_vi::CVString name;
  tagImageRes image;
};

// Type 0: a point icon. flag bit 0: the icon is a frame stretched around the
// label's text; value holds the frame's cut lines, one signed byte each in
// image pixels: left (low byte), right, top, bottom.
struct tagIconStyleItem : tagImageStyleBase {
  uint8_t flag = 0;
  uint32_t value = 0;
  float scale = 1.0f;

  int FrameLeft() const { return static_cast<int8_t>(value & 0xFF); }
  int FrameRight() const { return static_cast<int8_t>((value >> 8) & 0xFF); }
  int FrameTop() const { return static_cast<int8_t>((value >> 16) & 0xFF); }
  int FrameBottom() const { return static_cast<int8_t>((value >> 24) & 0xFF); }
};

// Type 1: a line. Colours are RGBA words, red in the low byte. byteA is the
// flag byte (bit 0 cased road: second colour and second width are the casing;
// bit 4 plain body, no texture); byteB and byteC are the start and end cap
// bytes (0 = cap wanted).
struct tagLineStyleItem : tagStyleItem {
  uint32_t color = 0;
  uint32_t secondColor = 0;
  uint8_t byteA = 0;
  uint8_t width = 0;
  uint8_t secondWidth = 0;
  uint8_t byteB = 0;
  uint8_t byteC = 0;
  _zerva_vi::CVString textureName;
  _zerva_vi::CVString secondTextureName;

  bool IsCased() const { return (byteA & 0x01) != 0; }
  bool IsPlain() const { return (byteA & 0x10) != 0; }
};

// Type 2: an area fill.
struct tagRegionStyleItem : tagStyleItem {
  uint32_t color = 0;
  uint8_t extra = 0;
  uint32_t value = 0;
};

// Type 3: a building: minimum height, height factor and the outline, roof
// and wall colours.
struct tagBuildingStyleItem : tagStyleItem {
  uint16_t minHeight = 0;
  uint8_t byte0 = 0;
  uint8_t byte1 = 0;
  float heightFactor = 0.0f;
  uint32_t outlineColor = 0;
  uint32_t roofColor = 0;
  uint32_t wallColor = 0;
};

// Type 4: a text.
struct tagTextStyleItem : tagStyleItem {
  uint32_t textColor = 0;
  uint32_t haloColor = 0;
  uint32_t backgroundColor = 0;
  uint8_t fontSize = 0;
  uint8_t byte0 = 0;
  uint8_t byte1 = 0;
  uint8_t haloWidth = 0;
};

// Type 5: an image drawn along lines (arrows); value is its colour word.
struct tagImageStyleItem : tagImageStyleBase {
  uint32_t value = 0;
  float scale = 1.0f;

  uint32_t Color() const { return value; }
};

// Frees an item of any type; null does nothing.
void DeleteStyleItem(tagStyleItem* item);

struct tagPointStyle {
  uint32_t id = 0;
  uint32_t srcID = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct tagLineStyle {
  int32_t id = 0;
  uint32_t color = 0;  // r | g << 8 | b << 16 | trunc(opacity x 255) << 24
  int32_t weight = 0;
  int32_t endcap = 0;
  float opacity = 0.0f;
  int32_t startArrow = 0;
  int32_t endArrow = 0;
  int32_t dashstyle = 0;
};

// Element types of two tables that no file fills.
struct tagSurfaceStyle {
  uint32_t id = 0;
  _zerva_vi::CVString name;
};
struct tagTextStyle {
  uint32_t id = 0;
  uint32_t color = 0;
  uint32_t size = 0;
};

class CStyleData {
 public:
  static constexpr int kFileCount = 4;

  CStyleData();
  ~CStyleData();
  CStyleData(const CStyleData&) = delete;
  CStyleData& operator=(const CStyleData&) = delete;

  // Install-time opening of folder + packName: a pending "ResPack.rs_new"
  // replaces the pack first (and is dropped when an update "ResPack.rs_svc"
  // waits). 1 when the pack opened.
  int OpenPack(const _zerva_vi::CVString& folder, const char* packName);
  // folder + "ResPack.rs_new" as the pack; 1 when it opened.
  int OpenNewPack(const _zerva_vi::CVString& folder);
  // folder + packName as it is, moving no file; 1 when it opened.
  int OpenPackInPlace(const _zerva_vi::CVString& folder, const char* packName);
  // Merges "ResPack.rs_svc" into the pack this data reads, writing
  // "ResPack.rs_new" in the resource folder; never writes the file this
  // data reads (when that is "ResPack.rs_new" itself, the reader first moves
  // to a copy at "ResPack.rs"). 1 when a new pack was made.
  int MergePackUpdate();

  // Clears the styles and stores the parameters; the style files are read
  // on the first lookup in each. Returns 1.
  int SetStyleParams(const _zerva_vi::CVString& styleFolder, int dpi, int styleSetIndex, float scale);
  // The item of type itemType among the candidates of styleId at level
  // (1-based) of style file fileIndex; null when there is none.
  tagStyleItem* GetStyle(unsigned int styleId, unsigned int level, int itemType, unsigned int fileIndex);
  // Reads one style file; 1 on success. A failure is remembered until the
  // styles are cleared: lookups in that file then give null at once.
  int LoadStyleFile(int fileIndex);
  // Reads "point.sty", "line.sty" and "imgres.cfg" from the pack; 1 on success.
  int LoadCustomStyles();

  // Background colour (r, g, b, a in 0..1) of a style file; zeros outside 0..3.
  void GetBackgroundColor(int fileIndex, float out[4]) const;
  tagStyleItem* GetPointImage(int index);
  const _zerva_vi::CVArray<tagPointStyle>& PointStyles() const { return m_pointStyles; }
  const _zerva_vi::CVArray<tagLineStyle>& LineStyles() const { return m_lineStyles; }
  const _zerva_vi::CVArray<tagSurfaceStyle>& SurfaceStyles() const { return m_surfaceStyles; }
  const _zerva_vi::CVArray<tagTextStyle>& TextStyles() const { return m_textStyles; }

  // The whole member in a new CVMem block the caller frees; 1 on success.
  int GetHeatMapEmptyImage(void** data, unsigned int* size);
  int GetSatelliteEmptyImage(void** data, unsigned int* size);
  // Decodes the item's PNG (types 0 and 5) from the pack into pixels padded
  // with zeros to power-of-two texture sizes. 1 when the item has pixels.
  int LoadStyleImage(tagStyleItem* item);
  int LoadStyleBitmap(tagStyleItem* item);

  void ClearStyles();
  void ClearImages();

  CResPack& Pack() { return m_pack; }
  const _zerva_vi::CVString& ResourceFolder() const { return m_resFolder; }
  unsigned int FileCount() const { return m_fileCount; }
  int LevelCount(unsigned int fileIndex) const {
    return fileIndex < kFileCount ? m_levels[fileIndex].GetSize() : 0;
  }

  // Next power of two of v (0 stays 0).
  static unsigned int NextPowerOfTwo(unsigned int v);

 private:
  void ClearFile(int fileIndex);
  bool ParseStyleFile(int fileIndex, const unsigned char* data, uint32_t size);
  // Reads a whole member into a new CVMem block (plus a 0 byte); null when
  // missing or empty.
  unsigned char* ReadMember(const _zerva_vi::CVString& name, unsigned int* size);
  int GetMember(const char* name, void** data, unsigned int* size);

  _zerva_vi::CVString m_fileNames[kFileCount];
  unsigned int m_fileCount = 0;
  _zerva_vi::CVArray<_zerva_vi::CVMapPtrToPtr*> m_levels[kFileCount];
  _zerva_vi::CVMapPtrToPtr m_items[kFileCount];
  float m_background[kFileCount][4] = {};
  _zerva_vi::CVArray<tagPointStyle> m_pointStyles;
  _zerva_vi::CVArray<tagLineStyle> m_lineStyles;
  _zerva_vi::CVArray<tagSurfaceStyle> m_surfaceStyles;
  _zerva_vi::CVArray<tagTextStyle> m_textStyles;
  _zerva_vi::CVMapPtrToPtr m_imageRes{10};
  _zerva_vi::CVString m_resFolder;
  CResPack m_pack;
  unsigned int m_styleSetIndex = 0;
  float m_scale = 1.0f;
  unsigned int m_dpi = 0;
  _zerva_vi::CVString m_styleFolder;
  // Per style file since the last clear: 0 not read, 1 loaded, 2 failed.
  uint8_t m_fileState[kFileCount] = {};
};

}  // namespace _zerva_framework
