// The dictionary the program reads, built over PostgreSQL's catalogue.
#pragma once

namespace rowfeed::client::pg {

// Creates the session's view user_tab_columns.
extern const char kCreateDictionaryView[];

}  // namespace rowfeed::client::pg
