-- The example table for the embedded SQLite database.
CREATE TABLE EMP (
  EMPNO    NUMBER(6) PRIMARY KEY,
  ENAME    VARCHAR2(40),
  DEPTCD   CHAR(3),
  SAL      NUMBER(9,2),
  HIREDATE DATE
);
