// The bound form of a statement in another encoding than UTF-8: the text converted whole, each
// quoted value once, and every token moved to where the converted text has it.
#include "db/client/binding.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "base/encoding.h"
#include "csv/record_reader.h"
#include "db/column_plan.h"
#include "load/insert_builder.h"

namespace rowfeed {
namespace {

// The whole of `text` in UTF-8, as iconv converts it.
std::string Utf8(Encoding from, const std::string& text) {
  Converter c;
  EXPECT_EQ(OpenConverter(c, from, Encoding::Utf8), 0);
  std::string out(text.size() * 3 + 1, '\0');
  int length = 0;
  int bad = 0;
  EXPECT_EQ(Convert(c, text.data(), static_cast<int>(text.size()), &out[0],
                    static_cast<int>(out.size()), &length, &bad),
            Conversion::Ok);
  CloseConverter(c);
  out.resize(static_cast<size_t>(length));
  return out;
}

TEST(Binding, TokensFollowTheConversionOfAHeadAndValuesThatGrow) {
  struct Case {
    Encoding encoding;
    const char* column;  // 社員 in the file's encoding
    const char* text;    // 社員's, then an apostrophe and a half-width ｱ
    const char* date;
  };
  const Case cases[] = {
      {Encoding::Cp932, "\x8e\xd0\x88\xf5", "\x8e\xd0'\xb1", "2024/01/05"},
      {Encoding::EucJp, "\xbc\xd2\xb0\xf7", "\xbc\xd2'\x8e\xb1", "2024/01/05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodingName(c.encoding));
    SetFileEncoding(c.encoding);
    auto s = std::make_unique<RecordReader>();
    auto statement = std::make_unique<char[]>(StatementBufferSize);
    auto columns = std::make_unique<ColumnPlan>();
    columns->allColumns = 0;
    columns->rowCount = 4;
    s->shape.csvColumnCount = 4;
    const char* const types[] = {"VARCHAR2", "NUMBER", "DATE", "VARCHAR2"};
    for (int r = 0; r < 4; ++r) {
      const std::string name = std::string(c.column) + std::to_string(r);
      strcpy(columns->ColumnTypeTable[r].name, name.c_str());
      strcpy(columns->ColumnTypeTable[r].dataType, types[r]);
      strcpy(columns->ColumnNameList[r], name.c_str());
    }
    InsertPlan plan{};
    PrepareInsert(s->shape.csvColumnCount, *columns, c.column, statement.get(), plan);
    const std::string line = std::string(c.text) + ",12," + c.date + "," + c.text + "\n";
    memcpy(s->LineBuffer, line.data(), line.size() + 1);
    SplitRecord(*s);
    int length = 0;
    client::Row row{};
    ASSERT_EQ(BuildInsert(*s, plan, &length, &row), 0);

    client::Codec codec;
    codec.Follow();
    auto b = std::make_unique<client::Binding>();
    ASSERT_TRUE(client::BindRow(statement.get(), length, row, codec, *b));
    const client::BoundStatement& bound = b->bound;
    const std::string sql(bound.sql, static_cast<size_t>(bound.length));
    EXPECT_EQ(sql, Utf8(c.encoding, statement.get()));
    ASSERT_EQ(bound.count, 4);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const client::RowValue& in = row.value[i];
      const client::RowValue& v = bound.value[i];
      EXPECT_EQ(v.kind, in.kind);
      const std::string token(statement.get() + in.offset, static_cast<size_t>(in.length));
      EXPECT_EQ(sql.substr(static_cast<size_t>(v.offset), static_cast<size_t>(v.length)),
                Utf8(c.encoding, token));
      EXPECT_EQ(std::string(v.text, static_cast<size_t>(v.textLength)),
                Utf8(c.encoding, std::string(in.text, static_cast<size_t>(in.textLength))));
    }
    // A value that is no text in the encoding: not bound, the text goes and tells why.
    row.value[0].text = "\x82";
    row.value[0].textLength = 1;
    EXPECT_FALSE(client::BindRow(statement.get(), length, row, codec, *b));
  }
  ResetFileEncoding();
}

}  // namespace
}  // namespace rowfeed
