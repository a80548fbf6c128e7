// The readers of data-model sources: the first byte picks SQL, GraphQL, Prisma or protobuf,
// the rest is the source text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "facts/collectors/data_schema/graphql.hpp"
#include "facts/collectors/data_schema/prisma.hpp"
#include "facts/collectors/data_schema/protobuf.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace ds = vintrel_facts::collectors::data_schema;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: (void)ds::sql::parse_script(text); break;
    case 1: (void)ds::graphql::read_graphql(text); break;
    case 2: (void)ds::prisma::parse(text); break;
    default: (void)ds::protobuf::parse(text); break;
  }
  return 0;
}
