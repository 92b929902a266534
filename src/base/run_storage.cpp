#include "base/run_storage.h"

#include <string.h>

namespace rowfeed {

void ResetCounters(RunStorage& s) {
  s.progressStep = 0;
  s.blockCount = 0;
  s.allColumns = 0;
  s.nameCount = 0;
  s.rowCount = 0;
  s.stopLine = 0;
  s.stopRecord = 0;
  s.doubtLastRecord = 0;
  s.doubtLastLine = 0;
  s.doubtQuery[0] = '\0';
  s.progressOpen = 0;
}

void ZeroFillStorage(RunStorage& s) {
  memset(s.StatementBuffer, 0, sizeof s.StatementBuffer);
  memset(s.QueryBuffer, 0, sizeof s.QueryBuffer);
  memset(s.ColumnNameList, 0, sizeof s.ColumnNameList);
  memset(s.ColumnTypeTable, 0, sizeof s.ColumnTypeTable);
  s.TableNameBuffer[0] = '\0';
  s.ColumnSpecBuffer[0] = '\0';
  s.TableRealName[0] = '\0';
  s.SchemaRealName[0] = '\0';
  s.TableInsertName[0] = '\0';
  memset(s.columnRow, 0, sizeof s.columnRow);
}

}  // namespace rowfeed
