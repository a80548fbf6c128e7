// The readers of framework migrations by path ending. The PHP reader (Laravel, Doctrine) plugs
// in here, and the Alembic operation reader into `alembic_ops`; until they are built, such files
// give no migration.
#include "facts/collectors/data_schema/migrations.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

namespace {

std::optional<Migration> alembic(std::string_view text) { return read_alembic(text, alembic_ops()); }

struct Row {
  std::string_view ending;
  FrameworkReader reader;
};

const Row kReaders[] = {
    {".php", nullptr},
    {".py", alembic},
};

}  // namespace

FrameworkReader framework_reader(std::string_view ending) {
  for (const Row& r : kReaders)
    if (r.ending == ending) return r.reader;
  return nullptr;
}

}  // namespace vintrel_facts::collectors::data_schema::migrations
