// The readers of framework migrations by path ending.
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/php.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

namespace {

// Supplies the operations from alembic_ops, so that the reader fits the two-parameter signature
// that the table below stores.
std::optional<Migration> alembic(std::string_view text, lex::Syntax sql) {
  return read_alembic(text, alembic_ops(), sql);
}

std::optional<Migration> php_migration(std::string_view text, lex::Syntax sql) {
  return php::parse_migration(text, sql);
}

struct Row {
  std::string_view ending;
  FrameworkReader reader;
};

const Row kReaders[] = {
    {".php", php_migration},
    {".py", alembic},
};

}  // namespace

// The ending must match a row exactly, dot and letter case included. Other endings give a null
// pointer, so the result has to be tested before it is called.
FrameworkReader framework_reader(std::string_view ending) {
  for (const Row& r : kReaders)
    if (r.ending == ending) return r.reader;
  return nullptr;
}

}  // namespace vintrel_facts::collectors::data_schema::migrations
