#pragma once
// Conversion between UTF-16 and the two 8-bit encodings of the engine:
// code page 0 (GBK as cp936, through two embedded range tables) and any other
// code page (UTF-8). Unmappable characters are dropped silently; each
// malformed UTF-8 sequence (its longest well-formed start, or one byte) and
// each lone surrogate becomes one U+FFFD; characters past U+FFFF travel as
// surrogate pairs.
#include <string>

#include "engine/vi/vos/VString.h"

namespace _zerva_vi {

class CVCMMap {
 public:
  // Builds the "MM" (GBK -> UTF-16) and "WM" (UTF-16 -> GBK) tables; returns 1.
  static int Init();
  static void Release();
  // Builds one table from a blob; kind 1 = "MM", 2 = "WM". 0 for a null blob.
  static int LoadTable(const unsigned char* blob, int kind);
  // Index of the range of the table of kind that holds code, or -1.
  static int FindRange(unsigned short code, int kind);

  // UTF-16 -> code page. length < 0: up to the 0 unit. dst null: count only.
  // GBK: the number of bytes. UTF-8: bytes + 1 when anything was produced, else 0.
  static int WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int length, char* dst);
  // Bounded form: writes at most dstSize bytes (only whole characters) and
  // returns the bytes written.
  static int WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int length, char* dst,
                                 int dstSize);
  // Code page -> UTF-16 units; stops at a 0 byte or after length bytes; never
  // reads past length. dst null: count only.
  static int MultiByteToWideChar(unsigned int codePage, const char* src, int length, unsigned short* dst);
  // Bounded form: writes at most dstUnits units (a surrogate pair whole or not
  // at all) and returns the units written.
  static int MultiByteToWideChar(unsigned int codePage, const char* src, int length, unsigned short* dst,
                                 int dstUnits);

  // Percent-encoded UTF-8 of s; letters, digits and "-._~" stay.
  static CVString UrlEncode(const CVString& s);
  // A query value written as the caller meant it: UTF-8, with only what
  // would break the query (space, "&", "#", control bytes) and every
  // non-ASCII byte percent-encoded; "%" and other ASCII stay, so that a
  // value already encoded is not encoded twice.
  static CVString EscapeQueryValue(const CVString& s);
  static CVString Utf8ToUnicode(const char* utf8, int length);
  static void Utf8ToUnicode(CVString& out, const char* utf8, int length);
  // 0-terminated UTF-8 into buffer; returns the size written (bytes + 1), the
  // needed size when buffer is null or size < 1, 0 when it does not fit or s is empty.
  static int UnicodeToUtf8(const CVString& s, char* buffer, int size);
  static int UnicodeToUtf8(const unsigned short* s, int length, char* buffer, int size);
  // The text as UTF-8 without the terminating 0, in one pass.
  static std::string ToUtf8String(const CVString& s);
  // GBK text (up to its first 0 byte, at most length bytes) as UTF-8: the
  // bytes ToUtf8String gives for the string made from it, without making
  // the string.
  static std::string GbkToUtf8String(const char* gbk, int length);
  // The UTF-8 that s (up to its first 0 unit) reads as after going to GBK
  // and back, written to dst (room for 3 * length bytes); with escapeJson a
  // '"' or '\\' of one byte gets a backslash as the JSON printer gives it.
  // Returns the bytes, or -1 when some character's GBK bytes would not read
  // back on their own (then only the road through GBK text gives its bytes).
  static int GbkRoundTripUtf8(const unsigned short* s, int length, bool escapeJson, char* dst);
  // The GBK bytes of UTF-8 text (up to its first 0 byte, at most length
  // bytes), the same the text gives through UTF-16: one pass, ASCII copied
  // as it is. dst has room for 2 * length + 1; returns the bytes written
  // before the terminating 0.
  static int Utf8ToGbk(const char* utf8, int length, char* dst);
  // New 0-terminated GBK text from UTF-8, a counted block: free it with VDelete.
  // *outSize = bytes + 1. Null for a null or empty input.
  static char* Utf8ToAnsi(const char* utf8, int length, int* outSize);
};

}  // namespace _zerva_vi
