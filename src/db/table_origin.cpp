#include "db/table_origin.h"

#include <stdio.h>
#include <string.h>

#include "base/encoding.h"
#include "base/messages.h"
#include "base/text.h"

namespace rowfeed {

namespace {

// The fields after user_tab_columns's six, in the order of its definition.
enum OriginField { OriginSchema = 6, OriginOwner, OriginOwned, OriginPinned, OriginSchemaPlain };
constexpr int OriginFieldCount = OriginSchemaPlain + 1;

bool FieldIsOne(const client::ODynaset& dynaset, int field, client::OValue& value) {
  dynaset.GetFieldValue(field, &value);
  return strcmp(value, "1") == 0;
}

void CopyField(const client::ODynaset& dynaset, int field, client::OValue& value, char* out,
               size_t size) {
  dynaset.GetFieldValue(field, &value);
  snprintf(out, size, "%s", static_cast<const char*>(value));
}

}  // namespace

int ReadTableOrigin(char* query, const char* table, client::ODatabase& database,
                    client::ODynaset& dynaset, client::OValue& value, TableOrigin& origin) {
  origin = TableOrigin{};
  // A real name fits a dictionary field, so the query fits the buffer.
  TextWriter w{query, MaxQueryBytes, 0, true};
  w.Put("select * from user_tab_columns where real_table_name = '");
  w.PutDoubled(table);
  w.Put("'");
  w.Terminate();
  if (dynaset.Open(database, query, 0, nullptr) != 0) return -1;
  // Any table's rows tell the same; an engine with fewer fields tells nothing.
  if (dynaset.GetFieldCount() >= OriginFieldCount) {
    origin.told = true;
    if (!dynaset.IsEOF()) {
      CopyField(dynaset, OriginSchema, value, origin.schema, sizeof origin.schema);
      CopyField(dynaset, OriginOwner, value, origin.owner, sizeof origin.owner);
      origin.owned = FieldIsOne(dynaset, OriginOwned, value);
      origin.pinned = FieldIsOne(dynaset, OriginPinned, value);
      origin.schemaPlain = FieldIsOne(dynaset, OriginSchemaPlain, value);
    }
  }
  dynaset.Close();
  return 0;
}

void QuoteRealTable(const char* owner, const char* table, char* out, int size) {
  TextWriter w{out, size - 1, 0, true};
  if (owner[0] != '\0') {
    w.PutQuotedName(owner);
    w.Put(".");
  }
  w.PutQuotedName(table);
  w.Terminate();
}

void SayOtherRolesTable(const char* tableName, const TableOrigin& origin, const char* table) {
  // TextForConsole's buffer holds one text at a time.
  char typed[3 * TableNameBufferSize + 1];
  char found[3 * (4 * DictionaryTextSize + 8) + 1];
  char quoted[4 * DictionaryTextSize + 8];
  snprintf(typed, sizeof typed, "%s", TextForConsole(tableName));
  QuoteRealTable(origin.schema, table, quoted, sizeof quoted);
  snprintf(found, sizeof found, "%s", TextForConsole(quoted));
  SAY(TableOfAnotherRole, typed, found, TextForConsole(origin.owner));
}

}  // namespace rowfeed
