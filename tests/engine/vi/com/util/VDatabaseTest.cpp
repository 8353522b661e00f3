/*
 * Tests the CVDatabase, CVStatement and CVResultSet wrappers, mostly on an in-memory database with
 * one table t holding an autoincrement id, a text key and a blob value. The fixture opens
 * ":memory:" and creates t; Exec and Insert prepare a statement, bind parameters from index 1, and
 * expect ExecUpdate to return 1.
 */
#include "engine/vi/com/util/VDatabase.h"

#include <gtest/gtest.h>

#include "tests/engine/vi/com/util/StorageTestUtil.h"

using namespace _zerva_vi;

namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, db.Open(CVString(u":memory:")));
    Exec(u"CREATE TABLE t ( id INTEGER PRIMARY KEY AUTOINCREMENT, key varchar(64), value blob )");
  }
  void Exec(const char16_t* sql) {
    CVStatement st;
    ASSERT_EQ(0, db.PrepareStatement(CVString(sql), &st));
    ASSERT_EQ(1, st.ExecUpdate());
  }
  void Insert(const CVString& key, const void* bytes, int n) {
    CVStatement st;
    ASSERT_EQ(0, db.PrepareStatement(CVString(u"INSERT INTO t ( key, value ) VALUES( ?, ? )"), &st));
    st.BindText(1, key);
    st.BindBlob(2, bytes, n);
    ASSERT_EQ(1, st.ExecUpdate());
  }
  CVDatabase db;
};

// With no row, ExecQuery returns 101 instead of 0 and the result set stays detached, with no count
// and no row.
TEST_F(DatabaseTest, QueryWithoutRowsLeavesResultSetDetached) {
  CVStatement st;
  ASSERT_EQ(0, db.PrepareStatement(CVString(u"SELECT key FROM t"), &st));
  CVResultSet rs;
  EXPECT_EQ(101, st.ExecQuery(&rs));
  EXPECT_FALSE(rs.IsAttached());
  EXPECT_EQ(0, rs.GetCount());
  EXPECT_EQ(0, rs.Next());
}

// GetCount reports all three rows and Next still starts at the first, so counting does not use up
// the walk.
TEST_F(DatabaseTest, CountingRowsRewindsForTheWalk) {
  const char16_t* keys[] = {u"a", u"\u5317\u4eac", u"c"};
  for (auto k : keys) Insert(CVString(k), "x", 1);
  CVStatement st;
  ASSERT_EQ(0, db.PrepareStatement(CVString(u"SELECT key FROM t order by id"), &st));
  CVResultSet rs;
  EXPECT_EQ(0, st.ExecQuery(&rs));
  ASSERT_TRUE(rs.IsAttached());
  EXPECT_EQ(3, rs.GetCount());
  for (auto k : keys) {
    ASSERT_EQ(1, rs.Next());
    CVString got;
    rs.GetString(0, got);
    EXPECT_TRUE(got == CVString(k));
  }
  EXPECT_EQ(0, rs.Next());
}

// A buffer smaller than the blob is left untouched while the length is set to the real size of 10;
// a second call with room for 10 copies the bytes.
TEST_F(DatabaseTest, BlobIsCopiedOnlyIntoABufferThatFits) {
  const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Insert(CVString(u"k"), ten, 10);
  CVStatement st;
  ASSERT_EQ(0, db.PrepareStatement(CVString(u"SELECT value FROM t"), &st));
  CVResultSet rs;
  st.ExecQuery(&rs);
  ASSERT_EQ(1, rs.Next());
  unsigned char small[4] = {0, 0, 0, 0};
  int n = 4;
  rs.GetBlob(0, small, n);
  EXPECT_EQ(10, n);
  EXPECT_EQ(0, small[0]);
  unsigned char big[10] = {0};
  n = 10;
  rs.GetBlob(0, big, n);
  EXPECT_EQ(10, n);
  EXPECT_EQ(0, memcmp(big, ten, 10));
}

// An empty CVString and a null blob pointer bind SQL NULL even with a length of 5, and GetString
// empties its output when reading NULL.
TEST_F(DatabaseTest, NullTextAndNullBlobBindAsNull) {
  CVStatement st;
  ASSERT_EQ(0, db.PrepareStatement(CVString(u"INSERT INTO t ( key, value ) VALUES( ?, ? )"), &st));
  st.BindText(1, CVString());
  st.BindBlob(2, nullptr, 5);
  ASSERT_EQ(1, st.ExecUpdate());
  CVStatement q;
  ASSERT_EQ(0, db.PrepareStatement(CVString(u"SELECT key, value FROM t WHERE key IS NULL AND value IS NULL"), &q));
  CVResultSet rs;
  q.ExecQuery(&rs);
  ASSERT_EQ(1, rs.Next());
  CVString s(u"old");
  rs.GetString(0, s);
  EXPECT_TRUE(s.IsEmpty());
}

// A second Open on an open database returns 0 and keeps the first connection; empty SQL prepares
// nothing, so Finalize reports VDB_ERR_NO_STATEMENT, and a second Close reports VDB_ERR_NOT_OPEN.
TEST_F(DatabaseTest, ConnectionAndStatementCodes) {
  EXPECT_EQ(0, db.Open(CVString(u"/nonexistent/other.db")));  // keeps the first connection
  EXPECT_TRUE(db.IsTableExist(CVString(u"t")));
  EXPECT_FALSE(db.IsTableExist(CVString(u"t' or '1'='1")));
  CVStatement st;
  EXPECT_EQ(0, db.PrepareStatement(CVString(), &st));
  EXPECT_FALSE(st.IsPrepared());
  EXPECT_EQ(VDB_ERR_NO_STATEMENT, st.Finalize());
  EXPECT_NE(0, db.PrepareStatement(CVString(u"SELEKT nonsense"), &st));
  EXPECT_EQ(0, db.Close());
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db.Close());
}

// Opening a file that is not a database succeeds; the failure shows on first use, and the file's
// bytes stay unchanged.
TEST(DatabaseFile, NotADatabaseFailsOnFirstUse) {
  storage_test::TempDir dir;
  const std::vector<uint8_t> junk(4096, 0x5A);
  storage_test::WriteAll(dir.file("junk.sdb"), junk);
  CVDatabase db;
  ASSERT_EQ(0, db.Open(storage_test::TempDir::Wide(dir.file("junk.sdb"))));
  EXPECT_FALSE(db.IsTableExist(CVString(u"t")));
  CVStatement st;
  EXPECT_NE(0, db.PrepareStatement(CVString(u"CREATE TABLE t ( a )"), &st));
  db.Close();
  EXPECT_EQ(junk, storage_test::ReadAll(dir.file("junk.sdb")));
}

}  // namespace
