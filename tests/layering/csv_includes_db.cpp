// Must not compile: csv sits below db, so db's headers are out of its reach.
#include "db/session.h"
