// Where a plain table name leads, on an engine whose dictionary tells it: the schema, the
// table's owner, whether that owner is trusted and whether the name is pinned.
#pragma once

#include "base/limits.h"
#include "db/client/client.h"

namespace rowfeed {

// The answer of user_tab_columns's columns after its first six (on PostgreSQL).
struct TableOrigin {
  bool told;  // false: the engine tells nothing (SQLite has no schemas of other users)
  // The table is the user's, a role's the user is a member of, or a superuser's: its
  // triggers, defaults and rules are no other role's code.
  bool owned;
  // No role but such trusted ones can put a relation of the name earlier in the path (nor
  // create a schema there): the plain name keeps leading to this table.
  bool pinned;
  bool schemaPlain;                 // the server writes the schema's name without quotes
  char schema[DictionaryTextSize];  // "" when told and the name leads to no table
  char owner[DictionaryTextSize];
};

// Asks where the plain name of the real table `table` leads now, building the query in
// `query` (QueryBufferSize bytes). 0, or -1 when the query failed (nothing printed; `query`
// holds it for the echo). A text too long for its field is cut.
int ReadTableOrigin(char* query, const char* table, client::ODatabase& database,
                    client::ODynaset& dynaset, client::OValue& value, TableOrigin& origin);

// A real table name in double quotes (each '"' doubled), with its schema when it has one;
// cut to `size`.
void QuoteRealTable(const char* owner, const char* table, char* out, int size);

// Refuses the table typed `tableName` leads to, the real `table` of another role.
void SayOtherRolesTable(const char* tableName, const TableOrigin& origin, const char* table);

}  // namespace rowfeed
