#include "engine/map/core/geometry/PolygonClipper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace _zerva_framework {

namespace {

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

// Positions in the active list where a span starts. A summary word per 64
// words lets the span around a position be found without walking the
// edges inside it.
class PositionSet {
 public:
  void Reset(size_t n) {
    m_words.assign(n / 64 + 1, 0);
    m_summary.assign(m_words.size() / 64 + 1, 0);
  }
  void Insert(int p) {
    m_words[p >> 6] |= Bit(p & 63);
    m_summary[p >> 12] |= Bit((p >> 6) & 63);
  }
  void Erase(int p) {
    uint64_t& w = m_words[p >> 6];
    w &= ~Bit(p & 63);
    if (w == 0) m_summary[p >> 12] &= ~Bit((p >> 6) & 63);
  }
  // The largest member below p, or -1.
  int Before(int p) const {
    if (p <= 0) return -1;
    const int q = p - 1;
    int wi = q >> 6;
    const uint64_t w = m_words[wi] & Low((q & 63) + 1);
    if (w != 0) return (wi << 6) + Highest(w);
    if (wi == 0) return -1;
    --wi;
    int si = wi >> 6;
    uint64_t s = m_summary[si] & Low((wi & 63) + 1);
    while (s == 0) {
      if (si == 0) return -1;
      s = m_summary[--si];
    }
    wi = (si << 6) + Highest(s);
    return (wi << 6) + Highest(m_words[wi]);
  }
  // The smallest member at or above p, or -1.
  int From(int p) const {
    int wi = p >> 6;
    if (wi >= static_cast<int>(m_words.size())) return -1;
    const uint64_t w = m_words[wi] & ~Low(p & 63);
    if (w != 0) return (wi << 6) + __builtin_ctzll(w);
    if (++wi >= static_cast<int>(m_words.size())) return -1;
    int si = wi >> 6;
    uint64_t s = m_summary[si] & ~Low(wi & 63);
    while (s == 0) {
      if (++si >= static_cast<int>(m_summary.size())) return -1;
      s = m_summary[si];
    }
    wi = (si << 6) + __builtin_ctzll(s);
    return (wi << 6) + __builtin_ctzll(m_words[wi]);
  }

 private:
  static uint64_t Bit(int i) { return uint64_t{1} << i; }
  static uint64_t Low(int k) { return k >= 64 ? ~uint64_t{0} : Bit(k) - 1; }
  static int Highest(uint64_t w) { return 63 - __builtin_clzll(w); }
  std::vector<uint64_t> m_words, m_summary;
};

// Two neighbours of the active list that trade places at height y.
struct Crossing {
  double y;
  int left, right;
};

struct LaterCrossing {
  bool operator()(const Crossing& a, const Crossing& b) const { return a.y > b.y; }
};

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
    m_x0.resize(m_edges.size());
    m_x1.resize(m_edges.size());
    m_xm.resize(m_edges.size());
    m_pos.resize(m_edges.size());

    size_t next = 0;
    std::vector<int> active;
    for (size_t b = 0; b + 1 < ys.size(); ++b) {
      const double y0 = ys[b], y1 = ys[b + 1];
      active.erase(std::remove_if(active.begin(), active.end(), [&](int e) { return m_edges[e].yt <= y0; }),
                   active.end());
      while (next < byBottom.size() && m_edges[byBottom[next]].yb <= y0) active.push_back(byBottom[next++]);
      if (active.empty()) {
        CloseAll();
        continue;
      }
      if (SortAtBottom(active, y0, y1))
        Sweep(active, y0, y1);
      else
        Beam(active, y0, y1);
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

  // Orders the active edges by x at the bottom of the beam (then at its
  // top); true when two of them cross inside the beam.
  bool SortAtBottom(std::vector<int>& active, double y0, double y1) {
    for (int e : active) {
      m_x0[e] = XAt(m_edges[e], y0);
      m_x1[e] = XAt(m_edges[e], y1);
    }
    InsertionSort(active, [&](int a, int b) {
      if (m_x0[a] != m_x0[b]) return m_x0[a] < m_x0[b];
      return m_x1[a] < m_x1[b];
    });
    for (size_t i = 1; i < active.size(); ++i)
      if (m_x1[active[i - 1]] > m_x1[active[i]]) return true;
    return false;
  }

  // A beam free of crossings, after SortAtBottom: the spans where the
  // result is inside.
  void Beam(std::vector<int>& active, double ya, double yb) {
    if (!(yb > ya)) return;
    const double ym = ya + (yb - ya) * 0.5;
    for (int e : active) m_xm[e] = XAt(m_edges[e], ym);
    InsertionSort(active, [&](int a, int b) {
      if (m_xm[a] != m_xm[b]) return m_xm[a] < m_xm[b];
      return a < b;
    });
    Spans<false>(active, ya, yb);
    Stack(m_spans, m_open, m_nextOpen, ya, yb);
    m_open.swap(m_nextOpen);
  }

  // A beam whose edges cross: neighbours in the active list trade places at
  // their crossing heights, lowest first, which turns the order at the bottom
  // into the order at the top. Between two such heights only the spans next
  // to the traded places change, so only those are cut; the others run on
  // and are raised to the top when they change or the beam ends.
  void Sweep(std::vector<int>& active, double y0, double y1) {
    m_order.swap(active);
    m_top = y1;
    const int n = static_cast<int>(m_order.size());
    for (int p = 0; p < n; ++p) m_pos[m_order[p]] = p;
    m_crossings.clear();
    for (int i = 0; i + 1 < n; ++i) PushCrossing(i, y0, y0, y1);
    m_traded.clear();
    Trade(y0, y0, y1);
    double ya = y0, yb = NextCut(y1);
    // The first slice is stacked onto the strips of the beam below.
    m_parity.assign(n, 0);
    m_inside.assign(n, 0);
    m_spanEnd.assign(n, -1);
    m_spanStrip.assign(n, -1);
    m_starts.Reset(n);
    Spans<true>(m_order, ya, yb);
    Stack(m_spans, m_open, m_nextOpen, ya, yb);
    m_open.swap(m_nextOpen);
    for (size_t i = 0; i < m_spanAt.size(); ++i) m_spanStrip[m_spanAt[i]] = m_open[i].strip;
    while (yb < y1) {
      ya = yb;
      m_traded.clear();
      Trade(ya, y0, y1);
      yb = NextCut(y1);
      Restack(ya, yb);
    }
    m_open.clear();
    for (int p = m_starts.From(0); p >= 0; p = m_starts.From(p + 1)) {
      const int id = m_spanStrip[p];
      if (id < 0) continue;
      Raise(id, y1);
      const Level& top = m_levels[m_strips[id].last];
      m_open.push_back({id, top.left.x, top.right.x});
    }
    active.swap(m_order);
  }

  // Queues the crossing of the neighbours at i and i + 1 if they change
  // sides below the top of the beam; heights below floor count as floor.
  void PushCrossing(int i, double floor, double y0, double y1) {
    const int a = m_order[i], b = m_order[i + 1];
    if (!(m_x1[a] > m_x1[b])) return;
    const double den = (m_x1[a] - m_x0[a]) - (m_x1[b] - m_x0[b]);
    double y = y0 + (m_x0[b] - m_x0[a]) / den * (y1 - y0);
    if (!(y >= floor)) y = floor;
    if (y >= y1) return;
    m_crossings.push_back({y, a, b});
    std::push_heap(m_crossings.begin(), m_crossings.end(), LaterCrossing());
  }

  bool Neighbours(const Crossing& c) const { return m_pos[c.left] + 1 == m_pos[c.right]; }

  // Trades the places of all neighbours crossing at or below y, also of
  // those that become neighbours on the way.
  void Trade(double y, double y0, double y1) {
    const int n = static_cast<int>(m_order.size());
    while (!m_crossings.empty() && m_crossings.front().y <= y) {
      const Crossing c = m_crossings.front();
      std::pop_heap(m_crossings.begin(), m_crossings.end(), LaterCrossing());
      m_crossings.pop_back();
      if (!Neighbours(c)) continue;
      const int i = m_pos[c.left];
      m_order[i] = c.right;
      m_order[i + 1] = c.left;
      m_pos[c.right] = i;
      m_pos[c.left] = i + 1;
      m_traded.push_back(i);
      if (i > 0) PushCrossing(i - 1, y, y0, y1);
      if (i + 2 < n) PushCrossing(i + 1, y, y0, y1);
    }
  }

  // The next height where neighbours cross, or the top of the beam.
  double NextCut(double y1) {
    while (!m_crossings.empty() && !Neighbours(m_crossings.front())) {
      std::pop_heap(m_crossings.begin(), m_crossings.end(), LaterCrossing());
      m_crossings.pop_back();
    }
    return m_crossings.empty() ? y1 : m_crossings.front().y;
  }

  // The spans of one slice from the order of its edges. With track, span
  // starts, ends, parities and insides per position are kept for Restack,
  // and m_spanAt holds the start position of each of m_spans; without, the
  // slice is the whole beam.
  template <bool track>
  void Spans(const std::vector<int>& order, double ya, double yb) {
    m_spans.clear();
    m_spanAt.clear();
    int parity = 0, start = -1;
    bool inside = false;
    for (int p = 0; p < static_cast<int>(order.size()); ++p) {
      parity ^= 1 << m_edges[order[p]].poly;
      const bool now = Inside(parity & 1, parity >> 1);
      if constexpr (track) {
        m_parity[p] = static_cast<unsigned char>(parity);
        m_inside[p] = now;
      }
      if (now && !inside) {
        start = p;
      } else if (!now && inside) {
        if constexpr (track) {
          m_starts.Insert(start);
          m_spanEnd[start] = p;
          AddSpan(order[start], order[p], ya, yb, m_top);
          if (m_spans.size() > m_spanAt.size()) m_spanAt.push_back(start);
        } else {
          // A whole beam: x at its ends is at hand.
          const int l = order[start], r = order[p];
          if (m_x0[l] != m_x0[r] || m_x1[l] != m_x1[r]) m_spans.push_back({m_x0[l], m_x0[r], m_x1[l], m_x1[r], l, r});
        }
      }
      inside = now;
    }
  }

  // Spans whose edges meet at ya and at yEnd cover nothing up to yEnd and
  // are left out. A span of a sweep runs on unseen until it changes, so its
  // test reaches to the top of the beam.
  void AddSpan(int left, int right, double ya, double yb, double yEnd) {
    const double xl0 = XAt(m_edges[left], ya), xr0 = XAt(m_edges[right], ya);
    const double xl1 = XAt(m_edges[left], yb), xr1 = XAt(m_edges[right], yb);
    if (xl0 != xr0 || (yEnd == yb ? xl1 != xr1 : XAt(m_edges[left], yEnd) != XAt(m_edges[right], yEnd)))
      m_spans.push_back({xl0, xr0, xl1, xr1, left, right});
  }

  // Moves the top level of a running strip up to y along its edges.
  void Raise(int id, double y) {
    const Strip& st = m_strips[id];
    Level& top = m_levels[st.last];
    top.left.x = XAt(m_edges[st.leftEdge], y);
    top.left.y = y;
    top.right.x = XAt(m_edges[st.rightEdge], y);
    top.right.y = y;
  }

  bool InRange(int p) const {
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), p,
                               [](int v, const std::pair<int, int>& r) { return v < r.first; });
    return it != m_ranges.begin() && p <= std::prev(it)->second;
  }

  // After trades at ya: the spans that reach a traded place end at ya and
  // the spans there from now on start, continuing a strip where it fits.
  void Restack(double ya, double yb) {
    std::sort(m_traded.begin(), m_traded.end());
    m_ranges.clear();
    for (int i : m_traded) {
      if (!m_ranges.empty() && i <= m_ranges.back().second + 1)
        m_ranges.back().second = std::max(m_ranges.back().second, i + 1);
      else
        m_ranges.push_back({i, i + 1});
    }
    // The spans that reach into a range, by start.
    m_oldSpans.clear();
    int last = -1;
    for (const auto& r : m_ranges) {
      const int before = m_starts.Before(r.first);
      if (before > last && m_spanEnd[before] >= r.first) m_oldSpans.push_back(last = before);
      for (int p = m_starts.From(r.first); p >= 0 && p <= r.second; p = m_starts.From(p + 1))
        if (p > last) m_oldSpans.push_back(last = p);
    }
    // Their ends outside the ranges stay span ends; inside the ranges the
    // new order decides.
    m_localOpen.clear();
    m_bounds.clear();
    for (int p : m_oldSpans) {
      const int id = m_spanStrip[p];
      if (id >= 0) {
        Raise(id, ya);
        const Level& top = m_levels[m_strips[id].last];
        m_localOpen.push_back({id, top.left.x, top.right.x});
      }
      if (!InRange(p)) m_bounds.push_back(p);
      if (!InRange(m_spanEnd[p])) m_bounds.push_back(m_spanEnd[p]);
      m_starts.Erase(p);
    }
    for (const auto& r : m_ranges) {
      int parity = r.first > 0 ? m_parity[r.first - 1] : 0;
      for (int p = r.first; p <= r.second; ++p) {
        parity ^= 1 << m_edges[m_order[p]].poly;
        m_parity[p] = static_cast<unsigned char>(parity);
        m_inside[p] = Inside(parity & 1, parity >> 1);
        if ((p > 0 && m_inside[p - 1]) != static_cast<bool>(m_inside[p])) m_bounds.push_back(p);
      }
    }
    std::sort(m_bounds.begin(), m_bounds.end());
    m_spans.clear();
    m_spanAt.clear();
    for (size_t k = 0; k + 1 < m_bounds.size(); k += 2) {
      const int p = m_bounds[k], q = m_bounds[k + 1];
      m_starts.Insert(p);
      m_spanEnd[p] = q;
      m_spanStrip[p] = -1;
      AddSpan(m_order[p], m_order[q], ya, yb, m_top);
      if (m_spans.size() > m_spanAt.size()) m_spanAt.push_back(p);
    }
    Stack(m_spans, m_localOpen, m_localNext, ya, yb);
    for (size_t i = 0; i < m_spanAt.size(); ++i) m_spanStrip[m_spanAt[i]] = m_localNext[i].strip;
  }

  // Continues the strips whose top is exactly the bottom of a span; closes
  // the others and starts strips for the remaining spans.
  void Stack(const std::vector<Trapezoid>& spans, const std::vector<OpenStrip>& open, std::vector<OpenStrip>& next,
             double ya, double yb) {
    next.clear();
    size_t s = 0;
    for (const Trapezoid& t : spans) {
      while (s < open.size() && open[s].xl < t.xl0) ++s;
      int id = -1;
      if (s < open.size() && open[s].xl == t.xl0 && open[s].xr == t.xr0) {
        id = open[s].strip;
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
      next.push_back({id, t.xl1, t.xr1});
    }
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
  std::vector<double> m_x0, m_x1, m_xm;  // per edge: x at the bottom, top and middle of the beam
  std::vector<Trapezoid> m_spans;
  std::vector<Strip> m_strips;
  std::vector<Level> m_levels;
  std::vector<OpenStrip> m_open, m_nextOpen;
  // Sweep state, per position of the active list unless said otherwise.
  double m_top = 0;  // of the beam
  std::vector<int> m_order;
  std::vector<int> m_pos;             // per edge
  std::vector<Crossing> m_crossings;  // heap, lowest first
  std::vector<unsigned char> m_parity;  // subject and clip parity up to and including the position
  std::vector<char> m_inside;
  PositionSet m_starts;
  std::vector<int> m_spanEnd, m_spanStrip;  // at span starts; strip -1 for a span left out
  std::vector<int> m_spanAt, m_traded, m_oldSpans, m_bounds;
  std::vector<std::pair<int, int>> m_ranges;
  std::vector<OpenStrip> m_localOpen, m_localNext;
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
