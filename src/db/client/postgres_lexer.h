// How the server splits a text into statements, for refusing a second one before it is sent.
#pragma once

namespace rowfeed::client::pg {

// The error text of a statement refused for holding a second one.
inline constexpr const char* MultipleCommands =
    "the text holds multiple commands: only one statement may be executed at a time";

// Whether the server reads the text as at most one statement: a ';' outside literals, quoted
// names and comments may be followed only by blanks, comments and more ';'. Read as the server
// reads it with standard_conforming_strings on (a backslash escapes only in E'...').
bool HoldsOneStatement(const char* sql);

}  // namespace rowfeed::client::pg
