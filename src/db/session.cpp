/*
 * Closes the run's objects in a fixed order. In both sequences || stops at the first close that
 * returns nonzero, so the error line is printed once and the library shutdown follows only full
 * success.
 */
#include "db/session.h"

#include "base/messages.h"

namespace rowfeed {

void PrintErrorLine(const client::ODatabase& database) { SAY(ErrorLine, database.GetErrorText()); }

int CloseConnection(client::OSession& session, client::ODatabase& database) {
  if (session.Close() != 0 || database.Close() != 0) {
    PrintErrorLine(database);
    return -1;
  }
  client::OShutdown();
  return 0;
}

int CloseAll(client::OSession& session, client::ODynaset& dynaset, client::ODatabase& database) {
  if (session.Close() != 0 || dynaset.Close() != 0 || database.Close() != 0) {
    PrintErrorLine(database);
    return -1;
  }
  client::OShutdown();
  return 0;
}

}  // namespace rowfeed
