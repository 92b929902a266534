/*
 * Opens libpq at run time and fills a table of its function pointers, reached through pq once
 * LoadLibpq has returned true.
 */
#include "db/client/postgres_libpq.h"

#include <dlfcn.h>

#include <string>

namespace rowfeed::client::pg {

const Libpq* pq = nullptr;

namespace {
std::string libpqError;
}  // namespace

bool LoadLibpq() {
  static Libpq lib;
  if (pq != nullptr) return true;
  // The first failure is kept: later calls neither try again nor change the text.
  if (!libpqError.empty()) return false;
  void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    libpqError = std::string("the PostgreSQL client library libpq.so.5 cannot be loaded: ") +
                 (why ? why : "unknown reason");
    return false;
  }
#define ROWFEED_LIBPQ_LOAD(name) \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (lib.name == nullptr) { \
    libpqError = "the PostgreSQL client library libpq.so.5 lacks " #name; \
    return false; \
  }
  // pq is set only after this, so it never points to a half-filled table.
  ROWFEED_LIBPQ_FUNCTIONS(ROWFEED_LIBPQ_LOAD)
#undef ROWFEED_LIBPQ_LOAD
  pq = &lib;
  return true;
}

const char* LibpqError() { return libpqError.c_str(); }

}  // namespace rowfeed::client::pg
