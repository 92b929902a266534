// Compiles: the control for the two refusals, with the same flags.
#include "base/limits.h"
#include "csv/csv_stream.h"
