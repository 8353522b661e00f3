#include "engine/map/core/geometry/PolygonClipper.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace _zerva_framework {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

struct Edge {
  double xb, yb;  // bottom end
  double xt, yt;  // top end
  double dx;      // x change per unit of y
  int poly;       // 0 subject, 1 clip
};

double XAt(const Edge& e, double y) {
  if (y == e.yb) return e.xb;  // exact at the ends, so that strips meet
  if (y == e.yt) return e.xt;
  return e.xb + (y - e.yb) * e.dx;
}

struct Box {
  double minX, minY, maxX, maxY;
};

bool Overlap(const Box& a, const Box& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

bool ContourUsable(const CClipVertexList& c) {
  if (c.numVertices < 3 || c.vertices == nullptr) return false;
  for (int i = 0; i < c.numVertices; ++i)
    if (!std::isfinite(c.vertices[i].x) || !std::isfinite(c.vertices[i].y)) return false;
  return true;
}

Box BoxOf(const CClipVertexList& c) {
  Box b{c.vertices[0].x, c.vertices[0].y, c.vertices[0].x, c.vertices[0].y};
  for (int i = 1; i < c.numVertices; ++i) {
    b.minX = std::min<double>(b.minX, c.vertices[i].x);
    b.maxX = std::max<double>(b.maxX, c.vertices[i].x);
    b.minY = std::min<double>(b.minY, c.vertices[i].y);
    b.maxY = std::max<double>(b.maxY, c.vertices[i].y);
  }
  return b;
}

// Horizontal edges bound no span of a scan beam, so only the others enter.
void AddContourEdges(const CClipVertexList& c, int poly, std::vector<Edge>& edges) {
  const int n = c.numVertices;
  for (int i = 0; i < n; ++i) {
    const CClipVertex& a = c.vertices[i];
    const CClipVertex& b = c.vertices[(i + 1) % n];
    if (a.y == b.y) continue;
    Edge e;
    if (a.y < b.y) {
      e.xb = a.x, e.yb = a.y, e.xt = b.x, e.yt = b.y;
    } else {
      e.xb = b.x, e.yb = b.y, e.xt = a.x, e.yt = a.y;
    }
    e.dx = (e.xt - e.xb) / (e.yt - e.yb);
    e.poly = poly;
    edges.push_back(e);
  }
}

struct ChainPoint {
  double x, y;
  bool straight;  // the same edge bounds the side below and above this point
};

// One level of a strip: its left and right point at one height. The levels
// of all strips share one pool and are linked upwards.
struct Level {
  ChainPoint left, right;
  int next;
};

struct Strip {
  int first, last;              // bottom and top level
  int leftEdge, rightEdge;      // edges of the topmost beam
};

// A span of the result inside one scan beam.
struct Trapezoid {
  double xl0, xr0, xl1, xr1;
  int leftEdge, rightEdge;
};

struct OpenStrip {
  int strip;
  double xl, xr;  // top of its last level
};

// The active list keeps its order from beam to beam and changes little, so
// insertion sorting it costs about one pass.
template <class Less>
void InsertionSort(std::vector<int>& v, Less less) {
  for (size_t i = 1; i < v.size(); ++i) {
    const int e = v[i];
    size_t k = i;
    while (k > 0 && less(e, v[k - 1])) {
      v[k] = v[k - 1];
      --k;
    }
    v[k] = e;
  }
}

class Clipper {
 public:
  explicit Clipper(int op) : m_op(op) {}

  void Add(const CClipPolygon* p, int poly, const std::vector<char>& use) {
    for (int i = 0; i < p->numContours; ++i)
      if (use[i]) AddContourEdges(p->contours[i], poly, m_edges);
  }

  void Run() {
    if (m_edges.empty()) return;
    std::vector<double> ys;
    ys.reserve(m_edges.size() * 2);
    for (const Edge& e : m_edges) {
      ys.push_back(e.yb);
      ys.push_back(e.yt);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<int> byBottom(m_edges.size());
    for (size_t i = 0; i < byBottom.size(); ++i) byBottom[i] = static_cast<int>(i);
    std::sort(byBottom.begin(), byBottom.end(), [&](int a, int b) { return m_edges[a].yb < m_edges[b].yb; });

    size_t next = 0;
    std::vector<int> active;
    std::vector<double> cuts;
    for (size_t b = 0; b + 1 < ys.size(); ++b) {
      const double y0 = ys[b], y1 = ys[b + 1];
      active.erase(std::remove_if(active.begin(), active.end(), [&](int e) { return m_edges[e].yt <= y0; }),
                   active.end());
      while (next < byBottom.size() && m_edges[byBottom[next]].yb <= y0) active.push_back(byBottom[next++]);
      if (active.empty()) {
        CloseAll();
        continue;
      }
      FindCrossings(active, y0, y1, cuts);
      double ya = y0;
      for (double yc : cuts) {
        Beam(active, ya, yc);
        ya = yc;
      }
      Beam(active, ya, y1);
    }
    CloseAll();
  }

  void Output(CClipTriStrip* out) {
    std::vector<CClipVertex> all;
    std::vector<int> sizes;
    std::vector<ChainPoint> seq;
    for (const Strip& s : m_strips) {
      Sequence(s, seq);
      if (seq.size() < 3) continue;
      for (const ChainPoint& p : seq) all.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
      sizes.push_back(static_cast<int>(seq.size()));
    }
    if (sizes.empty()) return;
    CClipVertexList* lists = new CClipVertexList[sizes.size()]();
    out->strips = lists;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      lists[i].vertices = new CClipVertex[sizes[i]];
      lists[i].numVertices = sizes[i];
      out->numStrips = static_cast<int>(i + 1);
      std::copy(all.begin() + at, all.begin() + at + sizes[i], lists[i].vertices);
      at += sizes[i];
    }
  }

 private:
  bool Inside(int sp, int cp) const {
    switch (m_op) {
      case kClipDifference: return sp && !cp;
      case kClipIntersection: return sp && cp;
      case kClipXor: return sp != cp;
      default: return sp || cp;
    }
  }

  // The heights inside (y0, y1) where two active edges cross, ascending:
  // the order by x at the bottom is bubbled into the order at the top, and
  // every swap is one crossing.
  void FindCrossings(std::vector<int>& active, double y0, double y1, std::vector<double>& cuts) {
    cuts.clear();
    m_x0.resize(m_edges.size());
    m_x1.resize(m_edges.size());
    for (int e : active) {
      m_x0[e] = XAt(m_edges[e], y0);
      m_x1[e] = XAt(m_edges[e], y1);
    }
    InsertionSort(active, [&](int a, int b) {
      if (m_x0[a] != m_x0[b]) return m_x0[a] < m_x0[b];
      return m_x1[a] < m_x1[b];
    });
    m_order = active;
    const size_t n = m_order.size();
    for (size_t i = 1; i < n; ++i) {
      for (size_t k = i; k > 0; --k) {
        const int a = m_order[k - 1], b = m_order[k];
        if (!(m_x1[a] > m_x1[b])) break;
        std::swap(m_order[k - 1], m_order[k]);
        const double da = m_x1[a] - m_x0[a], db = m_x1[b] - m_x0[b];
        const double den = da - db;
        if (std::fabs(den) <= kEpsilon) continue;  // parallel
        const double t = (m_x0[b] - m_x0[a]) / den;
        const double y = y0 + t * (y1 - y0);
        if (y > y0 && y < y1) cuts.push_back(y);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }

  // One slice free of crossings: the spans where the result is inside.
  void Beam(std::vector<int>& active, double ya, double yb) {
    if (!(yb > ya)) return;
    const double ym = ya + (yb - ya) * 0.5;
    m_xm.resize(m_edges.size());
    for (int e : active) {
      m_x0[e] = XAt(m_edges[e], ya);
      m_x1[e] = XAt(m_edges[e], yb);
      m_xm[e] = XAt(m_edges[e], ym);
    }
    InsertionSort(active, [&](int a, int b) {
      if (m_xm[a] != m_xm[b]) return m_xm[a] < m_xm[b];
      return a < b;
    });
    m_spans.clear();
    int parity[2] = {0, 0};
    bool inside = false;
    int start = -1;
    for (int e : active) {
      parity[m_edges[e].poly] ^= 1;
      const bool now = Inside(parity[0], parity[1]);
      if (now && !inside) {
        start = e;
      } else if (!now && inside) {
        if (m_x0[start] != m_x0[e] || m_x1[start] != m_x1[e])
          m_spans.push_back({m_x0[start], m_x0[e], m_x1[start], m_x1[e], start, e});
      }
      inside = now;
    }
    Stack(ya, yb);
  }

  // Continues the strips whose top is exactly the bottom of a span; closes
  // the others and starts strips for the remaining spans.
  void Stack(double ya, double yb) {
    std::vector<OpenStrip>& open = m_nextOpen;
    open.clear();
    size_t s = 0;
    for (const Trapezoid& t : m_spans) {
      while (s < m_open.size() && m_open[s].xl < t.xl0) ++s;
      int id = -1;
      if (s < m_open.size() && m_open[s].xl == t.xl0 && m_open[s].xr == t.xr0) {
        id = m_open[s].strip;
        ++s;
        Strip& st = m_strips[id];
        Level& top = m_levels[st.last];
        top.left.straight = st.leftEdge == t.leftEdge;
        top.right.straight = st.rightEdge == t.rightEdge;
      } else {
        id = static_cast<int>(m_strips.size());
        const int bottom = static_cast<int>(m_levels.size());
        m_levels.push_back({{t.xl0, ya, false}, {t.xr0, ya, false}, -1});
        m_strips.push_back({bottom, bottom, -1, -1});
      }
      Strip& st = m_strips[id];
      Level& below = m_levels[st.last];
      if (st.last != st.first && below.left.straight && below.right.straight) {
        // A level inside two straight edges adds no vertex: the new top
        // takes its place.
        below.left = {t.xl1, yb, false};
        below.right = {t.xr1, yb, false};
      } else {
        const int level = static_cast<int>(m_levels.size());
        m_levels.push_back({{t.xl1, yb, false}, {t.xr1, yb, false}, -1});
        m_levels[st.last].next = level;
        st.last = level;
      }
      st.leftEdge = t.leftEdge;
      st.rightEdge = t.rightEdge;
      open.push_back({id, t.xl1, t.xr1});
    }
    m_open.swap(open);
  }

  void CloseAll() { m_open.clear(); }

  // The strip's vertices: left and right chain alternately. A level whose
  // two points both lie inside straight edges adds nothing, and at a shared
  // apex the straight points next to it fold into the triangle before.
  void Sequence(const Strip& s, std::vector<ChainPoint>& seq) const {
    seq.clear();
    const Level& bottom = m_levels[s.first];
    const Level& top = m_levels[s.last];
    const bool bottomShared = bottom.left.x == bottom.right.x;
    const bool topShared = top.left.x == top.right.x;
    seq.push_back(bottom.left);
    if (!bottomShared) seq.push_back(bottom.right);
    for (int k = bottom.next; k != s.last; k = m_levels[k].next) {
      const Level& l = m_levels[k];
      if (l.left.straight && l.right.straight) continue;
      seq.push_back(l.left);
      seq.push_back(l.right);
    }
    seq.push_back(top.left);
    if (!topShared) seq.push_back(top.right);
    if (topShared)
      while (seq.size() >= 4 && seq[seq.size() - 2].straight) seq.erase(seq.end() - 2);
    if (bottomShared)
      while (seq.size() >= 4 && seq[1].straight) seq.erase(seq.begin() + 1);
  }

  int m_op;
  std::vector<Edge> m_edges;
  std::vector<double> m_x0, m_x1, m_xm;
  std::vector<int> m_order;
  std::vector<Trapezoid> m_spans;
  std::vector<Strip> m_strips;
  std::vector<Level> m_levels;
  std::vector<OpenStrip> m_open, m_nextOpen;
};

bool IsEmpty(const CClipPolygon* p) { return p == nullptr || p->numContours <= 0 || p->contours == nullptr; }

}  // namespace

void TriStripClip(int operation, const CClipPolygon* subject, const CClipPolygon* clip, CClipTriStrip* out) {
  if (out == nullptr) return;
  out->numStrips = 0;
  out->strips = nullptr;
  const bool subjectEmpty = IsEmpty(subject);
  const bool clipEmpty = IsEmpty(clip);
  if (subjectEmpty && clipEmpty) return;
  if (subjectEmpty && (operation == kClipDifference || operation == kClipIntersection)) return;
  if (clipEmpty && operation == kClipIntersection) return;

  try {
    std::vector<char> useSubject(subjectEmpty ? 0 : subject->numContours, 0);
    std::vector<char> useClip(clipEmpty ? 0 : clip->numContours, 0);
    std::vector<Box> subjectBoxes(useSubject.size()), clipBoxes(useClip.size());
    for (size_t i = 0; i < useSubject.size(); ++i)
      if ((useSubject[i] = ContourUsable(subject->contours[i]))) subjectBoxes[i] = BoxOf(subject->contours[i]);
    for (size_t i = 0; i < useClip.size(); ++i)
      if ((useClip[i] = ContourUsable(clip->contours[i]))) clipBoxes[i] = BoxOf(clip->contours[i]);

    // Contours that cannot meet the other polygon do not change a
    // difference or an intersection.
    if (!subjectEmpty && !clipEmpty && (operation == kClipDifference || operation == kClipIntersection)) {
      auto meetsAny = [](const Box& b, const std::vector<Box>& boxes, const std::vector<char>& use) {
        for (size_t k = 0; k < boxes.size(); ++k)
          if (use[k] && Overlap(b, boxes[k])) return true;
        return false;
      };
      std::vector<char> clipKept = useClip;
      for (size_t i = 0; i < useClip.size(); ++i)
        if (useClip[i] && !meetsAny(clipBoxes[i], subjectBoxes, useSubject)) clipKept[i] = 0;
      if (operation == kClipIntersection) {
        for (size_t i = 0; i < useSubject.size(); ++i)
          if (useSubject[i] && !meetsAny(subjectBoxes[i], clipBoxes, useClip)) useSubject[i] = 0;
      }
      useClip.swap(clipKept);
    }

    Clipper clipper(operation);
    if (!subjectEmpty) clipper.Add(subject, 0, useSubject);
    if (!clipEmpty) clipper.Add(clip, 1, useClip);
    clipper.Run();
    clipper.Output(out);
  } catch (const std::bad_alloc&) {
    FreeTriStrip(out);
  }
}

void PolygonToTriStrip(const CClipPolygon* polygon, CClipTriStrip* out) {
  const CClipPolygon empty{0, nullptr, nullptr};
  TriStripClip(kClipDifference, polygon, &empty, out);
}

void FreeTriStrip(CClipTriStrip* strips) {
  if (strips == nullptr) return;
  if (strips->strips != nullptr) {
    for (int i = 0; i < strips->numStrips; ++i) delete[] strips->strips[i].vertices;
    delete[] strips->strips;
  }
  strips->numStrips = 0;
  strips->strips = nullptr;
}

}  // namespace _zerva_framework
