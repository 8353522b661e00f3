#pragma once
// The engine's string of UTF-16 code units and the routines on 0-terminated
// UTF-16 arrays it is built on. 8-bit text handed to CVString is GBK; UTF-8
// goes through CVCMMap explicitly.
#include <cstdarg>
#include <cstddef>
#include <type_traits>

namespace _zerva_vi {

// --- 0-terminated UTF-16 routines -----------------------------------------
int WideStrLen(const unsigned short* s);
unsigned short* WideStrCpy(unsigned short* dst, const unsigned short* src);
unsigned short* WideStrCat(unsigned short* dst, const unsigned short* src);
// Bounded forms: dst holds dstUnits units; the text is cut to fit and always
// 0-terminated (nothing is written when dstUnits < 1).
unsigned short* WideStrCpy(unsigned short* dst, int dstUnits, const unsigned short* src);
unsigned short* WideStrCat(unsigned short* dst, int dstUnits, const unsigned short* src);
int WideStrCmp(const unsigned short* a, const unsigned short* b);
int WideStrNCmp(const unsigned short* a, const unsigned short* b, int n);
int WideStrICmp(const unsigned short* a, const unsigned short* b);
unsigned short* WideStrChr(const unsigned short* s, unsigned short ch);
unsigned short* WideStrRChr(const unsigned short* s, unsigned short ch);
unsigned short* WideStrStr(const unsigned short* s, const unsigned short* sub);
unsigned short* WideStrUpr(unsigned short* s);
unsigned short* WideStrLwr(unsigned short* s);
int WideStrToInt(const unsigned short* s);
bool IsWideSpace(unsigned short ch);
char* StrLwr(char* s);

// printf-style formatting of a UTF-16 format with printf arguments; the text
// goes through GBK. out holds outUnits units (0-terminated, truncated to fit,
// and never more than 511 GBK bytes). Returns the units written.
int WideVSNPrintf(unsigned short* out, int outUnits, const unsigned short* format, va_list args);
// The same into a buffer of at least 512 units.
int WideVSPrintf(unsigned short* out, const unsigned short* format, va_list args);

inline const unsigned short* U16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

class CVString {
 public:
  CVString() = default;
  CVString(const CVString& other);
  CVString(CVString&& other) noexcept : m_pchData(other.m_pchData) { other.m_pchData = nullptr; }
  CVString(const char* gbk);
  CVString(const unsigned short* s);
  CVString(const char16_t* s) : CVString(U16(s)) {}
  virtual ~CVString();

  CVString& operator=(const CVString& other);
  CVString& operator=(CVString&& other) noexcept;
  CVString& operator=(const unsigned short* s);
  CVString& operator=(const char16_t* s) { return *this = U16(s); }
  CVString& operator=(const char* gbk);

  void Empty();

  int GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  unsigned short GetAt(int i) const;
  // No range check: callers keep i inside the string. (A template, so that
  // every integer type picks it over the pointer conversion.)
  template <class I, class = typename std::enable_if<std::is_integral<I>::value>::type>
  unsigned short operator[](I i) const {
    return m_pchData ? m_pchData[i] : 0;
  }
  void SetAt(int i, unsigned short ch);
  unsigned short* GetBuffer(int i = 0) const { return m_pchData ? m_pchData + i : nullptr; }
  const unsigned short* GetData() const { return m_pchData; }
  operator const unsigned short*() const { return m_pchData; }

  int Compare(const CVString& other) const;
  int Compare(const unsigned short* s) const;
  int Compare(const char16_t* s) const { return Compare(U16(s)); }
  int Compare(const char* gbk) const;
  int CompareNoCase(const CVString& other) const;

  int Find(unsigned short ch, int start = 0) const;
  int Find(const unsigned short* sub, int start = 0) const;
  int Find(const char16_t* sub, int start = 0) const { return Find(U16(sub), start); }
  int Find(const char* gbk, int start = 0) const;
  int ReverseFind(unsigned short ch) const;

  CVString Mid(int first, int count) const;
  CVString Left(int count) const { return Mid(0, count); }
  CVString Right(int count) const;

  CVString& operator+=(const CVString& s);
  CVString& operator+=(const unsigned short* s);
  CVString& operator+=(const char16_t* s) { return *this += U16(s); }
  CVString& operator+=(const char* gbk);
  CVString& operator+=(unsigned short ch);

  void MakeUpper();
  void MakeLower();
  void TrimLeft();
  void TrimRight();
  int Replace(unsigned short oldCh, unsigned short newCh);
  int Delete(int index, int count = 1);

  // printf arguments (numbers; %s takes a GBK char*). At most 511 GBK bytes.
  void Format(const unsigned short* format, ...);
  void Format(const char16_t* format, ...);
  void FormatV(const unsigned short* format, va_list args);

  // Replaces the block by one of len units, ended by a 0 unit, for the
  // caller to write every unit of at once (they are not zeroed); false
  // (string left empty) when allocation fails.
  bool AllocBuffer(int len);

 private:
  void FreeBlock();
  void CopyFrom(const CVString& other);
  void AssignUnits(const unsigned short* s, int len);
  bool AppendUnits(const unsigned short* s, int len);

  unsigned short* m_pchData = nullptr;
};

bool operator==(const CVString& a, const CVString& b);
bool operator!=(const CVString& a, const CVString& b);
CVString operator+(const CVString& a, const CVString& b);
CVString operator+(const CVString& a, const char* gbk);
CVString operator+(const char* gbk, const CVString& b);
CVString operator+(const CVString& a, const unsigned short* s);
CVString operator+(const CVString& a, const char16_t* s);
CVString operator+(const char16_t* s, const CVString& b);

}  // namespace _zerva_vi
