// SAY's arguments are checked against the text: built once as written (must compile) and once
// with SAY_MISMATCH (must be refused).
#include "base/messages.h"

void Report(long long line, int column) {
#ifdef SAY_MISMATCH
  SAY(CsvNulByte, column, line);
#else
  SAY(CsvNulByte, line, column);
#endif
}
