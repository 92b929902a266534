// The engine table: which engine a service name reaches, and the backend a connection gets.
#include <memory>

#include "db/client/backend.h"
#include "db/client/client.h"
#include "db/client/postgres_conninfo.h"

namespace rowfeed::client {

namespace {

BackendFactory backendFactory = nullptr;

}  // namespace

const Engine& EngineFor(const char* serviceName) {
  static const Engine postgres{"PostgreSQL", MakePostgresBackend, pg::CutServicePasswords};
  static const Engine sqlite{"SQLite", MakeSqliteBackend, nullptr};
  return pg::IsPostgresService(serviceName) ? postgres : sqlite;
}

void SetBackendFactory(BackendFactory factory) { backendFactory = factory; }

std::unique_ptr<Backend> MakeBackend(const char* serviceName) {
  if (backendFactory != nullptr) return backendFactory(serviceName);
  return EngineFor(serviceName).makeBackend();
}

}  // namespace rowfeed::client
