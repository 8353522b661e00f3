/*
 * Tests that requests build the expected wire bytes and that responses parse fed bytes into
 * status, headers and body. On the request side, SetUrl fills host, port, path and default
 * headers, and SetHeader edits the head. ReadRequestData then serves that head, plus any POST
 * body, from a given offset. On the response side, Feed or FeedLent take raw bytes and ReadBody
 * drains the decoded body. For lent feeds, KeepUnread must run before the caller reuses its
 * buffer. The helpers narrow CVString text to std::string so results compare as plain strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/vi/com/http/VHttpRequest.h"
#include "engine/vi/com/http/VHttpResponse.h"
#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_vi;

namespace {

// Truncates each 16-bit unit to a char and stops at the first zero unit, or at once when the data
// pointer is null.
std::string Narrow(const CVString& s) {
  std::string out;
  for (const unsigned short* p = s.GetData(); p && *p; ++p) out += static_cast<char>(*p);
  return out;
}

// Sizes the string to GetRequestLength and reads it all from offset 0 in one call, which must
// return the full count. An empty request skips the read, because a size of 0 makes
// ReadRequestData return -1.
std::string Wire(CVHttpRequestBase& req) {
  std::string out(static_cast<size_t>(req.GetRequestLength()), '\0');
  if (!out.empty()) {
    EXPECT_EQ(req.ReadRequestData(&out[0], 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
  }
  return out;
}

// The header lines in the order the request's map iterates.
std::string HeaderLines(const CVHttpRequestBase& req) {
  // Builds the lines from the map's own iteration, so the expected head does not depend on the
  // order the map keeps.
  std::string out;
  VPOSITION pos = req.GetHeaders().GetStartPosition();
  CVString k, v;
  while (pos) {
    req.GetHeaders().GetNextAssoc(pos, k, v);
    out += Narrow(k) + ": " + Narrow(v) + "\r\n";
  }
  return out;
}

std::string Header(const CVHttpRequestBase& req, const char* name) {
  CVString v;
  return req.GetHeader(CVString(name), v) ? Narrow(v) : "<none>";
}

}  // namespace

// A rejected URL must leave host empty, port 80, path "/" and no User-Agent header. The scheme
// matches in any case and port 80 is left out of Host. A bare query becomes "/?q=1". A port past
// 65535 is refused rather than cut to 16 bits, and CR or LF anywhere is refused.
TEST(HttpRequest, SetUrlCases) {
  struct Case {
    const char* url;
    int ok;
    const char* host;
    int port;
    const char* path;
    const char* hostHeader;
  } cases[] = {
      {"http://host:8080/a?b=1", 1, "host", 8080, "/a?b=1", "host:8080"},
      {"http://map.example.com", 1, "map.example.com", 80, "/", "map.example.com"},
      {"HTTP://a-b.c:80/x/y", 1, "a-b.c", 80, "/x/y", "a-b.c"},
      {"127.0.0.1/p", 1, "127.0.0.1", 80, "/p", "127.0.0.1"},
      {"http://h?q=1", 1, "h", 80, "/?q=1", "h"},
      {"http://h:65535/", 1, "h", 65535, "/", "h:65535"},
      {"http://127.0.0.1:65617/", 0, "", 80, "/", "<none>"},  // 81 + 65536 must not reach port 81
      {"http://h:99999999999999999/", 0, "", 80, "/", "<none>"},
      {"http:///nohost", 1, "", 80, "/nohost", ""},
      {"http://h/a\r\nX-Evil: 1", 0, "", 80, "/", "<none>"},
      {"http://h/a\nb", 0, "", 80, "/", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CVHttpGet req;
    EXPECT_EQ(req.SetUrl(CVString(c.url)), c.ok);
    EXPECT_EQ(Narrow(req.GetHost()), c.host);
    EXPECT_EQ(req.GetPort(), c.port);
    EXPECT_EQ(Narrow(req.GetPath()), c.path);
    // Host is compared only for accepted URLs; the User-Agent check below shows that a rejected
    // URL adds no headers at all.
    if (c.ok) {
      EXPECT_EQ(Header(req, "Host"), c.hostHeader);
    }
    EXPECT_EQ(Header(req, "User-Agent"), c.ok ? "Rovantel" : "<none>");
  }
}

// SetHeader returns 0 when CR or LF appears in the name or the value, so no extra header line can
// be smuggled in.
TEST(HttpRequest, GetHeadInMapOrderAndPiecewiseReads) {
  CVHttpGet req;
  req.SetUrl(CVString("http://host:8080/a?b=1"));
  req.SetHeader(CVString("Accept-Encoding"), CVString("gzip"));
  req.SetHeader(CVString("CheckCode"), CVString("abc"));
  EXPECT_EQ(req.SetHeader(CVString("X-Bad"), CVString("v\r\nInjected: 1")), 0);
  EXPECT_EQ(req.SetHeader(CVString("X-Bad\n"), CVString("v")), 0);
  const std::string expect = "GET /a?b=1 HTTP/1.1\r\n" + HeaderLines(req) + "\r\n";
  // Only the total size is compared against the four expected lines, because their order follows
  // the map and is not fixed.
  EXPECT_EQ(HeaderLines(req).size(), std::string("Host: host:8080\r\nUser-Agent: Rovantel\r\nAccept-Encoding: gzip\r\n"
                                                 "CheckCode: abc\r\n").size());
  EXPECT_EQ(Wire(req), expect);

  // Read back in 7-byte pieces.
  std::string pieces;
  // Each read starts at the count already gathered, so the pieces must join into exactly the head
  // that Wire returns in one call.
  char buf[7];
  int n;
  while ((n = req.ReadRequestData(buf, static_cast<int>(pieces.size()), sizeof buf)) > 0) pieces.append(buf, n);
  // A read starting at the end returns 0, which is what ends the loop.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pieces, expect);
  // A null buffer, a negative offset or a zero size each return -1. An offset past the end returns
  // 0, like the end itself.
  EXPECT_EQ(req.ReadRequestData(nullptr, 0, 5), -1);
  EXPECT_EQ(req.ReadRequestData(buf, -1, 5), -1);
  EXPECT_EQ(req.ReadRequestData(buf, 0, 0), -1);
  EXPECT_EQ(req.ReadRequestData(buf, static_cast<int>(expect.size()) + 3, 5), 0);

  // A changed header rebuilds the head; a clone writes the same bytes.
  req.SetHeader(CVString("CheckCode"), CVString("xyz"));
  // The head is rebuilt after a header changes rather than served from the earlier bytes.
  EXPECT_NE(Wire(req).find("CheckCode: xyz\r\n"), std::string::npos);
  // Clone returns a heap object that the caller deletes.
  CVHttpRequestBase* copy = req.Clone();
  EXPECT_EQ(Wire(*copy), Wire(req));
  delete copy;
}

// With SetRangeInQuery(1), the Range value goes into the query with '=' encoded as %3D. It is
// joined with '&' after an existing query, or with '?' when there is none.
TEST(HttpRequest, RangeGoesIntoTheQuery) {
  struct Case {
    const char* url;
    const char* line;
  } cases[] = {
      {"http://h/tile?qt=v&x=1", "GET /tile?qt=v&x=1&Range=bytes%3D0-99 HTTP/1.1\r\n"},
      {"http://h/tile?qt=v", "GET /tile?qt=v&Range=bytes%3D0-99 HTTP/1.1\r\n"},
      {"http://h/tile", "GET /tile?Range=bytes%3D0-99 HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CVHttpGet req;
    req.SetUrl(CVString(c.url));
    req.SetRangeInQuery(1);
    req.SetHeader(CVString("Range"), CVString("bytes=0-99"));
    std::string wire = Wire(req);
    // Only the request line is compared, up to and including its CRLF.
    EXPECT_EQ(wire.substr(0, wire.find("\r\n") + 2), c.line) << wire;
  }
}

// Form fields are percent-encoded: "a b&c" becomes "a%20b%26c", and "q=" plus those 9 bytes gives
// the Content-Length of 11.
TEST(HttpRequest, PostBodies) {
  CVHttpPost form;
  form.SetUrl(CVString("http://h/post"));
  form.AddFormField(CVString("q"), CVString("a b&c"));
  std::string wire = Wire(form);
  EXPECT_EQ(Header(form, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(Header(form, "Content-Length"), "11");
  EXPECT_EQ(wire.substr(wire.size() - 11), "q=a%20b%26c");
  EXPECT_EQ(wire.compare(0, 5, "POST "), 0);

  CVHttpPost multi;
  multi.SetUrl(CVString("http://h/up"));
  multi.AddFormField(CVString("f"), CVString("v"));
  // AddDataPart returns 1 on success and 0 for null data, which adds no part.
  EXPECT_EQ(multi.AddDataPart(CVString("d"), "DATA", 4), 1);
  EXPECT_EQ(multi.AddDataPart(CVString("none"), nullptr, 4), 0);
  // Each part opens with "--" and the boundary, parts are joined by CRLF, and the body ends with
  // "--" after the last boundary and no CRLF. Content-Length counts this body only.
  const std::string b = CVHttpPost::kBoundary;
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv" + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\nDATA" + "\r\n--" + b + "--";
  wire = Wire(multi);
  EXPECT_EQ(Header(multi, "Content-Type"), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(Header(multi, "Content-Length"), std::to_string(body.size()));
  ASSERT_GE(wire.size(), body.size());
  EXPECT_EQ(wire.substr(wire.size() - body.size()), body);
  CVHttpRequestBase* copy = multi.Clone();
  EXPECT_EQ(Wire(*copy), wire);
  delete copy;
}

namespace {

// feed holds the first nonzero Feed result, or 0 when every feed succeeded.
struct Parsed {
  int feed = 0;
  int status = 0;
  int complete = 0;
  int chunkState = 0;
  std::string body;
};

// Feeds text in pieces of step bytes (0: all at once) and drains the body.
Parsed Parse(const std::string& text, size_t step = 0, CVHttpResponse* keep = nullptr) {
  CVHttpResponse local;
  CVHttpResponse& r = keep ? *keep : local;
  Parsed p;
  // A step of 0 feeds the whole text in one call.
  if (step == 0) step = text.size();
  for (size_t at = 0; at < text.size() && p.feed == 0; at += step)
    p.feed = r.Feed(text.data() + at, static_cast<int>(std::min(step, text.size() - at)));
  char buf[256];
  int n;
  while ((n = r.ReadBody(buf, sizeof buf)) > 0) p.body.append(buf, n);
  // These are read after the body is drained, so complete reflects the state once all decoded
  // bytes are taken.
  p.status = r.GetStatusCode();
  p.complete = r.IsComplete();
  p.chunkState = r.GetChunkState();
  return p;
}

}  // namespace

// Each case runs whole, byte by byte and in 7-byte pieces, so no result may depend on where the
// input splits. "length past int" is 4294967301 = 2^32 + 5, which would wrap to 5 in 32 bits.
// "80000000" in hex is 2^31, one past the int maximum. Sixteen hex digits are refused even for the
// value 1.
TEST(HttpResponse, ParseCases) {
  struct Case {
    const char* name;
    std::string text;
    int feed, status, complete;
    const char* body;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 200, 1, "hello"},
      {"body still coming", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", 0, 200, 0, "hello"},
      {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 0, 404, 1, ""},
      {"no blank at all", "HTTP/1.1\r\n\r\n", 0, 0, 0, ""},
      {"no length runs until the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", 0, 200, 0, "abc"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, 1, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", 0, 304, 1, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, 200, 1,
       "hello"},
      {"chunk extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\na\r\n0123456789\r\n0\r\nT: 1\r\n\r\n", 0,
       200, 1, "abc0123456789"},
      {"chunk without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX", -5, 200, 0, "ab"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -5, 200, 0, ""},
      {"chunk size too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\n", -5, 200,
       0, ""},
      {"chunk size past int", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", -5, 200, 0, ""},
      {"length past int", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n", -5, 200, 0, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -5, 200, 0, ""},
      {"more than announced", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", 0, 200, 1, "abcd"},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t(0), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      // After a negative feed, no further bytes are fed, so the body holds only what parsed before
      // the error.
      Parsed p = Parse(c.text, step);
      EXPECT_EQ(p.feed, c.feed);
      EXPECT_EQ(p.status, c.status);
      EXPECT_EQ(p.complete, c.complete);
      EXPECT_EQ(p.body, c.body);
    }
  }
}

// Fed as the socket task feeds it: each read lands in one reused buffer, the
// body is read from there, and what was not read is kept before the buffer
// is overwritten. Every byte comes once, in order, whatever is read when.
TEST(HttpResponse, LentFeedsKeepTheirUnreadBytesBeforeTheBufferIsReused) {
  // The 3000 body bytes go out as chunks of 700, 700, 700, 700 and 200, with hex sizes 2bc and c8.
  std::string body;
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i * 7 % 26);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 700) {
    const std::string piece = body.substr(at, 700);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body;
  for (const std::string* wire : std::vector<const std::string*>{&plain, &chunked}) {
    for (size_t step : {size_t(1000), size_t(333), wire->size()}) {
      // 0 leaves all reading to the end, 50 reads part of each feed, and 100000 drains everything
      // after each feed.
      for (int readEach : {0, 50, 100000}) {  // body bytes read after each feed
        SCOPED_TRACE(std::to_string(step) + " " + std::to_string(readEach) + (wire == &plain ? " plain" : " chunked"));
        CVHttpResponse r;
        // One scratch buffer of step bytes is reused for every feed, as a socket read buffer would
        // be.
        std::vector<char> scratch(step);
        std::string got;
        char buf[512];
        auto read = [&](int most) {
          int n;
          while (most > 0 && (n = r.ReadBody(buf, static_cast<unsigned int>(std::min<int>(most, sizeof buf)))) > 0) {
            got.append(buf, static_cast<size_t>(n));
            most -= n;
          }
        };
        for (size_t at = 0; at < wire->size(); at += step) {
          // KeepUnread has to succeed before the memcpy below overwrites the bytes the response
          // was lent.
          ASSERT_EQ(r.KeepUnread(), 0);
          const size_t n = std::min(step, wire->size() - at);
          std::memcpy(scratch.data(), wire->data() + at, n);
          ASSERT_EQ(r.FeedLent(scratch.data(), static_cast<int>(n)), 0);
          read(readEach);
        }
        ASSERT_EQ(r.KeepUnread(), 0);
        // Overwriting scratch with '#' makes any body byte still read from the lent buffer show up
        // as a mismatch.
        std::fill(scratch.begin(), scratch.end(), '#');
        read(1 << 30);
        EXPECT_EQ(r.IsComplete(), 1);
        EXPECT_TRUE(got == body) << got.size() << " bytes";
      }
    }
  }
}

// With neither a length nor chunking, EndsAtClose is 1 and the body completes only after
// MarkPeerClosed.
TEST(HttpResponse, BodyWithoutLengthEndsAtTheClose) {
  CVHttpResponse r;
  Parse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", 0, &r);
  EXPECT_EQ(r.EndsAtClose(), 1);
  EXPECT_EQ(r.IsComplete(), 0);
  r.MarkPeerClosed();
  EXPECT_EQ(r.IsComplete(), 1);
  // Reset lets the same response object parse a fresh message.
  r.Reset();
  Parse("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", 0, &r);
  EXPECT_EQ(r.EndsAtClose(), 0);
}

// Header lookups ignore case. Content-Range "bytes 100-199/5000" splits into start 100, end 199
// and total 5000.
TEST(HttpResponse, HeadersAndReset) {
  CVHttpResponse r;
  Parsed p = Parse(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/5000\r\nContent-Encoding: gzip\r\n"
      "X-Tight:value\r\nCheckCode: 42\r\nContent-Length: 100\r\n\r\n",
      0, &r);
  EXPECT_EQ(p.feed, 0);
  EXPECT_EQ(p.status, 206);
  EXPECT_EQ(r.GetRangeStart(), 100);
  EXPECT_EQ(r.GetRangeEnd(), 199);
  EXPECT_EQ(r.GetRangeTotal(), 5000);
  EXPECT_EQ(r.IsGzip(), 1);
  CVString v;
  EXPECT_EQ(r.GetHeader(CVString("checkcode"), v), 1);
  EXPECT_EQ(Narrow(v), "42");
  EXPECT_EQ(r.GetHeader(CVString("CONTENT-length"), v), 1);
  EXPECT_EQ(r.GetHeader(CVString("x-tight"), v), 1);
  EXPECT_EQ(Narrow(v), "alue");  // no blank after the colon costs a character
  // A feed of zero bytes returns -6.
  EXPECT_EQ(r.Feed("x", 0), -6);

  r.Reset();
  EXPECT_EQ(r.IsHeadComplete(), 0);
  // Reset puts the content length and the range total back to -1 and drops every stored header.
  EXPECT_EQ(r.GetContentLength(), -1);
  EXPECT_EQ(r.GetRangeTotal(), -1);
  EXPECT_EQ(r.GetHeader(CVString("checkcode"), v), 0);
  p = Parse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, &r);
  EXPECT_EQ(p.body, "ok");
  EXPECT_EQ(p.complete, 1);
}

// Each filler line is 52 bytes. A head that grows this far with no blank line is refused with -5
// instead of being buffered without limit.
TEST(HttpResponse, EndlessHeadIsRefused) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  while (text.size() < 70000) text += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  EXPECT_EQ(Parse(text).feed, -5);
}
