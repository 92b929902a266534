// The run's library objects as the program uses them: the error line and the two close
// sequences. The client layer prints nothing; this is where its failures reach the console.
#pragma once

#include "db/client/client.h"

namespace rowfeed {

// The error line: the connection's error text and a line feed.
void PrintErrorLine(const client::ODatabase& database);

// Session close, connection close, library shutdown. 0 when every step ran; -1 when a close
// failed (its error line is printed, the steps after it are not done).
int CloseConnection(client::OSession& session, client::ODatabase& database);
// The same with the result set closed between the session and the connection.
int CloseAll(client::OSession& session, client::ODynaset& dynaset, client::ODatabase& database);

}  // namespace rowfeed
