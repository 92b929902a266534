# The benchmarks' table, the one gen_csv writes lines for; sourced by the bench scripts.
# SQLite with the types rowfeed's users declare; PostgreSQL with the same columns.
# shellcheck shell=bash disable=SC2034
bench_sqlite_columns="EMPNO NUMBER(10) PRIMARY KEY, ENAME VARCHAR2(40), DEPTCD CHAR(3),
  CODE VARCHAR2(6), SAL NUMBER(9,2), COMM NUMBER(7,2), MGR NUMBER(10), HIREDATE DATE"
bench_pg_columns="empno numeric(10) PRIMARY KEY, ename varchar(40), deptcd char(3),
  code varchar(6), sal numeric(9,2), comm numeric(7,2), mgr numeric(10), hiredate date"
# bench_sqlite_schema TABLE / bench_pg_schema TABLE: the CREATE TABLE statement.
bench_sqlite_schema() { echo "CREATE TABLE $1($bench_sqlite_columns);"; }
bench_pg_schema() { echo "CREATE TABLE $1($bench_pg_columns);"; }
