-- The example table for PostgreSQL (unquoted names: rowfeed finds it as EMP).
CREATE TABLE emp (
  empno    numeric(6) PRIMARY KEY,
  ename    varchar(40),
  deptcd   char(3),
  sal      numeric(9,2),
  hiredate date
);
