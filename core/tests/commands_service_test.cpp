/*
 * Checks how command output is mapped to the name of a service that could not be reached. A sign
 * of a failed connection has to be present first; the service then comes from a telling phrase or
 * from a port number. Output without such a sign gives nullopt, even when it mentions a known
 * port.
 */
#include "core/commands/service.hpp"

#include <gtest/gtest.h>

using vintrel_core::commands::service::needs_service;

// `une base` is the answer when a connection failed but nothing identifies the service, as with
// port 8080. An unusable port does not end the search: in `port 99999) then port 6379` the second
// one still gives Redis.
TEST(NeedsService, NamesTheService) {
  struct Case {
    std::string output;
    std::optional<std::string> service;
  };
  const Case cases[] = {
      {"Error: connect ECONNREFUSED 127.0.0.1:5432", "PostgreSQL"},
      {"psycopg2.OperationalError: Connection refused\n\tIs the server running on host "
       "\"db\" (10.0.0.2) and accepting TCP/IP connections on port 5432?",
       "PostgreSQL"},
      {"Error: connect ECONNREFUSED 127.0.0.1:8080", "une base"},
      {"PDOException: SQLSTATE[HY000] [2002] No such file", "MySQL"},
      {"Can't connect to MySQL server on 'db'", "MySQL"},
      {"could not connect to server: Connection refused", "PostgreSQL"},
      {"RedisException: read error", "Redis"},
      {"MongoServerSelectionError: getaddrinfo ENOTFOUND mongo", "MongoDB"},
      {"No alive nodes found in your cluster", "Elasticsearch"},
      {"dial tcp: lookup cache: Temporary failure in name resolution; port 11211", "Memcached"},
      {"connection refused (port 99999) then port 6379", "Redis"},
      {"Connection refused: amqp://rabbit:5672", "RabbitMQ"},
      {"ECONNREFUSED port 1521", "Oracle"},
      {"connection refused, connect to sql.local:1433", "SQL Server"},
      {"CONNECTION REFUSED PORT 27017", "MongoDB"},
      {"connection refused", "une base"},
      {"1 test failed: expected 3, got 4", std::nullopt},
      {"port 5432 is busy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(needs_service(c.output), c.service);
  }
}

TEST(NeedsService, LowerCasesUnicode) {
  // The sign is looked for in the lower-cased output, whatever the case of the letters.
  EXPECT_EQ(needs_service("ＸＸ Could Not Connect To Server"), "PostgreSQL");
  // The accented capital is two UTF-8 bytes, so lower-casing meets non-ASCII text here as well.
  EXPECT_EQ(needs_service("NO ALIVE NODES \xC3\x89"), "Elasticsearch");
}
