#include "db/client/postgres_dictionary.h"

#include <string>

namespace rowfeed::client::pg {

// A name as the server's upper() and lower() read it: those of the database's own collation,
// the ones the dictionary query's upper('...') uses (a catalog name is of collation "C").
#define ROWFEED_NAME_TEXT(n) "(" n "::text COLLATE pg_catalog.\"default\")"

// A name that is all lower case, what an unquoted name folds to, is shown upper-cased; any
// other name is shown as it is, so "Emp" and emp never meet under one shown name. A plain
// name typed by the user reaches the first kind through upper('...'), a quoted one is
// compared with the real names.
#define ROWFEED_DICTIONARY_NAME(n) \
  "CASE WHEN pg_catalog.lower(" ROWFEED_NAME_TEXT(n) ") = " ROWFEED_NAME_TEXT(n) " "          \
  "THEN pg_catalog.upper(" ROWFEED_NAME_TEXT(n) ") ELSE " n "::pg_catalog.text END"

#define ROWFEED_IS_TYPE(name) "b.oid = 'pg_catalog." name "'::pg_catalog.regtype"

// A role whose objects may run with the user's rights: the user, a role the user is a member
// of, or a superuser (who can act as the user anyway). PUBLIC (0) is nobody's.
#define ROWFEED_TRUSTED(r) \
  "CASE WHEN " r \
  " = 0 THEN false " \
  "ELSE (pg_catalog.pg_has_role(" r \
  ", 'MEMBER') OR (SELECT r2.rolsuper " \
  "FROM pg_catalog.pg_roles r2 WHERE r2.oid = " r ")) IS TRUE END"

// Whether a role outside those may create in a schema or database (its owner, an ACL's CREATE).
#define ROWFEED_OTHERS_CREATE(owner, acl) \
  "(NOT (" ROWFEED_TRUSTED(owner) ") OR EXISTS (SELECT 1 FROM "                        \
  "pg_catalog.aclexplode(" acl ") g WHERE g.privilege_type = 'CREATE' "                 \
  "AND NOT (" ROWFEED_TRUSTED("g.grantee") ")))"

// The ORDER BY keeps the program's unordered query receiving each table's columns in their
// own order. A domain is shown as the type it stands on (b, through any domains over
// domains), since its values are written as that type's; every string type is a character
// type. user_tab_columns lists a relation when it is the first of its name in the load's
// schemas (s.path), the one an unquoted name in an INSERT reaches; all_tab_columns lists every
// relation with its schema as owner (for a name typed with its schema). Columns the server
// fills itself (stored generated, identity ALWAYS) take no value and are left out.
// user_tab_columns also tells, after its six columns, where a plain name leads: the schema
// (real_owner), the table's owner (table_owner), owned (1: a trusted role's table), pinned (1:
// no role but trusted ones can put a relation of that name earlier in the path, nor create a
// schema that the path may name) and plain_owner (1: the schema's name needs no quotes).
constexpr const char kHead[] =
    "WITH rowfeed_columns AS NOT MATERIALIZED ("
    "SELECT " ROWFEED_DICTIONARY_NAME("c.nspname") " AS owner, "
    ROWFEED_DICTIONARY_NAME("c.relname") " AS table_name, "
    ROWFEED_DICTIONARY_NAME("a.attname") " AS column_name, "
    "c.nspname::pg_catalog.text AS real_owner, c.relname::pg_catalog.text AS real_table_name, "
    "a.attname::pg_catalog.text AS real_column_name, "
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
    "a.attnum AS column_id, c.visible, "
    "(SELECT r.rolname::pg_catalog.text FROM pg_catalog.pg_roles r WHERE r.oid = c.relowner) "
    "AS table_owner, "
    "CASE WHEN " ROWFEED_TRUSTED("c.relowner") " THEN 1 ELSE 0 END AS owned, "
    "CASE WHEN NOT EXISTS (SELECT 1 FROM pg_catalog.pg_namespace n3 "
    "WHERE pg_catalog.array_position(c.path, n3.nspname) < "
    "pg_catalog.array_position(c.path, c.nspname) "
    "AND " ROWFEED_OTHERS_CREATE("n3.nspowner", "n3.nspacl") ") "
    "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_database d "
    "WHERE d.datname = pg_catalog.current_database() "
    "AND " ROWFEED_OTHERS_CREATE("d.datdba", "d.datacl") ") THEN 1 ELSE 0 END AS pinned, "
    "CASE WHEN pg_catalog.quote_ident(c.nspname) = c.nspname THEN 1 ELSE 0 END "
    "AS plain_owner "
    "FROM (SELECT c.oid, c.relname, c.relowner, n.nspname, s.path, "
    "pg_catalog.array_position(s.path, n.nspname) = ("
    "SELECT pg_catalog.min(pg_catalog.array_position(s.path, n2.nspname)) "
    "FROM pg_catalog.pg_class c2 "
    "JOIN pg_catalog.pg_namespace n2 ON n2.oid = c2.relnamespace "
    "WHERE c2.relname = c.relname) IS TRUE AS visible "
    "FROM (SELECT '";
// ... the schemas, as the text of a name[] with its apostrophes doubled ...
constexpr const char kTail[] =
    "'::pg_catalog.name[] AS path) s "
    "CROSS JOIN pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')) c "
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
    "WHERE a.attnum > 0 AND NOT a.attisdropped AND a.attgenerated = '' "
    "AND a.attidentity <> 'a' "
    "ORDER BY c.nspname, c.relname, a.attnum), "
    "user_tab_columns AS (SELECT table_name, column_name, data_type, column_id, "
    "real_table_name, real_column_name, real_owner, table_owner, owned, pinned, plain_owner "
    "FROM rowfeed_columns WHERE visible), "
    "all_tab_columns AS (SELECT owner, table_name, column_name, data_type, column_id, "
    "real_owner, real_table_name, real_column_name FROM rowfeed_columns) ";

#undef ROWFEED_OTHERS_CREATE
#undef ROWFEED_TRUSTED
#undef ROWFEED_IS_TYPE
#undef ROWFEED_DICTIONARY_NAME
#undef ROWFEED_NAME_TEXT

void DictionaryQuery(const char* schemas, const char* sql, std::string* out) {
  out->assign(kHead);
  for (const char* p = schemas; *p != '\0'; ++p) {
    if (*p == '\'') *out += '\'';
    *out += *p;
  }
  *out += kTail;
  *out += sql;
}

}  // namespace rowfeed::client::pg
