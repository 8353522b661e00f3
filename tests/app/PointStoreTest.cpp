// The point store: each statement, values that look like SQL, refused
// types, missing tables and stores.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "app/sqliteModel.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Each test gets a fresh AppTestEnv, and a test that never calls MakeStore starts with no store
// file, which the missing-store test relies on.
class PointStoreTest : public ::testing::Test {
 protected:
  // A store of the seed's schema, or the bare table without defaults.
  void MakeStore(bool defaults = true) {
    // sqlite3_open can create the file but not its folder, so the documents directory is made
    // first.
    std::filesystem::create_directories(env.documents());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env.store().c_str(), &db), SQLITE_OK);
    // With defaults, an insert that leaves out type and typename gets '0' and '我的标记'. Without them
    // those columns hold NULL, which NullReadsAsEmptyText needs.
    const char* schema =
        defaults ? "CREATE TABLE favpoints(id INTEGER PRIMARY KEY AUTOINCREMENT, pathname TEXT, pointx TEXT, "
                   "pointy TEXT, type TEXT NOT NULL DEFAULT '0', typename TEXT NOT NULL DEFAULT '我的标记')"
                 : "CREATE TABLE favpoints(id INTEGER PRIMARY KEY AUTOINCREMENT, pathname TEXT, pointx TEXT, "
                   "pointy TEXT, type TEXT, typename TEXT)";
    // ASSERT_* in a void helper only returns from MakeStore and the test carries on, so a failed
    // schema also shows up as later failures.
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // A nullopt from selectBySql is recorded as a failure and then read as an empty vector, so the
  // caller's size checks still run. With haveId false, rows come back without the "id" key.
  std::vector<PointRow> Select(const PointSql& sql, bool haveId = true) {
    auto rows = sqliteModel().selectBySql(sql, "favpoints", haveId);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<PointRow>{});
  }
  void Add(const std::string& name, const std::string& type, const std::string& typeName) {
    // Every imported row gets the same coordinates. Only name, type and typename vary, which is
    // all the grouping and type queries look at.
    ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertImported(name, "116.4", "39.9", type, typeName)));
  }

  AppTestEnv env;
};

}  // namespace

TEST_F(PointStoreTest, QueriesGiveRowsOfTextsAndAnEmptyArrayForNoMatch) {
  MakeStore();
  // An empty table gives an engaged but empty result, not a failure.
  EXPECT_TRUE(Select(PointSql::SelectAll()).empty());
  Add("甲", "1", "办证点");
  Add("乙", "2", "续证点");
  Add("丙", "2", "续证点");
  Add("丁", "3", "医院");
  // InsertPoint sets no type, so the schema defaults fill in type "0" and typename "我的标记", which
  // are checked on all[4].
  ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertPoint("我家", "116.403875", "39.915168")));

  const std::vector<PointRow> all = Select(PointSql::SelectAll());
  ASSERT_EQ(all.size(), 5u);
  // Ids come from AUTOINCREMENT, so the first row added is "1". The checks rely on rows coming
  // back in insert order.
  EXPECT_EQ(all[0].at("id"), "1");
  EXPECT_EQ(all[4].at("pathname"), "我家");
  EXPECT_EQ(all[4].at("pointx"), "116.403875");
  EXPECT_EQ(all[4].at("type"), "0");
  EXPECT_EQ(all[4].at("typename"), "我的标记");
  EXPECT_EQ(Select(PointSql::SelectAll(), false)[0].count("id"), 0u);

  // Four groups: InsertPoint's default "0" plus the three imported types, with the two type-"2"
  // rows folded into one.
  EXPECT_EQ(Select(PointSql::GroupByType()).size(), 4u);  // 0, 1, 2, 3
  const std::vector<PointRow> three = Select(PointSql::SelectType("3"));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].at("type"), "3");
  EXPECT_EQ(Select(PointSql::SelectQuotedType("2")).size(), 2u);
  EXPECT_TRUE(Select(PointSql::SelectType("9")).empty());
}

TEST_F(PointStoreTest, GroupByGivesOneRowPerType) {
  MakeStore();
  // Types 1 and 3 each appear twice, so five inserts give three groups. Each typename is built
  // from its type, so every group can be checked against itself.
  for (const char* t : {"1", "2", "3", "1", "3"}) Add("p", t, std::string("组") + t);
  const std::vector<PointRow> groups = Select(PointSql::GroupByType());
  ASSERT_EQ(groups.size(), 3u);
  for (const PointRow& g : groups) EXPECT_EQ(g.at("typename"), "组" + g.at("type"));
}

TEST_F(PointStoreTest, DeletesByIdAndType) {
  MakeStore();
  Add("a", "1", "x");
  Add("b", "2", "y");
  Add("c", "2", "y");
  // Deleting an id that matches no row still reports success and leaves all three rows.
  EXPECT_TRUE(sqliteModel().execSql(PointSql::DeleteId(9999)));  // no such row: still done
  EXPECT_EQ(Select(PointSql::SelectAll()).size(), 3u);
  EXPECT_TRUE(sqliteModel().execSql(PointSql::DeleteId(1)));
  // With id 1 gone, only the two type-"2" rows remain, so one DeleteType empties the table.
  EXPECT_TRUE(sqliteModel().execSql(PointSql::DeleteType("2")));
  EXPECT_TRUE(Select(PointSql::SelectAll()).empty());
}

TEST_F(PointStoreTest, ValuesNeverChangeTheStatement) {
  MakeStore();
  Add("a", "1", "x");
  // If this value were spliced into the statement, it would end the insert and empty the table.
  // Instead it must be stored verbatim as a second row.
  const std::string sneaky = "x'); DELETE FROM favpoints;--";
  ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertPoint(sneaky, "1", "2")));
  const std::vector<PointRow> rows = Select(PointSql::SelectAll());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("pathname"), sneaky);

  // Types compared without quotes must be numbers.
  for (const char* bad : {"1 OR 1=1", "", "abc", "1;", " 1"}) {
    SCOPED_TRACE(bad);
    // Each value is refused before it runs: the delete reports failure and the select gives
    // nullopt. The check that follows confirms no row was lost.
    EXPECT_FALSE(sqliteModel().execSql(PointSql::DeleteType(bad)));
    EXPECT_FALSE(sqliteModel().selectBySql(PointSql::SelectType(bad), "favpoints", true));
  }
  EXPECT_EQ(Select(PointSql::SelectAll()).size(), 2u);
  // Quoted, the same text is only a value that no type equals, so it matches nothing.
  EXPECT_EQ(Select(PointSql::SelectQuotedType("1 OR 1=1")).size(), 0u);
}

TEST_F(PointStoreTest, NullReadsAsEmptyText) {
  // The omitted columns hold SQL NULL. They must come back as "" with their keys present, since
  // at() throws on a missing key.
  MakeStore(/*defaults=*/false);
  ASSERT_TRUE(sqliteModel().execSql(PointSql::InsertPoint("a", "1", "2")));
  const std::vector<PointRow> rows = Select(PointSql::SelectAll());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("type"), "");
  EXPECT_EQ(rows[0].at("typename"), "");
}

TEST_F(PointStoreTest, WithoutTheTableOrTheStoreEveryOperationFails) {
  // No store: nothing is made.
  EXPECT_FALSE(sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", true));
  EXPECT_FALSE(sqliteModel().execSql(PointSql::InsertPoint("a", "1", "2")));
  EXPECT_TRUE(env.logged("数据库打开失败"));
  // A failed open must not leave a new store file behind.
  EXPECT_FALSE(std::filesystem::exists(env.store()));

  // A store without favpoints.
  std::filesystem::create_directories(env.documents());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(env.store().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The store opens, but every statement fails because favpoints does not exist.
  EXPECT_FALSE(sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", true));
  EXPECT_FALSE(sqliteModel().execSql(PointSql::InsertPoint("a", "1", "2")));
  EXPECT_FALSE(sqliteModel().execSql(PointSql::DeleteId(1)));

  // Not a database at all.
  std::filesystem::remove(env.store());
  { std::ofstream(env.store()) << "not a database, just text"; }
  // A plain text file sits where the store should be, so both operations must report failure.
  EXPECT_FALSE(sqliteModel().selectBySql(PointSql::SelectAll(), "favpoints", true));
  EXPECT_FALSE(sqliteModel().execSql(PointSql::DeleteId(1)));
}

TEST_F(PointStoreTest, EveryOperationClosesTheStore) {
  MakeStore();
  // A model of its own lets sqliteCont be read after each call; null means the call closed the
  // connection it opened.
  sqliteModel model;
  ASSERT_TRUE(model.execSql(PointSql::InsertPoint("a", "1", "2")));
  EXPECT_EQ(model.sqliteCont(), nullptr);
  ASSERT_TRUE(model.selectBySql(PointSql::SelectAll(), "favpoints", true));
  EXPECT_EQ(model.sqliteCont(), nullptr);
  // Other tables: a row per result, empty.
  const auto rows = model.selectBySql(PointSql::SelectAll(), "points", true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].empty());
}
