#pragma once
// The service's geometry text: a type character ('.' point, '-' polyline,
// '*' polygon), then per part one 13-character absolute point ("=" and
// twelve Base64 digits) and 8-character relative points, each part closed by
// ';'.
#include <string>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_vi {

class CComplexPt;

// 1, 2, 3 for a first character '.', '-', '*'; 0 otherwise or for null.
int GetGeoTypeFromChar(const char* text);

// Appends the 13-character absolute point to out.
void EncodePointString(int x, int y, CVString& out);

// Replaces out by the body of geo; its length, -1 without memory, -3 for a
// type other than 1..3.
int EncodeComplexPtString(const CComplexPt& geo, CVString& out);

// Decodes the 13 characters at text ("=" and 12 digits; the first character
// is not looked at). 0 and p set, or negative on a short text or bad digit.
int DecodeAbsolutePoint(const char* text, _VPoint& p);
// Decodes 8 characters at text and adds the deltas to p. 0, or negative on a
// short text or bad digit (p then unchanged).
int DecodeRelativePoint(const char* text, _VPoint& p);

// Reads a body into geo, whose type must already be set. 1 when the whole
// body was read (points after the last ';' are dropped); 0 on a type
// mismatch, a short group or a bad digit; -1 for a body shorter than 2
// characters. Parts added before a failure stay. length < 0: up to the NUL.
int DecodeComplexPtString(const char* text, int length, CComplexPt& geo);
inline int DecodeComplexPtString(const char* text, CComplexPt& geo) { return DecodeComplexPtString(text, -1, geo); }

// Byte form of the body encoder, shared by the CVString forms.
int EncodeComplexPtBody(const CComplexPt& geo, std::string& out);

}  // namespace _zerva_vi
