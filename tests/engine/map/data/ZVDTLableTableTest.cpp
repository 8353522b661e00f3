/*
 * Exercises CZVDTLableTableSet, which gathers arc-label pieces from tile label layers and joins
 * pieces of equal style and name whose ends meet. TileWith writes a tile block with
 * TileBlockWriter, reads it back into a CZVDBEntiy and gives it an ID. CollectLabels then takes
 * that ID and the tile's label layer, sharing one scratch buffer with the later BuildJoinedLabels
 * call. BuildJoinedLabels writes the results into an entity whose ID comes from Target and keeps
 * them readable through GetJoined until Release.
 */
#include "engine/map/data/ZVDTLableTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tools/mapdata/blockwriter/TileBlockWriter.h"

using namespace _zerva_framework;
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;
using Bytes = std::vector<uint8_t>;

namespace {

// One label piece: its style, name and polyline in tile units, plus a level mask. The default 0xFF
// keeps it at every level tested, while 0x01 keeps it out at levels 16 to 18.
struct Piece {
  uint32_t style;
  std::u16string name;
  std::vector<TilePoint> points;
  uint8_t mask = 0xFF;
};

// One tile of base level 16 and coordinate level 18 at column `col`, shown
// at `level`, holding the given label pieces (one arc each).
std::unique_ptr<CZVDBEntiy> TileWith(int col, int level, const std::vector<Piece>& pieces) {
  TileBlockWriter w;
  std::vector<TileBlockWriter::ArcRef> arcs;
  // All arcs are added before any label, so arcs[i] exists when label i refers to it.
  for (const Piece& p : pieces) arcs.push_back(w.AddArc(1, 0xFF, p.points));
  for (size_t i = 0; i < pieces.size(); ++i)
    w.AddArcLabel(pieces[i].style, pieces[i].mask, pieces[i].name, 0, {arcs[i]});
  Bytes b;
  EXPECT_TRUE(w.Build(&b));
  auto e = std::make_unique<CZVDBEntiy>();
  // Read must consume every built byte; a smaller count means the block did not parse in full.
  EXPECT_EQ(b.size(), e->Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
  CZVDBID id;
  id.m_nBaseLevel = 16;
  id.m_nCoordLevel = 18;
  id.m_nLevel = int8_t(level);
  // Columns are 1024 units wide, so local x 0 in column 1 comes out at 1024 in the joined label,
  // and local 1024 there at 2048.
  id.m_rcBound = _zerva_vi::CVRect(1024 * col, 1024, 1024 * (col + 1), 0);
  e->SetID(id);
  return e;
}

const CZVDBGeoLayer* LabelLayer(const CZVDBEntiy& e) {
  CZVDBGeoLayer* l = nullptr;
  EXPECT_EQ(1, e.GetLayer(kGeoArcLabel, &l));
  return l;
}

CZVDBID Target(int level) {
  CZVDBID id;
  id.m_nCoordLevel = 18;
  id.m_nLevel = int8_t(level);
  return id;
}

}  // namespace

TEST(ZVDTLableTable, PiecesMeetingAtATileEdgeJoinIntoOneLabel) {
  auto left = TileWith(0, 18, {{9, u"二环路", {{0, 100}, {500, 120}, {1024, 100}}}});
  // The left piece ends at (1024, 100) and the right one starts at local (0, 100), the same spot
  // once its column offset is added.
  auto right = TileWith(1, 18, {{9, u"二环路", {{0, 100}, {500, 80}, {1024, 100}}}});
  CZVDTLableTableSet table;
  _zerva_vi::CVBuffer scratch;
  // The right piece arrives first: the left one becomes its predecessor.
  EXPECT_EQ(1, table.CollectLabels(right->GetID(), LabelLayer(*right), &scratch));
  EXPECT_EQ(1, table.CollectLabels(left->GetID(), LabelLayer(*left), &scratch));
  CZVDBEntiy out;
  out.SetID(Target(18));
  ASSERT_EQ(1, table.BuildJoinedLabels(&out, &scratch));
  ASSERT_EQ(1, table.GetJoinedCount());
  const CZVDBGeoMArcLable* j = table.GetJoined(0);
  // Three points each, sharing the meeting point: 3 + 3 - 1 = 5. With three values per point,
  // indices 0, 6 and 12 hold the x of points 0, 2 and 4.
  ASSERT_EQ(5, j->GetPointCount());
  EXPECT_EQ(0, j->GetPoints()[0]);
  EXPECT_EQ(1024, j->GetPoints()[6]);
  EXPECT_EQ(2048, j->GetPoints()[12]);
  EXPECT_TRUE(ZVDBNameText(j->GetName()) == _zerva_vi::CVString(u"二环路"));
  // The joined label stands in the entity's first layer, a kind-6 layer.
  ASSERT_EQ(1, out.GetLayerCount());
  EXPECT_EQ(kGeoJoinedLabel, out.GetLayers()[0]->GetKind());
  ASSERT_EQ(1, out.GetLayers()[0]->GetSets().GetSize());
  EXPECT_EQ(9u, out.GetLayers()[0]->GetSets()[0]->GetStyle());
  EXPECT_EQ(j, out.GetLayers()[0]->GetSets()[0]->GetData()[0]);
  table.Release();
  EXPECT_EQ(0, table.GetRecordCount());
  EXPECT_EQ(0, table.GetJoinedCount());
}

TEST(ZVDTLableTable, EqualNamesInOtherStylesOrNotMeetingStayApart) {
  auto left = TileWith(0, 18, {{9, u"长安街", {{0, 100}, {1024, 100}}}, {9, u"建国路", {{0, 300}, {1024, 300}}}});
  // The first name differs only in style (8 against 9). The second starts at y 310 where the left
  // one ends at y 300. So neither pair joins.
  auto right = TileWith(1, 18, {{8, u"长安街", {{0, 100}, {1024, 100}}}, {9, u"建国路", {{0, 310}, {1024, 300}}}});
  CZVDTLableTableSet table;
  _zerva_vi::CVBuffer scratch;
  table.CollectLabels(left->GetID(), LabelLayer(*left), &scratch);
  table.CollectLabels(right->GetID(), LabelLayer(*right), &scratch);
  EXPECT_EQ(2, table.GetTables().GetSize());
  CZVDBEntiy out;
  out.SetID(Target(18));
  ASSERT_EQ(1, table.BuildJoinedLabels(&out, &scratch));
  // Nothing is joined, so each of the four pieces becomes its own two-point label.
  EXPECT_EQ(4, table.GetJoinedCount());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(2, table.GetJoined(i)->GetPointCount());
}

TEST(ZVDTLableTable, APieceClosingARingOnlyBecomesAPredecessor) {
  // b runs from a's end back to a's start.
  auto tile = TileWith(0, 18, {{1, u"环", {{0, 0}, {100, 0}}}, {1, u"环", {{100, 0}, {0, 0}}}});
  CZVDTLableTableSet table;
  _zerva_vi::CVBuffer scratch;
  table.CollectLabels(tile->GetID(), LabelLayer(*tile), &scratch);
  const auto& recs = table.GetTables()[0].m_arrRecords;
  ASSERT_EQ(2, recs.GetSize());
  // a gets b as its predecessor, but b does not get a in turn, so the links stay open. The joined
  // label then has 2 + 2 - 1 = 3 points.
  EXPECT_EQ(recs[1], recs[0]->m_pPrev);
  EXPECT_EQ(recs[0], recs[1]->m_pNext);
  EXPECT_EQ(nullptr, recs[0]->m_pNext);
  EXPECT_EQ(nullptr, recs[1]->m_pPrev);
  CZVDBEntiy out;
  out.SetID(Target(18));
  ASSERT_EQ(1, table.BuildJoinedLabels(&out, &scratch));
  ASSERT_EQ(1, table.GetJoinedCount());
  EXPECT_EQ(3, table.GetJoined(0)->GetPointCount());
}

TEST(ZVDTLableTable, The801stPieceIsDroppedAndCollectingStillSucceeds) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 801; ++i) pieces.push_back({1, u"路" + std::u16string(1, char16_t(u'A' + i % 26)), {{0, uint16_t(i)}, {5, uint16_t(i)}}});
  auto tile = TileWith(0, 18, pieces);
  CZVDTLableTableSet table;
  _zerva_vi::CVBuffer scratch;
  EXPECT_EQ(1, table.CollectLabels(tile->GetID(), LabelLayer(*tile), &scratch));
  // At the cap of 800 the last piece is dropped. Collecting the same tile again keeps the count at
  // 800 and still returns 1.
  EXPECT_EQ(800, table.GetRecordCount());
  EXPECT_EQ(1, table.CollectLabels(tile->GetID(), LabelLayer(*tile), &scratch));
  EXPECT_EQ(800, table.GetRecordCount());
}

TEST(ZVDTLableTable, PiecesFollowTheLevelMaskAndJoinedLabelsAreSimplifiedByLevel) {
  // A 3-unit bump: squared 9, dropped with tolerance 16 only.
  const std::vector<TilePoint> bumpy = {{0, 100}, {300, 103}, {600, 100}};
  struct Case {
    int level, points;
  } cases[] = {{16, 2}, {17, 3}, {18, 3}};
  for (const Case& c : cases) {
    auto tile = TileWith(0, c.level, {{1, u"河", bumpy}, {1, u"隐", bumpy, 0x01}});
    CZVDTLableTableSet table;
    _zerva_vi::CVBuffer scratch;
    table.CollectLabels(tile->GetID(), LabelLayer(*tile), &scratch);
    EXPECT_EQ(1, table.GetRecordCount());  // the second piece is not shown at these levels
    CZVDBEntiy out;
    out.SetID(Target(c.level));
    ASSERT_EQ(1, table.BuildJoinedLabels(&out, &scratch));
    EXPECT_EQ(c.points, table.GetJoined(0)->GetPointCount()) << c.level;
  }
  CZVDTLableTableSet empty;
  CZVDBEntiy out;
  // With nothing collected the build returns 0 and takes a null scratch buffer, yet the entity
  // still gets one layer.
  EXPECT_EQ(0, empty.BuildJoinedLabels(&out, nullptr));
  EXPECT_EQ(1, out.GetLayerCount());
}
