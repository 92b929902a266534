#include "db/typed_names.h"

#include <string.h>

#include "base/encoding.h"
#include "base/messages.h"
#include "db/column_resolution.h"

namespace rowfeed {

Ending ConvertTypedNames(RunStorage& s, const char* tableName, const char* columnSpec,
                         const char** table, const char** columnSpecOut) {
  *table = tableName;
  *columnSpecOut = columnSpec;
  const Encoding file = FileEncoding();
  if (file == ConsoleEncoding()) return Ending::Continue;

  Converter c;
  if (OpenConverter(c, ConsoleEncoding(), file) != 0) {
    SAY(NameNotConvertible, EncodingName(file), tableName);
    return Ending::Stop;
  }
  int length = 0;
  int bad = 0;
  Conversion r = Convert(c, tableName, static_cast<int>(strlen(tableName)), s.TableNameBuffer,
                         TableNameBufferSize, &length, &bad);
  if (r == Conversion::TooLong) {
    CloseConverter(c);
    SAY(QueryTooLong);
    return Ending::Stop;
  }
  if (r == Conversion::Invalid) {
    CloseConverter(c);
    SAY(NameNotConvertible, EncodingName(file), tableName);
    return Ending::Stop;
  }
  r = Convert(c, columnSpec, static_cast<int>(strlen(columnSpec)), s.ColumnSpecBuffer,
              ColumnSpecBufferSize, &length, &bad);
  CloseConverter(c);
  if (r == Conversion::TooLong) {
    // Only a specification with more than 70 names or a name over 49 bytes gets here: refuse
    // it as the column resolution does.
    const char* badName = nullptr;
    int count = 0;
    if (SplitColumnSpec(columnSpec, s.ColumnNameList, &count, &badName) ==
        SplitResult::NameTooLong) {
      const char* end = strchr(badName, ',');
      SAY(ColumnNameTooLong,
          end ? static_cast<int>(end - badName) : static_cast<int>(strlen(badName)), badName);
    } else {
      SAY(TooManyColumnNames);
    }
    return Ending::Stop;
  }
  if (r == Conversion::Invalid) {
    SAY(NameNotConvertible, EncodingName(file), columnSpec);
    return Ending::Stop;
  }
  *table = s.TableNameBuffer;
  *columnSpecOut = s.ColumnSpecBuffer;
  return Ending::Continue;
}

}  // namespace rowfeed
