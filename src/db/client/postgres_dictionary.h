// The dictionary the program reads, built over PostgreSQL's catalogue for one query at a time.
#pragma once

#include <string>

namespace rowfeed::client::pg {

// The program's query `sql`, which reads user_tab_columns, with that relation defined in front
// of it (WITH): nothing is left in the session. `schemas` is the text of the name[] of the
// schemas an unquoted table name is looked up in, in order. user_tab_columns has, after the
// six columns every engine's has, REAL_OWNER, TABLE_OWNER, OWNED, PINNED and PLAIN_OWNER
// (db/table_origin.h reads them). The text names nothing outside
// pg_catalog but by qualification and the operators of the types it compares: it is to run
// under search_path pg_catalog, pg_temp.
void DictionaryQuery(const char* schemas, const char* sql, std::string* out);

}  // namespace rowfeed::client::pg
