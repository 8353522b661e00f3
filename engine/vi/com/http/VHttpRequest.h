#pragma once
// HTTP/1.1 requests as the socket tasks send them: a head written from a URL
// and a header map, and for POST a url-encoded or multipart body. The task
// reads the serialised bytes piecewise.
#include <string>

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"

namespace _zerva_vi {

class CVHttpRequestBase {
 public:
  CVHttpRequestBase();
  virtual ~CVHttpRequestBase();
  CVHttpRequestBase(const CVHttpRequestBase&) = delete;
  CVHttpRequestBase& operator=(const CVHttpRequestBase&) = delete;

  // Bytes of the whole request: head plus body.
  virtual int GetRequestLength() = 0;
  // Copies bytes [offset, offset + size) of the request (fewer at the end);
  // -1 for a null buffer, a negative offset or size < 1; 0 at or past the end.
  virtual int ReadRequestData(char* buffer, int offset, int size) = 0;
  virtual CVHttpRequestBase* Clone() const = 0;

  // Parses the URL into host, port and path and sets "Host" and
  // "User-Agent". A URL holding CR or LF is refused (0): it would split the
  // request; host and path are then left empty and "/".
  int SetUrl(const CVString& url);
  // Adds or replaces a header; a name or value holding CR or LF is refused (0).
  int SetHeader(const CVString& name, const CVString& value);
  int GetHeader(const CVString& name, CVString& out) const;

  const CVString& GetHost() const { return m_strHost; }
  int GetPort() const { return m_nPort; }
  const CVString& GetPath() const { return m_strPath; }
  const CVString& GetMethod() const { return m_strMethod; }
  const CVMapStringToString& GetHeaders() const { return m_headers; }
  void SetRangeInQuery(int on) { m_bRangeInQuery = on; m_strHead.Empty(); }
  int GetRangeInQuery() const { return m_bRangeInQuery; }

  // The serialised head (built when first needed).
  const CVString& GetHead();

 protected:
  // The head as bytes on the wire (GBK), built with the head text.
  const std::string& HeadBytes();
  void CopyBaseTo(CVHttpRequestBase* other) const;
  static int CopyOut(const std::string& src, char* buffer, int offset, int size);

  CVString m_strHost;
  int m_nPort = 80;
  CVString m_strPath;
  CVString m_strMethod;
  CVMapStringToString m_headers;
  CVString m_strHead;
  int m_bRangeInQuery = 0;

 private:
  std::string m_headBytes;
};

class CVHttpGet : public CVHttpRequestBase {
 public:
  CVHttpGet();
  ~CVHttpGet() override;
  int GetRequestLength() override;
  int ReadRequestData(char* buffer, int offset, int size) override;
  CVHttpRequestBase* Clone() const override;
};

class CVHttpPost : public CVHttpRequestBase {
 public:
  // The multipart boundary (29 hyphens and 11 digits).
  static const char* const kBoundary;

  CVHttpPost();
  ~CVHttpPost() override;
  int GetRequestLength() override;
  int ReadRequestData(char* buffer, int offset, int size) override;
  CVHttpRequestBase* Clone() const override;

  void AddFormField(const CVString& name, const CVString& value);
  // A file that does not open adds nothing; 1 when the part was added.
  int AddFilePart(const CVString& name, const CVString& filePath, const CVString& contentType);
  // Data is copied; null data or length 0 adds nothing.
  int AddDataPart(const CVString& name, const void* data, unsigned int length);

 private:
  struct Part {
    unsigned int length = 0;
    unsigned char* data = nullptr;  // null for a file part
    CVString filePath;
    CVString contentType;
    std::string head;  // built with the body
  };
  void RemovePart(const CVString& name);
  void SetMultipartType();
  bool BuildBody();
  // Copies bytes of a part's data starting at pos; -1 when a file no longer opens.
  int ReadPartData(const Part& part, unsigned int pos, char* out, int n) const;

  int m_nBodyLength = -1;
  CVMapStringToString m_fields;
  std::string m_body;  // url-encoded form, or the multipart text of the fields
  CVMapStringToPtr m_parts;  // name -> Part*
};

}  // namespace _zerva_vi
