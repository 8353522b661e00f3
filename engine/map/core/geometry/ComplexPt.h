#pragma once
// Multi-part geometry values: a point, a polyline or a polygon made of parts
// of integer points, with the bound that came with it.
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_vi {

class CComplexPt {
 public:
  CComplexPt();
  explicit CComplexPt(_VPoint p);
  virtual ~CComplexPt();
  // Parts are owned; copying would share them.
  CComplexPt(const CComplexPt&) = delete;
  CComplexPt& operator=(const CComplexPt&) = delete;

  // Appends a copy of part; 0 for null, else 1.
  int AddPart(const CVArray<_VPoint>* part);
  CVArray<_VPoint>* GetPart(int i) const;
  int GetPartSize() const { return m_parts.GetSize(); }
  int GetPointSize(int i) const;
  _VPoint GetPoint(int i, int j) const;
  // The point in hundredths: x / 100.0, y / 100.0.
  _VDPoint GetPointD(int i, int j) const;
  int GetType() const { return m_type; }
  void SetType(int type) { m_type = type; }
  _VPoint GetBoundMin() const { return m_boundMin; }
  _VPoint GetBoundMax() const { return m_boundMax; }
  void SetBound(_VPoint min, _VPoint max) {
    m_boundMin = min;
    m_boundMax = max;
  }
  void Clean();

  // Replaces the geometry by the one in the text: 1 decoded, 0 refused,
  // -1 for a body shorter than 2 characters.
  int DecodeString(const char* text);
  int DecodeString(const CVString& text);
  // The same for UTF-8 text (length bytes, or up to a 0 byte), without a
  // wide string between.
  int DecodeUtf8String(const char* text, int length);
  // The geometry as text; its length, or -1 (no out), -2 (point type without
  // exactly one point), -3 (no parts), -4 (body failed), -5 (unknown type).
  int EncodeString(CVString* out) const;

 private:
  int m_type = 0;
  _VPoint m_boundMin{0, 0};
  _VPoint m_boundMax{0, 0};
  CVArray<CVArray<_VPoint>*> m_parts;
};

class CComplexPt3D {
 public:
  CComplexPt3D();
  CComplexPt3D(const CComplexPt3D& other);
  CComplexPt3D& operator=(const CComplexPt3D& other);
  virtual ~CComplexPt3D();

  int AddPart(const CVArray<_VPoint3>* part);
  CVArray<_VPoint3>* GetPart(int i) const;
  int GetPartSize() const { return m_parts.GetSize(); }
  int GetType() const { return m_type; }
  void SetType(int type) { m_type = type; }
  void Clean();

 private:
  void CopyFrom(const CComplexPt3D& other);

  int m_type = 0;
  _VPoint m_boundMin{0, 0};
  _VPoint m_boundMax{0, 0};
  CVArray<CVArray<_VPoint3>*> m_parts;
};

}  // namespace _zerva_vi
