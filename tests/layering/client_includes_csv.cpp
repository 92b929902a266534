// Must not compile: the client layer reaches base alone.
#include "csv/csv_stream.h"
