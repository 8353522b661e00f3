/*
 * Stores point, polyline and polygon geometry as heap copies of point arrays, together with a type
 * and a bound, and converts it to and from a text form. Parts go in through AddPart, which copies
 * them, and come out through GetPart. Clean frees the parts and resets the type and bound, and the
 * destructor calls it. The wide and UTF-8 decoders first write 8-bit text into a buffer and then
 * run the char decoder. That decoder reads the bound fields itself and hands the body to
 * DecodeComplexPtString. CComplexPt3D keeps 3D parts the same way and copies them deeply.
 */
#include "engine/map/core/geometry/ComplexPt.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/map/core/geometry/GeoCodec.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

template <class P>
int AddOwnedPart(CVArray<CVArray<P>*>& parts, const CVArray<P>* part) {
  if (part == nullptr) return 0;
  // If allocation fails, 0 is returned and the list is left unchanged.
  CVArray<P>* copy = VNew<CVArray<P>>(1, __FILE__, __LINE__);
  if (copy == nullptr) return 0;
  copy->Copy(*part);
  parts.Add(copy);
  return 1;
}

template <class P>
void FreeParts(CVArray<CVArray<P>*>& parts) {
  // Emptying the list after freeing stops a second Clean, such as the destructor's after an
  // explicit call, from freeing the same arrays again.
  for (int i = 0; i < parts.GetSize(); ++i) VDelete(parts[i]);
  parts.RemoveAll();
}

// A bound field: ".", the absolute point, ";" (only its first 14 characters
// are read).
constexpr int kBoundFieldLength = 15;

void AppendAscii(CVString& out, const char* s) {
  // Each byte becomes one 16-bit unit, and the trailing 0 marks where the appended text ends.
  std::vector<unsigned short> units(s, s + std::strlen(s));
  units.push_back(0);
  out += units.data();
}

}  // namespace

CComplexPt::CComplexPt() = default;

CComplexPt::CComplexPt(_VPoint p) : m_type(1), m_boundMin(p), m_boundMax(p) {
  CVArray<_VPoint> part;
  part.Add(p);
  AddPart(&part);
}

CComplexPt::~CComplexPt() { Clean(); }

int CComplexPt::AddPart(const CVArray<_VPoint>* part) { return AddOwnedPart(m_parts, part); }

CVArray<_VPoint>* CComplexPt::GetPart(int i) const {
  if (i < 0 || i >= m_parts.GetSize()) return nullptr;
  return m_parts[i];
}

int CComplexPt::GetPointSize(int i) const {
  const CVArray<_VPoint>* part = GetPart(i);
  return part ? part->GetSize() : 0;
}

_VPoint CComplexPt::GetPoint(int i, int j) const {
  const CVArray<_VPoint>* part = GetPart(i);
  if (part == nullptr || j < 0 || j >= part->GetSize()) return {0, 0};
  return (*part)[j];
}

_VDPoint CComplexPt::GetPointD(int i, int j) const {
  const CVArray<_VPoint>* part = GetPart(i);
  if (part == nullptr || j < 0 || j >= part->GetSize()) return {0.0, 0.0};
  const _VPoint p = (*part)[j];
  // Example: a stored (12345, -250) gives (123.45, -2.5).
  return {p.x / 100.0, p.y / 100.0};
}

void CComplexPt::Clean() {
  FreeParts(m_parts);
  m_type = 0;
  m_boundMin = {0, 0};
  m_boundMax = {0, 0};
}

int CComplexPt::DecodeString(const char* text) {
  if (text == nullptr) return 0;
  // Cleaning first means a refused text leaves no old parts behind. A failure after a bound has
  // been read keeps that bound.
  Clean();
  const int len = static_cast<int>(std::strlen(text));
  int bars[2] = {-1, -1};
  int barCount = 0;
  for (int i = 0; i < len; ++i) {
    if (text[i] != '|') continue;
    if (barCount < 2) bars[barCount] = i;
    ++barCount;
  }

  if (barCount == 0) {
    // The first character is not read; the point needs the 13 behind it.
    _VPoint p{0, 0};
    // At least 14 characters are needed for the single point.
    if (len < 14 || DecodeAbsolutePoint(text + 1, p) != 0) return 0;
    m_type = 1;
    CVArray<_VPoint> part;
    part.Add(p);
    AddPart(&part);
    return 1;
  }
  if (barCount != 2) return 0;

  const int second = bars[0] + 1;
  const int third = bars[1] + 1;
  // Example: with two 15-character bound fields, the bars sit at 15 and 31, so second is 16, third
  // is 32, and the body starts at 32.
  if (second != kBoundFieldLength + 1 && third - second != kBoundFieldLength + 1) return 0;
  // Each bound point is read only inside its own field.
  if (bars[0] < 14 || bars[1] - second < 14) return 0;
  _VPoint min{0, 0}, max{0, 0};
  if (DecodeAbsolutePoint(text + 1, min) != 0) return 0;
  m_boundMin = min;
  if (DecodeAbsolutePoint(text + second + 1, max) != 0) return 0;
  m_boundMax = max;
  // The type comes from the body's first character, and the body is the len - third characters
  // after the second bar.
  m_type = GetGeoTypeFromChar(text + third);
  return DecodeComplexPtString(text + third, len - third, *this);
}

namespace {

// Calls decode with the 8-bit text that write puts into room for `room`
// bytes: on the stack for the short texts of points, else on the heap.
template <class Write, class Decode>
int DecodeThrough(size_t room, Write write, Decode decode) {
  char local[512];
  std::string heap;
  char* buffer = local;
  // Example: a 300-unit wide string needs 601 bytes and uses the heap, while 200 units need 401
  // bytes and stay on the stack. A failed heap allocation returns 0.
  if (room > sizeof local) {
    try {
      heap.resize(room);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    buffer = &heap[0];
  }
  write(buffer);
  return decode(buffer);
}

}  // namespace

int CComplexPt::DecodeString(const CVString& text) {
  const int units = text.GetLength();
  const unsigned short* src = text.GetData();
  // A unit takes at most two bytes in the 8-bit code page.
  return DecodeThrough(
      2 * static_cast<size_t>(units) + 1,
      [&](char* buffer) {
        const int bytes = units > 0 ? CVCMMap::WideCharToMultiByte(0, src, units, buffer, 2 * units) : 0;
        // The conversion may write at most 2 × units bytes, which leaves the last byte of room for
        // the terminator. A negative count gives an empty text.
        buffer[bytes < 0 ? 0 : bytes] = 0;
      },
      [&](const char* buffer) { return DecodeString(buffer); });
}

int CComplexPt::DecodeUtf8String(const char* text, int length) {
  if (text == nullptr || length < 0) return 0;
  return DecodeThrough(
      2 * static_cast<size_t>(length) + 1, [&](char* buffer) { CVCMMap::Utf8ToGbk(text, length, buffer); },
      [&](const char* buffer) { return DecodeString(buffer); });
}

int CComplexPt::EncodeString(CVString* out) const {
  if (out == nullptr) return -1;
  if (m_type == 1) {
    // A type-1 object needs exactly one part holding one point, and its text is '.', the encoded
    // point, then ';'.
    if (m_parts.GetSize() != 1 || m_parts[0]->GetSize() != 1) return -2;
    out->Empty();
    AppendAscii(*out, ".");
    EncodePointString((*m_parts[0])[0].x, (*m_parts[0])[0].y, *out);
    AppendAscii(*out, ";");
    return out->GetLength();
  }
  if (m_type != 2 && m_type != 3) return -5;
  if (m_parts.GetSize() == 0) return -3;
  CVString body;
  // The body is encoded before out is emptied, so on -2 to -5 out keeps its old text.
  if (EncodeComplexPtString(*this, body) < 0) return -4;
  out->Empty();
  AppendAscii(*out, ".");
  EncodePointString(m_boundMin.x, m_boundMin.y, *out);
  AppendAscii(*out, ";|.");
  EncodePointString(m_boundMax.x, m_boundMax.y, *out);
  AppendAscii(*out, ";|");
  *out += body;
  return out->GetLength();
}

CComplexPt3D::CComplexPt3D() = default;

CComplexPt3D::CComplexPt3D(const CComplexPt3D& other) { CopyFrom(other); }

CComplexPt3D& CComplexPt3D::operator=(const CComplexPt3D& other) {
  // Without this check, Clean would free the very parts that CopyFrom is about to copy.
  if (this != &other) {
    Clean();
    CopyFrom(other);
  }
  return *this;
}

CComplexPt3D::~CComplexPt3D() { Clean(); }

void CComplexPt3D::CopyFrom(const CComplexPt3D& other) {
  m_type = other.m_type;
  m_boundMin = other.m_boundMin;
  m_boundMax = other.m_boundMax;
  // AddPart copies each part; a part whose copy cannot be allocated is left out.
  for (int i = 0; i < other.m_parts.GetSize(); ++i) AddPart(other.m_parts[i]);
}

int CComplexPt3D::AddPart(const CVArray<_VPoint3>* part) { return AddOwnedPart(m_parts, part); }

CVArray<_VPoint3>* CComplexPt3D::GetPart(int i) const {
  if (i < 0 || i >= m_parts.GetSize()) return nullptr;
  return m_parts[i];
}

void CComplexPt3D::Clean() {
  FreeParts(m_parts);
  m_type = 0;
  m_boundMin = {0, 0};
  m_boundMax = {0, 0};
}

}  // namespace _zerva_vi
