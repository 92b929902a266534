#include "db/client/postgres_dictionary.h"

namespace rowfeed::client::pg {

// A name as the server's upper() and lower() read it: those of the database's own collation,
// the ones the dictionary query's upper('...') uses (a catalog name is of collation "C").
#define ROWFEED_NAME_TEXT(n) "(" n "::text COLLATE pg_catalog.\"default\")"

// An unquoted name folds to lower case and is shown upper-cased; any other name has its case
// swapped, so that upper('...') of a typed name reaches exactly the tables an unquoted name
// reaches. The swapped form keeps a lower-case letter, which no upper('...') gives; so does a
// name whose only capitals lie outside ASCII, which an unquoted name reaches but which the
// query could not tell from the same name in small letters.
#define ROWFEED_DICTIONARY_NAME(n)                                                           \
  "CASE WHEN pg_catalog.lower(" ROWFEED_NAME_TEXT(n) ") = " ROWFEED_NAME_TEXT(n) " "          \
  "THEN pg_catalog.upper(" ROWFEED_NAME_TEXT(n) ") "                                          \
  "ELSE (SELECT pg_catalog.string_agg(CASE WHEN s.ch = pg_catalog.upper(s.ch) "               \
  "THEN pg_catalog.lower(s.ch) ELSE pg_catalog.upper(s.ch) END, '' ORDER BY s.i) "            \
  "FROM pg_catalog.regexp_split_to_table(" ROWFEED_NAME_TEXT(n) ", '') "                      \
  "WITH ORDINALITY AS s(ch, i)) END"

#define ROWFEED_IS_TYPE(name) "b.oid = 'pg_catalog." name "'::pg_catalog.regtype"

// Session-local (pg_temp), so the user's schema is never touched. The ORDER BY keeps the
// program's unordered query receiving each table's columns in their own order. A domain is
// shown as the type it stands on (b, through any domains over domains), since its values are
// written as that type's; every string type is a character type.
extern const char kCreateDictionaryView[];
const char kCreateDictionaryView[] =
    "CREATE TEMP VIEW user_tab_columns AS "
    "SELECT " ROWFEED_DICTIONARY_NAME("c.relname") " AS table_name, "
    ROWFEED_DICTIONARY_NAME("a.attname") " AS column_name, "
    "CASE "
    "WHEN " ROWFEED_IS_TYPE("varchar") " THEN 'VARCHAR2' "
    "WHEN " ROWFEED_IS_TYPE("bpchar") " THEN 'CHAR' "
    "WHEN " ROWFEED_IS_TYPE("text") " THEN 'CLOB' "
    "WHEN b.typcategory = 'S' THEN 'VARCHAR2' "
    "WHEN " ROWFEED_IS_TYPE("numeric") " OR " ROWFEED_IS_TYPE("int2") " OR "
    ROWFEED_IS_TYPE("int4") " OR " ROWFEED_IS_TYPE("int8") " THEN 'NUMBER' "
    "WHEN " ROWFEED_IS_TYPE("float4") " OR " ROWFEED_IS_TYPE("float8") " THEN 'FLOAT' "
    "WHEN " ROWFEED_IS_TYPE("date") " THEN 'DATE' "
    "WHEN " ROWFEED_IS_TYPE("timestamp") " THEN "
    "'TIMESTAMP(' || CASE WHEN b.typmod < 0 THEN 6 ELSE b.typmod END || ')' "
    "ELSE pg_catalog.upper(pg_catalog.format_type(b.oid, NULL)) "
    "END AS data_type, "
    "a.attnum AS column_id "
    "FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "CROSS JOIN LATERAL ("
    "WITH RECURSIVE chain(oid, typmod, depth) AS ("
    "SELECT a.atttypid, a.atttypmod, 0 "
    "UNION ALL "
    "SELECT t.typbasetype, CASE WHEN chain.typmod >= 0 THEN chain.typmod ELSE t.typtypmod END, "
    "chain.depth + 1 "
    "FROM chain JOIN pg_catalog.pg_type t ON t.oid = chain.oid "
    "WHERE t.typtype = 'd') "
    "SELECT chain.oid, chain.typmod, t.typcategory FROM chain "
    "JOIN pg_catalog.pg_type t ON t.oid = chain.oid "
    "ORDER BY chain.depth DESC LIMIT 1) b "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) "
    "AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY c.relname, a.attnum";

#undef ROWFEED_IS_TYPE
#undef ROWFEED_DICTIONARY_NAME
#undef ROWFEED_NAME_TEXT

}  // namespace rowfeed::client::pg
