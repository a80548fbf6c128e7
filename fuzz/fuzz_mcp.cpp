// The MCP servers' input: with an even first byte the rest is a session's input lines, served by
// the JSON-RPC layer over a table of tools that decode their argument records and echo them;
// with an odd one the second byte picks an argument record and the rest is its JSON arguments,
// decoded, written and decoded again.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "agent/mcp/compose.hpp"
#include "agent/mcp/discovery.hpp"
#include "agent/mcp/service.hpp"
#include "agent/mcp/setup.hpp"
#include "agent/mcp/store/args.hpp"
#include "agent/mcp/tool.hpp"
#include "agent/mcp/verify.hpp"

namespace mcp = vintrel_agent::mcp;
namespace records = vintrel_core::records;
using vintrel_core::json::Value;

namespace {

template <class A>
void decode_twice(Value v) {
  auto first = records::read<A>(std::move(v), mcp::args_mode());
  if (!first) return;
  Value written = records::write(first.value());
  auto second = records::read<A>(written, mcp::args_mode());
  if (!second) {
    std::fprintf(stderr, "written arguments do not read back: %s\n", second.error().message.c_str());
    std::abort();
  }
}

using Decoder = void (*)(Value);
constexpr Decoder kDecoders[] = {
    decode_twice<mcp::store::ContractArgs>,
    decode_twice<mcp::store::FactsArgs>,
    decode_twice<mcp::store::ViewGetArgs>,
    decode_twice<mcp::store::DiffArgs>,
    decode_twice<mcp::store::FileArgs>,
    decode_twice<mcp::store::ReviewGetArgs>,
    decode_twice<mcp::store::PutSectionArgs>,
    decode_twice<mcp::store::AnswerArgs>,
    decode_twice<mcp::store::ProgressArgs>,
    decode_twice<mcp::store::FinishArgs>,
    decode_twice<mcp::store::ScenarioArgs>,
    decode_twice<mcp::store::RetainArgs>,
    decode_twice<mcp::store::DropArgs>,
    decode_twice<mcp::store::DraftReplyArgs>,
    decode_twice<mcp::store::DraftCommentArgs>,
    decode_twice<mcp::store::EditDraftArgs>,
    decode_twice<mcp::store::RemoveDraftArgs>,
    decode_twice<mcp::compose::ConversationsArgs>,
    decode_twice<mcp::compose::ProposeArgs>,
    decode_twice<mcp::discovery::PutDiscoveryArgs>,
    decode_twice<mcp::discovery::DiscoveryFinishArgs>,
    decode_twice<mcp::discovery::PutTourArgs>,
    decode_twice<mcp::discovery::TourFileArgs>,
    decode_twice<mcp::setup::AskArgs>,
    decode_twice<mcp::setup::ProposeArgs>,
    decode_twice<mcp::verify::FindingArgs>,
    decode_twice<mcp::verify::MrCheckArgs>,
};

// A tool that decodes its arguments as A and answers them written back.
template <class A>
void add_echo(mcp::ToolTable& table, const char* name) {
  mcp::ToolDef def;
  def.name = name;
  def.description = "echo";
  def.input_schema = mcp::input_schema_of<A>();
  table.add(std::move(def), [](Value arguments) -> std::variant<mcp::RpcError, mcp::Work> {
    auto decoded = records::read<A>(std::move(arguments), mcp::args_mode());
    if (!decoded) return mcp::bad_arguments(decoded.error().message);
    Value out = records::write(decoded.value());
    return mcp::Work([out = std::move(out)] { return mcp::ToolOutcome::result(out); });
  });
}

const mcp::ToolTable& tools() {
  static const mcp::ToolTable table = [] {
    mcp::ToolTable t;
    add_echo<mcp::store::DiffArgs>(t, "diff");
    add_echo<mcp::store::FileArgs>(t, "file");
    add_echo<mcp::store::AnswerArgs>(t, "answer");
    add_echo<mcp::store::ScenarioArgs>(t, "scenario");
    add_echo<mcp::discovery::PutDiscoveryArgs>(t, "put_discovery");
    t.add(mcp::ToolDef{"refuse", "refuses", mcp::no_arguments_schema(), nullptr, {}},
          [](Value) -> std::variant<mcp::RpcError, mcp::Work> {
            return mcp::Work([] { return mcp::ToolOutcome::refusal("refused"); });
          });
    return t;
  }();
  return table;
}

void serve_lines(std::string_view lines) {
  const int in = ::memfd_create("fuzz-mcp-in", MFD_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = ::write(in, lines.data() + done, lines.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(in, 0, SEEK_SET);
  mcp::ServeOptions options;
  options.max_line = 4096;
  options.workers = 2;
  options.queue = 4;
  (void)mcp::serve(mcp::ServerInfo{"fuzz"}, tools(), in, out, options);
  ::close(in);
  ::close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] % 2 == 0) {
    serve_lines(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  auto v = vintrel_core::json::parse(rest);
  if (!v) return 0;
  kDecoders[data[1] % std::size(kDecoders)](std::move(v).value());
  return 0;
}
