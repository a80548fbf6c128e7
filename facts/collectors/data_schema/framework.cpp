// The readers of framework migrations by path ending. The PHP (Laravel, Doctrine) and Alembic
// readers plug in here; until they are built, such files give no migration.
#include "facts/collectors/data_schema/migrations.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

namespace {

struct Row {
  std::string_view ending;
  FrameworkReader reader;
};

const Row kReaders[] = {
    {".php", nullptr},
    {".py", nullptr},
};

}  // namespace

FrameworkReader framework_reader(std::string_view ending) {
  for (const Row& r : kReaders)
    if (r.ending == ending) return r.reader;
  return nullptr;
}

}  // namespace vintrel_facts::collectors::data_schema::migrations
