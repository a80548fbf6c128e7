// The JSON-RPC layer: handshake, refusals of what is not offered, ids, bad lines, the line
// cap, calls in flight, failures of a call's work, and the end of the session.
#include "agent/mcp/service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "agent/mcp/tool.hpp"
#include "agent/tests/session.hpp"
#include "core/idle_release.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/version.hpp"

namespace vintrel_agent::mcp {
namespace {

using testing::initialize_line;
using testing::run_session;
using vintrel_test::keys_of;
using vintrel_test::parse_json;
namespace records = vintrel_core::records;

// Arguments of the `echo` tool. `text` must be given and `delay_ms` may be left out; the refusals
// listed in RequestsAreAnsweredOrRefusedWithTheirCodes quote these field names and the types
// `string` and `u32`, so a change here changes those expected messages.
struct EchoArgs {
  std::string text;
  std::optional<std::uint32_t> delay_ms;
  static const records::Codec& describe() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The initialisation of a local static is thread-safe, so sessions and workers
    // may call this together.
    static const auto r = records::RecordBuilder<EchoArgs>("EchoArgs")
                              .required("text", &EchoArgs::text)
                              .optional("delay_ms", &EchoArgs::delay_ms)
                              .build();
    return r;
  }
};
struct EchoResult {
  std::string text;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<EchoResult>("EchoResult").required("text", &EchoResult::text).build();
    return r;
  }
};
// What the `echo` handler records about its runs. The fields are atomic because several workers
// run the handler at once, while the test reads them from its own thread after the session. `most`
// is the highest value `running` has reached.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
};

// Builds the table used by most tests: `echo` succeeds or refuses, `boom` throws a standard
// exception and `oops` throws something that is not one. All three routes share `c`, but only
// `echo` touches it, so the counts speak of `echo` calls alone.
ToolTable test_tools(std::shared_ptr<Counter> c) {
  ToolTable t;
  ToolDef echo{"echo", "Echoes.", input_schema_of<EchoArgs>(), output_schema_of<EchoResult>(), {true, {}, true, {}}};
  t.add(echo, route<EchoArgs, EchoResult, Counter>(c, [](Counter& k, EchoArgs a) -> Outcome<EchoResult> {
          // Counted before anything else, so a call later refused for its empty text is counted
          // too, and a count of 0 proves that no `echo` handler was entered.
          ++k.calls;
          const int now = ++k.running;
          int seen = k.most.load();
          // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`:
          // with `now` 3 and `seen` 2, if another worker has stored 4 meanwhile, the exchange
          // fails, `seen` becomes 4 and the loop ends without lowering the peak.
          while (now > seen && !k.most.compare_exchange_weak(seen, now)) {
          }
          // The sleep stands between the increment and the decrement of `running`, so calls that
          // overlap are seen to overlap.
          if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(*a.delay_ms));
          --k.running;
          // Returning a string instead of an EchoResult is how a handler refuses. The client then
          // gets a normal result with `isError` true, not a JSON-RPC error, as
          // ToolResultsCarryStructuredContentAndItsCompactText checks.
          if (a.text.empty()) return std::string("text must not be empty");
          return EchoResult{a.text};
        }));
  ToolDef boom{"boom", "Fails.", no_arguments_schema(), output_schema_of<EchoResult>(), {}};
  // The quotes in the text are there on purpose: the failure message must show them escaped.
  t.add(boom, route_without_args<EchoResult, Counter>(
                  c, [](Counter&) -> Outcome<EchoResult> { throw std::runtime_error("went \"wrong\""); }));
  ToolDef oops{"oops", "Fails without a text.", no_arguments_schema(), output_schema_of<EchoResult>(), {}};
  // An int has no `what()`, so the service has no text to report and its message must end without
  // one.
  t.add(oops, route_without_args<EchoResult, Counter>(c, [](Counter&) -> Outcome<EchoResult> { throw 7; }));
  return t;
}

const ServerInfo kInfo{"Use the tools."};

// Builds one request line, newline included. `id` and `params` are pasted in as raw JSON, so a
// string id needs its own quotes and an invalid id can be sent on purpose: request("1", "ping")
// gives {"jsonrpc":"2.0","id":1,"method":"ping"}, request("\"a\"", "ping") has the id "a". Empty
// `params` leaves the member out altogether.
std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string s = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  if (!params.empty()) s += R"(,"params":)" + params;
  return s + "}\n";
}

// The compact text of the id of `answer`, or "none" when it has none (its request is not known).
std::string id_text(const Value& answer) {
  // The compact text keeps the number 7 and the string "7" apart, and a string id "none" still has
  // its quotes, so it cannot be mistaken for the bare word returned for a missing id.
  return answer.contains("id") ? vintrel_core::json::to_compact(answer["id"]) : "none";
}

// The answer whose id is `id` (compact text), or null.
Value answer_for(const testing::SessionRun& r, const std::string& id) {
  // Arrays are passed over, so an answer inside a batch is not found here, and neither is a
  // notification, which has no id. The first match wins, so a test must give each request of a
  // session its own id.
  for (const auto& m : r.out)
    if (m.is_object() && m.contains("id") && vintrel_core::json::to_compact(m["id"]) == id) return m;
  return Value();
}

TEST(McpService, InitializeAnswersTheServerAndAgreesTheVersion) {
  struct Case {
    std::string asked;
    std::string agreed;
  };
  // A version not known is answered with the newest one whose sessions open with this handshake.
  for (const Case& c : std::vector<Case>{{"2024-11-05", "2024-11-05"},
                                         {"2025-03-26", "2025-03-26"},
                                         {"2025-06-18", "2025-06-18"},
                                         {"2025-11-25", "2025-11-25"},
                                         {"2026-07-28", "2026-07-28"},
                                         {"1999-01-01", "2025-11-25"},
                                         {"2099-12-31", "2025-11-25"}}) {
    // Each version needs its own session, because a second `initialize` in the same one is
    // refused.
    auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), initialize_line(c.asked));
    ASSERT_TRUE(r.outcome.ok()) << c.asked;
    // initialize_line() sends two messages, the request and the `initialized` notification; only
    // the request is answered, hence one line of output. Later tests count on this: their first
    // answer stands at index 1.
    ASSERT_EQ(r.out.size(), 1u) << r.raw;
    const Value& result = r.out[0]["result"];
    // The comparison is of vectors, so it fixes the order of the members as well as their names.
    EXPECT_EQ(keys_of(r.out[0]), (std::vector<std::string>{"jsonrpc", "id", "result"}));
    EXPECT_EQ(keys_of(result),
              (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
    EXPECT_EQ(result["protocolVersion"], c.agreed);
    EXPECT_EQ(vintrel_core::json::to_compact(result["capabilities"]), R"({"tools":{}})");
    // The version macro must expand to a string literal, since it is joined with its two
    // neighbours at compile time.
    EXPECT_EQ(vintrel_core::json::to_compact(result["serverInfo"]),
              R"({"name":"vintrel","version":")" VINTREL_VERSION_TEXT R"("})");
    EXPECT_EQ(result["instructions"], "Use the tools.");
  }
}

// A request and the answer it gets: a result, or the error of its code and message.
struct Answered {
  std::string line;
  std::string id;           // compact text of the answer's id
  std::optional<int> code;  // none: a result
  std::string message;
};

// Finds each answer by its id and not by its place, because tool calls end on workers and may be
// answered in another order than they were sent. An ASSERT that fails here leaves only this
// function; the calling test goes on.
void expect_answered(const testing::SessionRun& r, const std::vector<Answered>& cases) {
  for (const auto& c : cases) {
    const Value a = answer_for(r, c.id);
    ASSERT_TRUE(a.is_object()) << c.line << r.raw;
    if (!c.code) {
      EXPECT_TRUE(a.contains("result")) << c.line;
      continue;
    }
    ASSERT_TRUE(a.contains("error")) << c.line;
    EXPECT_EQ(a["error"]["code"], *c.code) << c.line;
    EXPECT_EQ(a["error"]["message"], c.message) << c.line;
    // The refusals say everything in `code` and `message`; a `data` member appearing would change
    // what clients receive.
    EXPECT_FALSE(a["error"].contains("data")) << c.line;
  }
}

TEST(McpService, RequestsAreAnsweredOrRefusedWithTheirCodes) {
  // All of these go through one session, so each id must be unique. The refusals of the unknown
  // methods carry just the method's name as message. Tool names are matched exactly, so "Echo" and
  // " echo" are not found. Leaving out `arguments` counts as an empty object (id 14 misses
  // `text`), while an explicit null is a type error (id 181). An unknown argument is ignored (id
  // 19).
  const std::vector<Answered> cases = {
      {request("1", "ping"), "1", {}, ""},
      {request("2", "tools/list"), "2", {}, ""},
      {request("3", "tools/list", "{}"), "3", {}, ""},
      {request("4", "tools/list", R"({"cursor":"x"})"), "4", -32602,
       "this list is not paginated, so the server issued no cursor"},
      {request("5", "prompts/list"), "5", -32601, "prompts/list"},
      {request("6", "resources/list"), "6", -32601, "resources/list"},
      {request("7", "resources/templates/list"), "7", -32601, "resources/templates/list"},
      {request("8", "resources/read", R"({"uri":"file:///x"})"), "8", -32601, "resources/read"},
      {request("9", "completion/complete"), "9", -32601, "completion/complete"},
      {request("10", "prompts/get", R"({"name":"p"})"), "10", -32601, "prompts/get"},
      {request("11", "tools/call", R"({"name":"nope"})"), "11", -32602, "tool not found"},
      {request("12", "tools/call", R"({"name":"Echo","arguments":{"text":"a"}})"), "12", -32602, "tool not found"},
      {request("13", "tools/call", R"({"name":" echo","arguments":{"text":"a"}})"), "13", -32602, "tool not found"},
      {request("14", "tools/call", R"({"name":"echo"})"), "14", -32602,
       "failed to deserialize parameters: missing field `text`"},
      {request("15", "tools/call", R"({"name":"echo","arguments":{}})"), "15", -32602,
       "failed to deserialize parameters: missing field `text`"},
      {request("16", "tools/call", R"({"name":"echo","arguments":{"text":5}})"), "16", -32602,
       "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
      {request("17", "tools/call", R"({"name":"echo","arguments":{"text":"a","delay_ms":1.5}})"), "17", -32602,
       "failed to deserialize parameters: invalid type: floating point `1.5`, expected u32"},
      {request("171", "tools/call", R"({"name":"echo","arguments":{"text":"a","delay_ms":18446744073709551616}})"),
       "171", -32602, "failed to deserialize parameters: invalid value: integer `18446744073709551616`, expected u32"},
      {request("18", "tools/call", R"({"name":"echo","arguments":[1]})"), "18", -32602,
       "failed to deserialize parameters: invalid type: sequence, expected a map"},
      {request("181", "tools/call", R"({"name":"echo","arguments":null})"), "181", -32602,
       "failed to deserialize parameters: invalid type: null, expected a map"},
      {request("182", "tools/call", R"({"name":"echo","arguments":"{\"text\":\"a\"}"})"), "182", -32602,
       "failed to deserialize parameters: invalid type: string \"{\\\"text\\\":\\\"a\\\"}\", expected a map"},
      {request("183", "tools/call", R"({"name":"echo","arguments":7})"), "183", -32602,
       "failed to deserialize parameters: invalid type: integer `7`, expected a map"},
      {request("19", "tools/call", R"({"name":"echo","arguments":{"text":"a","extra":{"deep":[1]}}})"), "19", {}, ""},
      {request("20", "logging/setLevel", R"({"level":"debug"})"), "20", -32601, "logging/setLevel"},
      {request("21", "initialize", R"({"protocolVersion":"2025-06-18"})"), "21", -32600,
       "the session is already initialized"},
  };
  std::string input = initialize_line();
  for (const auto& c : cases) input += c.line;
  input += request("99", "tools/list");  // the session goes on after every refusal
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), input);
  ASSERT_TRUE(r.outcome.ok());
  expect_answered(r, cases);
  EXPECT_TRUE(answer_for(r, "99").contains("result"));
}

TEST(McpService, IdsComeBackExactly) {
  std::string input = initialize_line();
  // The ends of the accepted range are here: 18446744073709551615 is 2^64 - 1 and
  // -9223372036854775808 is -2^63. The empty string is a valid id, "7" must not turn into 7, and
  // the last entry is a genuine U+FFFD sent by the client, which is accepted, unlike one that
  // would arise from damaged text.
  const std::vector<std::string> ids = {
      "\"abc\"", "\"\"", "0", "-3", "18446744073709551615", "-9223372036854775808", "\"7\"", "\"\xef\xbf\xbd\""};
  for (const auto& id : ids) input += request(id, "ping");
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), input);
  // Pings are answered in the order they came, so answer i + 1 belongs to id i; the one extra
  // answer is that of the handshake.
  ASSERT_EQ(r.out.size(), ids.size() + 1);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(vintrel_core::json::to_compact(r.out[i + 1]["id"]), ids[i]);
}

TEST(McpService, AnIdThatCannotComeBackExactlyIsRefused) {
  // Numbers with a fraction or an exponent, or beyond 64 bits, would come back in another form,
  // and a lone surrogate as U+FFFD, which the client's pending request does not hold.
  const std::string not_id = "invalid request: the id must be a string or an integer";
  const std::string surrogate =
      "invalid request: the id holds a lone surrogate, which cannot come back as it was written";
  // Each id is raw JSON text. The two large numbers are one step outside the range that
  // IdsComeBackExactly accepts: 2^64 and -2^63 - 1. 10.0 and 1e3 are whole in value but are still
  // refused for the way they are written.
  const std::vector<std::pair<std::string, std::string>> cases = {{"1.5", not_id},
                                                                  {"1e3", not_id},
                                                                  {"10.0", not_id},
                                                                  {"18446744073709551616", not_id},
                                                                  {"-9223372036854775809", not_id},
                                                                  {"null", not_id},
                                                                  {"true", not_id},
                                                                  {"{\"a\":1}", not_id},
                                                                  {"[1]", not_id},
                                                                  {"\"\\ud800\"", surrogate},
                                                                  {"\"a\\udc00b\"", surrogate}};
  for (const auto& [id, message] : cases) {
    auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                         initialize_line() + request(id, "ping") + request("2", "ping"));
    // Three lines: the handshake, the refusal and the answer to the ping that follows. The refused
    // request is answered and not dropped, so a client sees that something it sent went wrong.
    ASSERT_EQ(r.out.size(), 3u) << id << ": " << r.raw;
    // The member must be absent, not null: the server cannot name the request, and an approximate
    // id could match another pending one.
    EXPECT_FALSE(r.out[1].contains("id")) << id << ": " << r.raw;
    EXPECT_EQ(r.out[1]["error"]["code"], -32600) << id;
    EXPECT_EQ(r.out[1]["error"]["message"], message) << id;
    EXPECT_EQ(r.out[2]["id"], 2) << id;
  }
}

TEST(McpService, EveryUnreadableRequestIsAnswered) {
  // 200 arrays inside each other, well past the nesting the parser accepts. The brackets are
  // balanced, so depth is the only thing wrong with them.
  const std::string deep_args = "{\"text\":" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string line;
    std::optional<int> code;  // none: no answer (a response, a notification, a blank line)
    std::string id;           // compact text of the answer's id; "none": it has no id
    std::string message;
  };
  // Columns count bytes from 1. Nesting fails at the 128th open bracket: the bare run of brackets
  // fails at column 128, while in the `tools/call` line three objects are already open after 92
  // bytes, so the 125th bracket reaches depth 128 at column 92 + 125 = 217. A broken line with no
  // id but a readable notification method gets no answer, as a notification never does.
  const std::vector<Case> cases = {
      {"not json", -32700, "none", "parse error: expected ident at line 1 column 2"},
      {"\xff\xfe", -32700, "none", "parse error: expected value at line 1 column 1"},
      {std::string(200, '[') + std::string(200, ']'), -32700, "none",
       "parse error: recursion limit exceeded at line 1 column 128"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":", -32700, "1",
       "parse error: EOF while parsing an object at line 1 column 33"},
      // Invalid UTF-8 inside a string, and arguments nested too deep: the id is still read,
      // wherever it stands.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/"
       "call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"text\":\"a\xc3\"}},\"id\":7}",
       -32700, "7", "parse error: invalid UTF-8 in string at line 1 column 86"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":" +
           deep_args + "}}",
       -32700, "\"x\"", "parse error: recursion limit exceeded at line 1 column 217"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\",\"params\":{\"a\":\"\xff\"}}", std::nullopt, "", ""},
      // An id whose bytes are not UTF-8 reads as U+FFFD: no request of the client has that id.
      {"{\"jsonrpc\":\"2.0\",\"id\":\"a\xff\",\"method\":\"ping\"}", -32700, "none",
       "parse error: invalid UTF-8 in string at line 1 column 25"},
      {"5", -32600, "none", "invalid request: a message is one JSON object"},
      {"{\"id\":1,\"method\":\"ping\"}", -32600, "1", "invalid request: \"jsonrpc\" must be \"2.0\""},
      {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}", -32600, "1",
       "invalid request: \"jsonrpc\" must be \"2.0\""},
      {"{\"jsonrpc\":\"2.0\",\"id\":3}", -32600, "3", "invalid request: no method"},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":4}", -32600, "3", "invalid request: the method must be a string"},
      {"{\"jsonrpc\":\"1.0\",\"method\":\"notifications/initialized\"}", std::nullopt, "", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"   ", std::nullopt, "", ""},
  };
  // A session for each line, so that a line that upset the reader could not hide behind the next
  // one.
  for (const auto& c : cases) {
    auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                         initialize_line() + c.line + "\n" + request("2", "ping"));
    ASSERT_TRUE(r.outcome.ok()) << c.line;
    // Handshake and final ping make two answers; a line that deserves an answer of its own makes
    // three.
    const std::size_t answers = c.code ? 3 : 2;
    ASSERT_EQ(r.out.size(), answers) << c.line << "\n" << r.raw;
    EXPECT_EQ(r.out.back()["id"], 2) << c.line << ": the session goes on";
    if (!c.code) continue;
    const Value& a = r.out[1];
    EXPECT_EQ(id_text(a), c.id) << c.line;
    EXPECT_EQ(a["error"]["code"], *c.code) << c.line;
    EXPECT_EQ(a["error"]["message"], c.message) << c.line;
  }
}

// A batch gets one array holding an answer for each of its requests, calls included, whatever
// else it holds; one of notifications only gets nothing.
TEST(McpService, ABatchIsAnsweredByOneArrayOfItsAnswers) {
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/x"})";
  // Drops the newline that request() adds: messages are separated by newlines, so one inside the
  // array would cut the batch in two.
  auto req = [](const std::string& id, const std::string& method, const std::string& params = "") {
    std::string line = request(id, method, params);
    line.pop_back();
    return line;
  };
  struct Case {
    std::string batch;
    std::vector<std::string> answers;  // compact ids and codes, sorted; none: no line at all
  };
  // The last case shows that an array inside a batch is not read as a nested batch: both 1 and []
  // are invalid messages, each answered by an error without an id. The expected entries must be
  // written in sorted order, since the received ones are sorted before they are compared.
  const std::vector<Case> cases = {
      {"[" + req("1", "ping") + "," + req("2", "tools/list") + "," +
           req("3", "tools/call", R"({"name":"echo","arguments":{"text":"a"}})") + "]",
       {"1 result", "2 result", "3 result"}},
      {"[" + req("\"a\"", "tools/call", R"({"name":"echo","arguments":{"text":"b"}})") + "," + note + "," +
           req("\"b\"", "tools/call", R"({"name":"echo","arguments":{}})") + "," + req("\"c\"", "nope") + "]",
       {"\"a\" result", "\"b\" -32602", "\"c\" -32601"}},
      {"[" + note + "," + note + "]", {}},
      {"[1,[]]", {"none -32600", "none -32600"}},
  };
  for (const auto& c : cases) {
    auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                         initialize_line() + c.batch + "\n" + request("9", "ping"));
    ASSERT_TRUE(r.outcome.ok()) << c.batch;
    // Handshake and ping give two lines; the batch adds one array, or nothing when it held only
    // notifications, not even an empty array.
    ASSERT_EQ(r.out.size(), c.answers.empty() ? 2u : 3u) << c.batch << "\n" << r.raw;
    EXPECT_TRUE(answer_for(r, "9").contains("result")) << c.batch << ": the session goes on";
    if (c.answers.empty()) continue;
    // The batch's calls may end after the ping that follows it is answered.
    const Value& all = r.out[1].is_array() ? r.out[1] : r.out[2];
    ASSERT_TRUE(all.is_array()) << r.raw;
    std::vector<std::string> got;
    for (const Value& a : all) {
      EXPECT_EQ(a["jsonrpc"], "2.0");
      // Makes one text for each answer, such as `2 result` or `"b" -32602`, so that a whole batch
      // is compared at once whatever the order its calls ended in.
      got.push_back(id_text(a) + " " +
                    (a.contains("result") ? std::string("result") : std::to_string(a["error"]["code"].get<int>())));
      // Ids 3 and "a" are the `echo` calls with valid arguments; a tool's own refusal would also
      // be a `result`, so `isError` has to be looked at to know that they succeeded.
      if (id_text(a) == "3" || id_text(a) == "\"a\"") {
        EXPECT_EQ(a["result"]["isError"], false) << a.dump();
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.answers) << c.batch;
  }
  // An empty batch is one invalid request.
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), initialize_line() + "[]\n");
  // The answer is a single object and not an array of one, because no message of the batch exists
  // to be answered.
  ASSERT_EQ(r.out.size(), 2u) << r.raw;
  EXPECT_FALSE(r.out[1].contains("id"));
  EXPECT_EQ(r.out[1]["error"]["code"], -32600);
  EXPECT_EQ(r.out[1]["error"]["message"], "invalid request: an empty batch");
}

// A request as one message of a batch: without its newline.
std::string in_batch(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string line = request(id, method, params);
  line.pop_back();
  return line;
}

// The call that the batch tests below put among cheap requests. Run or not, it shows in the
// counter, since `echo` increments it; the word id keeps it apart from the numbered requests.
const std::string kEchoCall = in_batch("\"call\"", "tools/call", R"({"name":"echo","arguments":{"text":"x"}})");

// What one batch line costs the server is bounded by the server, never by the client. A batch of
// more than 1,000 messages is refused whole, nothing in it run (a 16 MiB line holds millions).
TEST(McpService, ABatchOfMoreThanAThousandMessagesIsRefusedWhole) {
  auto counter = std::make_shared<Counter>();
  // The call stands first: a server that started work while still counting the messages would have
  // run it before reaching the one that is too many.
  std::string batch = "[" + kEchoCall;
  // With the call, 1000 pings make 1001 messages, one more than the limit.
  for (int i = 0; i < 1000; ++i) batch += "," + in_batch(std::to_string(i), "ping");
  auto r = run_session(kInfo, test_tools(counter), initialize_line() + batch + "]\n" + request("\"after\"", "ping"));
  ASSERT_TRUE(r.outcome.ok());
  // Handshake, one refusal for the whole batch, and the ping after it. The output is cut to 300
  // characters in the failure text because a batch wrongly served would print a thousand answers.
  ASSERT_EQ(r.out.size(), 3u) << r.raw.substr(0, 300);
  ASSERT_TRUE(r.out[1].is_object()) << "a batch of 1,001 messages served: " << r.raw.substr(0, 300);
  EXPECT_FALSE(r.out[1].contains("id")) << r.out[1].dump();
  EXPECT_EQ(r.out[1]["error"]["code"], -32600);
  EXPECT_EQ(r.out[1]["error"]["message"], "invalid request: a batch holds at most 1000 messages, this one 1001");
  EXPECT_EQ(counter->calls.load(), 0) << "a call of the refused batch ran";
  EXPECT_EQ(id_text(r.out[2]), "\"after\"") << "the session goes on";
}

// The results of one batch take at most 16 MiB together: each one past it is left out for an
// error naming its request, and a call met once they fill it is not run. Short requests each
// answered by a long `tools/list` made answers of gigabytes, all held until the batch was over.
TEST(McpService, TheResultsOfABatchAreBounded) {
  // A table whose listing takes 40 KB: 998 listings take 40 MB.
  auto counter = std::make_shared<Counter>();
  // A table of its own, so that the long description lengthens only the listings of this test. The
  // tool `wordy` is never called; it is there to be listed.
  ToolTable tools = test_tools(counter);
  tools.add({"wordy", std::string(40'000, 'w'), no_arguments_schema(), output_schema_of<EchoResult>(), {}},
            route_without_args<EchoResult, Counter>(counter,
                                                    [](Counter&) -> Outcome<EchoResult> { return EchoResult{"w"}; }));
  std::string batch = "[";
  // 998 listings, the call and the ping make exactly 1000 messages, the most a batch may hold, so
  // what is tested is the limit on bytes and not the one on messages. The call comes after the
  // listings so that the limit is already used up when it is met.
  for (int i = 0; i < 998; ++i) batch += in_batch(std::to_string(i), "tools/list") + ",";
  batch += kEchoCall + "," + in_batch("\"ping\"", "ping") + "]\n";
  auto r = run_session(kInfo, tools, initialize_line() + batch);
  ASSERT_TRUE(r.outcome.ok());
  ASSERT_EQ(r.out.size(), 2u) << r.raw.substr(0, 300);
  // Length of the second line without its newline: all the output, less the first line, less both
  // newlines. For "ab\ncd\n" that is 6 - 2 - 2 = 2.
  const std::size_t line = r.raw.size() - r.raw.find('\n') - 2;
  // The limit holds for the results; the errors that replace them come on top, and 300 bytes are
  // allowed for each of the 1000 messages. That makes 17,077,216 bytes, far below the 40 MB of an
  // unbounded answer.
  EXPECT_LE(line, 16'777'216u + 1000 * 300) << "the answers of the batch were not bounded";
  const Value& all = r.out[1];
  ASSERT_TRUE(all.is_array()) << r.raw.substr(0, 300);
  std::set<std::string> ids;
  std::size_t listed = 0, left_out = 0;
  for (const Value& a : all) {
    ASSERT_TRUE(ids.insert(id_text(a)).second) << "answered twice: " << id_text(a);
    if (a.contains("result")) {
      ++listed;
      continue;
    }
    EXPECT_EQ(a["error"]["code"], -32603) << a.dump();
    const std::string message = a["error"]["message"];
    // The call has its own wording because its work was not done, while the other requests only
    // lost their answer. A client must be able to tell the two apart before it sends a call again.
    if (id_text(a) == "\"call\"") {
      EXPECT_EQ(message, "not run: the answers of this batch fill its limit of 16777216 bytes; send this call alone");
      continue;
    }
    ++left_out;
    EXPECT_EQ(message,
              "the answer is left out: the answers of this batch exceed its limit of 16777216 bytes; send this request "
              "alone");
  }
  EXPECT_EQ(ids.size(), 1000u) << "every request of the batch has one answer";
  // At 40,000 bytes or more a listing, at most 419 fit into 16,777,216 bytes, and so at least 579
  // of the 998 are left out. Both bounds are looser than that, leaving room for the other members
  // of a listing to grow a little.
  EXPECT_GT(listed, 300u);
  EXPECT_GT(left_out, 500u);
  EXPECT_TRUE(ids.count("\"ping\""));
  EXPECT_EQ(counter->calls.load(), 0) << "a call met once the results filled the limit ran";
}

TEST(McpService, AStringCutInsideACharacterIsServed) {
  // JavaScript writes a string cut between the two UTF-16 units of an emoji as a lone surrogate.
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                       initialize_line() +
                           request("1", "tools/call", R"({"name":"echo","arguments":{"text":"Oui \ud83d"}})") +
                           request("2", "tools/call", R"({"name":"echo","arguments":{"text":"\ude00!"}})"));
  ASSERT_EQ(r.out.size(), 3u) << r.raw;
  // The escape is sent as six ASCII characters, since a raw string keeps the backslash. In an
  // argument the lone surrogate becomes U+FFFD (the bytes EF BF BD) and the call is served,
  // whereas in an id it is refused, because there the client has to recognise its own text.
  EXPECT_EQ(answer_for(r, "1")["result"]["structuredContent"]["text"], "Oui \xEF\xBF\xBD") << r.raw;
  EXPECT_EQ(answer_for(r, "2")["result"]["structuredContent"]["text"], "\xEF\xBF\xBD!") << r.raw;
}

TEST(McpService, CarriageReturnBeforeTheNewlineIsAccepted) {
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                       initialize_line() + "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\r\n");
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[1]["id"], 3);
}

TEST(McpService, ALineOverTheCapIsDiscardedAndTheNextOneRead) {
  // The limit counts the newline, which is why `fits` is padded to one byte less than the cap and
  // `over` to the cap itself. Trailing spaces mean nothing in JSON, so length is the only
  // difference between a line that is served and one that is not.
  constexpr std::size_t kCap = 16'777'216;
  // A request padded with spaces to exactly the cap, its newline included: accepted.
  std::string fits = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  fits += std::string(kCap - 1 - fits.size(), ' ');
  // One byte more: discarded whole.
  std::string over = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}";
  over += std::string(kCap - over.size(), ' ');
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                       initialize_line() + fits + "\n" + over + "\n" + request("3", "ping"));
  ASSERT_TRUE(r.outcome.ok());
  // The refusal keeps its place between the answers to 1 and 3, which shows that the reader
  // dropped the long line up to its newline and took up again at the start of the next one.
  ASSERT_EQ(r.out.size(), 4u) << r.raw.substr(0, 500);
  EXPECT_EQ(r.out[1]["id"], 1);
  // The discarded request is answered, its id unknown.
  EXPECT_FALSE(r.out[2].contains("id")) << r.raw.substr(0, 500);
  EXPECT_EQ(r.out[2]["error"]["code"], -32700);
  EXPECT_EQ(r.out[2]["error"]["message"], "parse error: the message is longer than the limit of 16777216 bytes");
  EXPECT_EQ(r.out[3]["id"], 3);
}

TEST(McpService, ToolResultsCarryStructuredContentAndItsCompactText) {
  // Two calls, one that succeeds and one that the tool refuses, to compare the two shapes a call's
  // result can have.
  auto r =
      run_session(kInfo, test_tools(std::make_shared<Counter>()),
                  initialize_line() + request("1", "tools/call", R"({"name":"echo","arguments":{"text":"é \"q\""}})") +
                      request("2", "tools/call", R"({"name":"echo","arguments":{"text":""}})"));
  const Value ok = answer_for(r, "1")["result"];
  EXPECT_EQ(keys_of(ok), (std::vector<std::string>{"content", "structuredContent", "isError"}));
  EXPECT_EQ(vintrel_core::json::to_compact(ok["structuredContent"]), R"({"text":"é \"q\""})");
  EXPECT_EQ(ok["content"][0]["type"], "text");
  // The text block is the structured content serialised again, as a string. A client that reads
  // only `content` gets the same data as one that reads `structuredContent`.
  EXPECT_EQ(ok["content"][0]["text"], R"({"text":"é \"q\""})");
  EXPECT_EQ(ok["isError"], false);
  const Value refused = answer_for(r, "2")["result"];
  // A refusal has no `structuredContent`, and its text is the handler's own words, not JSON. The
  // whole object is compared, so an added or moved member fails here.
  EXPECT_EQ(vintrel_core::json::to_compact(refused),
            R"({"content":[{"type":"text","text":"text must not be empty"}],"isError":true})");
}

TEST(McpService, AFailedTaskIsAnInternalErrorAndTheSessionGoesOn) {
  // `boom` is called without `arguments` and `oops` with one it does not declare; neither is
  // refused for that, so both handlers run and throw. The `echo` call shows that workers still
  // serve after an exception.
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()),
                       initialize_line() + request("1", "tools/call", R"({"name":"boom"})") +
                           request("2", "tools/call", R"({"name":"oops","arguments":{"x":1}})") +
                           request("3", "tools/call", R"({"name":"echo","arguments":{"text":"after"}})"));
  const Value boom = answer_for(r, "1")["result"];
  EXPECT_EQ(boom["isError"], true);
  const std::string text = boom["content"][0]["text"];
  // rfind from position 0 finds a match only at the very start, so this tests for a prefix. What
  // stands between the prefix and the word `panicked` names the task and is not fixed by the test.
  EXPECT_EQ(text.rfind("internal error: task ", 0), 0u) << text;
  EXPECT_NE(text.find(R"( panicked with message "went \"wrong\"")"), std::string::npos) << text;
  const std::string oops = answer_for(r, "2")["result"]["content"][0]["text"];
  EXPECT_EQ(oops.rfind("internal error: task ", 0), 0u);
  // 9 is the length of " panicked", space included: nothing may follow when the thrown value has
  // no text.
  EXPECT_EQ(oops.substr(oops.size() - 9), " panicked");
  EXPECT_EQ(answer_for(r, "3")["result"]["structuredContent"]["text"], "after");
}

TEST(McpService, CallsRunTogetherOnABoundedPoolAndAllFinishAtTheEndOfInput) {
  auto counter = std::make_shared<Counter>();
  std::string input = initialize_line();
  for (int i = 0; i < 30; ++i)
    input +=
        request(std::to_string(100 + i), "tools/call", R"({"name":"echo","arguments":{"text":"x","delay_ms":40}})");
  // Four workers and two waiting places hold 6 calls, while 30 arrive at once. All 30 must still
  // run, so the reader has to wait for room and may not refuse or drop a call. The delay of 40 ms
  // keeps workers busy long enough to overlap.
  ServeOptions o;
  o.workers = 4;
  o.queue = 2;
  auto r = run_session(kInfo, test_tools(counter), input, o);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(counter->calls.load(), 30);
  EXPECT_LE(counter->most.load(), 4);  // never more than the workers
  EXPECT_GE(counter->most.load(), 2);  // and more than one at a time
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(answer_for(r, std::to_string(100 + i))["result"]["structuredContent"]["text"], "x") << i;
}

TEST(McpService, ACallWithAProgressTokenIsToldRunningUntilItsAnswer) {
  auto counter = std::make_shared<Counter>();
  ServeOptions o;
  // Short against the slow calls' 1500 ms, so even a loaded machine has ample time to send at
  // least one notification.
  o.progress_every = std::chrono::milliseconds(50);
  // A slow call with a token, a slow call without one, a quick call with an integer token.
  auto r = run_session(
      kInfo, test_tools(counter),
      initialize_line() +
          request("1", "tools/call",
                  R"({"name":"echo","arguments":{"text":"slow","delay_ms":1500},"_meta":{"progressToken":"t-1"}})") +
          request("2", "tools/call", R"({"name":"echo","arguments":{"text":"quiet","delay_ms":1500}})") +
          request("3", "tools/call", R"({"name":"echo","arguments":{"text":"x"},"_meta":{"progressToken":7}})"),
      o);
  ASSERT_TRUE(r.outcome.ok());
  std::vector<std::int64_t> progress;
  // Position of the answer to call 1. It starts past the end, so while that answer has not been
  // met every index is smaller; once it is met, a later notification has a larger index and fails
  // the check below.
  std::size_t answered = r.out.size();
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const Value& m = r.out[i];
    if (m.value("id", Value()) == "1" || m.value("id", Value()) == 1) answered = std::min(answered, i);
    if (m.value("method", "") != "notifications/progress") continue;
    const Value& p = m["params"];
    // Token 7 is allowed but not required: its call is quick and may be answered before the first
    // interval is over. Call 2 gave no token, so a notification with any other token would be made
    // up by the server.
    EXPECT_TRUE(p["progressToken"] == "t-1" || p["progressToken"] == 7) << "a call without a token: " << m.dump();
    if (p["progressToken"] != "t-1") continue;
    EXPECT_LT(i, answered) << "a notification after the call's answer: " << m.dump();
    EXPECT_TRUE(p["message"].is_string());
    progress.push_back(p["progress"].get<std::int64_t>());
  }
  // Slept thirty times the interval: told at least once, each time with a larger progress.
  ASSERT_FALSE(progress.empty()) << "no progress notification for the slow call";
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  for (const char* id : {"1", "2", "3"})
    EXPECT_TRUE(answer_for(r, id)["result"].is_object()) << "call " << id << " unanswered";
}

// Calls that wait for the test to let them go, and say when they have started.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int ended = 0;
  void wait_started(int n) {
    std::unique_lock<std::mutex> lock(mu);
    // The condition is checked before waiting, so a call that started earlier is not missed, and
    // again after each wake-up, because other changes signal the same variable.
    cv.wait(lock, [&] { return started >= n; });
  }
  void let_go() {
    {
      // `open` changes under the mutex, so a handler cannot check it, find it false and then miss
      // the signal before it sleeps. The block ends first so that the woken handlers do not run
      // straight into a held mutex.
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A client that cancels a call no longer hears of it, neither its progress nor its answer, while
// its work still runs to its end; other calls, a batch holding the cancelled call and a cancel of
// a call already answered go on as before.
TEST(McpService, ACancelledCallIsNotAnsweredButRunsToItsEnd) {
  auto gate = std::make_shared<Gate>();
  ToolTable tools = test_tools(std::make_shared<Counter>());
  ToolDef wait{"wait", "Waits.", no_arguments_schema(), output_schema_of<EchoResult>(), {}};
  // Waiting on the condition variable gives up the mutex, so several of these calls can stand here
  // at once. `ended` is counted only after the gate has opened.
  tools.add(wait, route_without_args<EchoResult, Gate>(gate, [](Gate& g) -> Outcome<EchoResult> {
              std::unique_lock<std::mutex> lock(g.mu);
              ++g.started;
              g.cv.notify_all();
              g.cv.wait(lock, [&] { return g.open; });
              ++g.ended;
              return EchoResult{"done"};
            }));
  // The test writes requests to in[1] and the service reads them from in[0]; the service writes
  // answers to out[1] and the test reads them from out[0].
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ServeOptions o;
  o.progress_every = std::chrono::milliseconds(5);
  vintrel_core::error::Result<void> outcome;
  // The service runs on its own thread because the test has to talk to it while calls are held.
  // The thread closes out[1] once serve() returns, which gives the reading side its end of file;
  // `outcome` is read only after the join.
  std::thread server([&] {
    outcome = serve(kInfo, tools, in[0], out[1], o);
    ::close(out[1]);
  });
  auto send = [&](const std::string& text) {
    ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  std::string pending;
  // Returns the next line as a value, or null at the end of the output. One read may bring several
  // lines or part of one, so what follows the newline stays in `pending` for the next call.
  auto next = [&]() -> Value {
    char buf[4096];
    while (pending.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return Value();
      pending.append(buf, static_cast<std::size_t>(n));
    }
    const auto lf = pending.find('\n');
    Value v = parse_json(pending.substr(0, lf));
    pending.erase(0, lf + 1);
    return v;
  };
  // Reads up to the answer whose id is `id`.
  auto until_answer = [&](const Value& id) {
    for (Value m = next(); !m.is_null(); m = next())
      if (m.is_object() && m.value("id", Value()) == id) return m;
    return Value();
  };
  send(testing::initialize_line());
  ASSERT_TRUE(until_answer(0).is_object());
  // Answered, then cancelled: nothing changes.
  send(request("4", "tools/call", R"({"name":"echo","arguments":{"text":"x"}})"));
  ASSERT_EQ(until_answer(4)["result"]["structuredContent"]["text"], "x");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})"
       "\n");
  send(request("1", "tools/call", R"({"name":"wait","_meta":{"progressToken":"t"}})"));
  send(request("2", "tools/call", R"({"name":"wait"})"));
  // A batch whose only message is a call that will be cancelled, which leaves nothing to put in
  // its array.
  std::string in_batch = request("6", "tools/call", R"({"name":"wait"})");
  in_batch.pop_back();
  send("[" + in_batch + "]\n");
  // Two of the three `wait` calls are enough: the third may still be queued. Cancelled or not,
  // running or queued, each must reach its end, as the count at the close of the test shows.
  gate->wait_started(2);
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})"
       "\n");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}})"
       "\n");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":77}})"
       "\n");
  // The ping marks a point in the stream: the reader takes lines in order, so once it is answered
  // the cancels before it have been handled. Notifications sent earlier are dropped by
  // until_answer, so any that turn up later came after the cancel. Id 77 was never used, and
  // cancelling it must do no harm.
  send(request("9", "ping"));
  ASSERT_TRUE(until_answer(9).is_object());
  // Only now may the calls finish. Opened before the ping's answer, the gate could let call 1 be
  // answered legitimately, ahead of its cancel.
  gate->let_go();
  ::close(in[1]);
  std::vector<Value> after;
  // Reads to the end of the output before joining, so the service is never stuck writing to a pipe
  // that nobody empties.
  for (Value m = next(); !m.is_null(); m = next()) after.push_back(m);
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_TRUE(outcome.ok());
  bool answered_2 = false;
  for (const Value& m : after) {
    ASSERT_TRUE(m.is_object()) << "a batch answered with nothing left in it: " << m.dump();
    EXPECT_NE(m.value("id", Value()), 1) << "the cancelled call was answered: " << m.dump();
    EXPECT_NE(m.value("method", ""), "notifications/progress") << "progress after the cancel: " << m.dump();
    if (m.value("id", Value()) == 2) answered_2 = m["result"]["structuredContent"]["text"] == "done";
  }
  EXPECT_TRUE(answered_2) << "the call that was not cancelled went unanswered";
  // Calls 1, 2 and 6: two cancelled, one not.
  std::lock_guard<std::mutex> lock(gate->mu);
  EXPECT_EQ(gate->ended, 3) << "the work of a call, cancelled or not, did not run to its end";
}

// What calls give up: each call keeps a new value and gives up the one the call before it kept,
// and a large tree of its own.
struct Giving {
  struct Kept {
    Giving* home;
    // Taken when the value is constructed, so it is the worker that ran the call; the destructor
    // pairs it with the thread it runs on.
    std::thread::id made = std::this_thread::get_id();
    explicit Kept(Giving* h) : home(h) {}
    // Takes `mu`, which is not recursive: a Kept must never be destroyed by a thread that already
    // holds it.
    ~Kept() {
      std::lock_guard<std::mutex> lock(home->mu);
      home->freed.push_back({made, std::this_thread::get_id()});
    }
  };
  std::mutex mu;
  std::vector<std::pair<std::thread::id, std::thread::id>> freed;  // where made, where freed
  std::shared_ptr<Kept> kept;                                      // last: it goes before what its end records into
  std::size_t freed_count() {
    std::lock_guard<std::mutex> lock(mu);
    return freed.size();
  }
};

// Builds a table with the one tool `give`, whose handler gives up memory in both ways the test is
// about: a value handed from call to call and a large tree dropped at once.
ToolTable giving_tools(std::shared_ptr<Giving> g) {
  ToolTable t;
  ToolDef give{"give", "Keeps a value, gives up the last.", no_arguments_schema(), output_schema_of<EchoResult>(), {}};
  t.add(give, route_without_args<EchoResult, Giving>(g, [](Giving& k) -> Outcome<EchoResult> {
          auto made = vintrel_core::parallel::make_released_here<Giving::Kept>(&k);
          Value tree = Value::array();
          // 20,000 small objects, each with a string of its own, so that freeing the tree means a
          // great many separate releases.
          for (int i = 0; i < 20000; ++i) tree.push_back(Value{{"item", i}, {"text", std::string(40, 'x')}});
          vintrel_core::parallel::release_when_idle(std::move(tree));
          // Declared outside the locked block so that it is let go after the mutex is released.
          // Letting go inside could run ~Kept, which locks the same mutex.
          std::shared_ptr<Giving::Kept> old;
          {
            std::lock_guard<std::mutex> lock(k.mu);
            // Stores the new value and takes out the previous one in a single step. The first call
            // takes out null, so n calls give up n - 1 values.
            old = std::exchange(k.kept, std::move(made));
          }
          return EchoResult{"kept"};
        }));
  return t;
}

TEST(McpService, WhatCallsGiveUpIsFreedBetweenCallsByTheThreadThatMadeIt) {
  auto giving = std::make_shared<Giving>();
  const ToolTable tools = giving_tools(giving);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  vintrel_core::error::Result<void> outcome;
  std::thread server([&] {
    outcome = serve(kInfo, tools, in[0], out[1]);
    ::close(out[1]);
  });
  std::string pending;
  auto send = [&](const std::string& text) {
    ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // Returns an empty string at the end of the output, which is also what ends the draining loop at
  // the end of the test.
  auto next_line = [&]() -> std::string {
    char buf[4096];
    while (pending.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return "";
      pending.append(buf, static_cast<std::size_t>(n));
    }
    const auto lf = pending.find('\n');
    std::string line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    return line;
  };
  send(testing::initialize_line());
  ASSERT_NE(next_line(), "");
  // One call after another, each answered before the next is sent, as an agent makes them.
  constexpr int kCalls = 20;
  // Sending each call only after the last answer leaves the service idle between calls, which is
  // when the given up values are expected to go.
  for (int i = 0; i < kCalls; ++i) {
    send(request(std::to_string(i + 1), "tools/call", R"({"name":"give"})"));
    const auto answer = parse_json(next_line());
    ASSERT_EQ(vintrel_core::json::to_compact(answer["id"]), std::to_string(i + 1)) << "call " << i << " unanswered";
    EXPECT_EQ(answer["result"]["structuredContent"]["text"], "kept") << i;
  }
  // Idle, input still open: what the calls gave up is freed.
  for (int i = 0; i < 1000 && giving->freed_count() < kCalls - 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> lock(giving->mu);
    // 20 calls give up 19 values, since the last one is still in `kept`. The loop above waits up
    // to 1000 times 10 ms, about 10 seconds, with the input still open, so the freeing cannot be
    // owed to the shutdown.
    EXPECT_EQ(giving->freed.size(), static_cast<std::size_t>(kCalls - 1)) << "given up values left unfreed while idle";
    for (const auto& [made, freed] : giving->freed) EXPECT_EQ(made, freed) << "freed by a thread other than its maker";
  }
  ::close(in[1]);
  while (!next_line().empty()) {
  }
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_TRUE(outcome.ok());
}

// Answers that cannot be written (a full disk) end the service with the reason, instead of an
// ending as if all went well. A client gone before its first answer (the pipe has no reader)
// has left the handshake unfinished.
TEST(McpService, AnAnswerThatCannotBeWrittenEndsTheServiceWithItsReason) {
  // The same session against two outputs that fail differently: a full device is reported with the
  // system's reason, while a reader that has gone counts as a client that never finished the
  // handshake.
  const struct {
    const char* name;
    std::string reason;
  } table[] = {
      {"/dev/full", "cannot write to standard output: No space left on device"},
      {"closed pipe", "connection closed: initialize request"},
  };
  const std::string input = initialize_line() + request("1", "tools/list") + request("2", "ping");
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    int out = -1;
    if (std::string_view(row.name) == "/dev/full") {
      // On Linux every write to this device fails with "No space left on device", so no real disk
      // has to be filled.
      out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int p[2];
      // With its read end closed, any write to the pipe fails. It also raises SIGPIPE, whose
      // default action ends the process, so this row depends on that signal not being left at its
      // default while serve() writes.
      ASSERT_EQ(::pipe(p), 0);
      ::close(p[0]);
      out = p[1];
    }
    ASSERT_GE(out, 0);
    // Everything is written and the input closed before serve() starts, so no second thread is
    // needed. This works because three short requests and a notification fit in the pipe's buffer;
    // a much longer input would block here.
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    const auto outcome = serve(kInfo, test_tools(std::make_shared<Counter>()), in[0], out);
    ::close(in[0]);
    ::close(out);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), row.reason);
  }
}

// An answer a worker cannot write once the reader waits for input again (the output became a
// full disk after the handshake) ends the service with its reason at once: the client, waiting
// for that answer with its input open, is not left waiting for good.
TEST(McpService, AnAnswerLostWhileTheInputIsOpenEndsTheService) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // A future and not just a thread, because a join cannot be given a time limit and the failure
  // tested here is a service that never returns.
  std::promise<vintrel_core::error::Result<void>> ended;
  auto outcome = ended.get_future();
  std::thread server([&] { ended.set_value(serve(kInfo, test_tools(std::make_shared<Counter>()), in[0], out[1])); });
  const std::string hello = initialize_line();
  ASSERT_EQ(::write(in[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  std::string answer;
  // Reads byte by byte so as to stop exactly at the newline. The handshake has to be answered
  // through the real pipe before the output is replaced.
  for (char c = 0; c != '\n' && ::read(out[0], &c, 1) == 1;) answer += c;
  EXPECT_NE(answer.find("\"serverInfo\""), std::string::npos) << answer;
  // From here on every answer meets a full disk; the call's answer comes once the reader waits.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Puts the full device behind the same descriptor number, so the running service keeps writing
  // to out[1] and now fails.
  ASSERT_EQ(::dup2(full, out[1]), out[1]);
  ::close(full);
  // The delay of 100 ms gives the reader time to go back to waiting for input, so the failed write
  // happens on a worker while nothing arrives to wake the reader.
  const std::string call = request("1", "tools/call", R"({"name":"echo","arguments":{"text":"a","delay_ms":100}})");
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  // A bound on waiting, never a measure.
  const bool over = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(over) << "the service kept waiting for input after the answer to its call could not be written";
  ::close(in[1]);
  server.join();
  const auto r = outcome.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot write to standard output: No space left on device");
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

TEST(McpService, EndOfInputBeforeTheHandshakeFails) {
  struct Case {
    std::string input;
    bool ok;
    std::string message;
  };
  const std::string init = initialize_line();
  // Up to the first newline, that is the `initialize` request without the notification that
  // follows it. This separates the two halves of the handshake, each of which has its own message
  // when it is missing.
  const std::string only_initialize = init.substr(0, init.find('\n') + 1);
  // Requests answered or refused before `initialize` do not count as a handshake. Once both halves
  // have arrived, the end of input is a normal end, with or without further requests.
  for (const Case& c : std::vector<Case>{
           {"", false, "connection closed: initialize request"},
           {request("1", "ping"), false, "connection closed: initialize request"},
           {request("1", "tools/list"), false, "connection closed: initialize request"},
           {only_initialize, false, "connection closed: initialized notification"},
           {init, true, ""},
           {init + request("1", "ping"), true, ""},
       }) {
    auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), c.input);
    EXPECT_EQ(r.outcome.ok(), c.ok) << c.input;
    if (!c.ok) {
      EXPECT_EQ(r.outcome.error().message(), c.message);
    }
  }
}

// Before the handshake the tools wait for it; a method the server does not serve is not found,
// as it is after (a client probing for a newer protocol falls back to `initialize` on that).
TEST(McpService, RequestsBeforeInitializeAreRefusedButPingIsAnswered) {
  // Id 3 is left free for the `initialize` request sent after these. Methods the server serves get
  // -32600 until the handshake, and those it does not serve get -32601 at any time.
  const std::vector<Answered> cases = {
      {request("1", "ping"), "1", {}, ""},
      {request("2", "tools/list"), "2", -32600, "expected an initialize request first"},
      {request("4", "tools/call", R"({"name":"echo","arguments":{"text":"a"}})"), "4", -32600,
       "expected an initialize request first"},
      {request("5", "server/discover", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})"), "5",
       -32601, "server/discover"},
      {request("6", "prompts/list"), "6", -32601, "prompts/list"},
  };
  std::string input;
  for (const auto& c : cases) input += c.line;
  auto r = run_session(kInfo, test_tools(std::make_shared<Counter>()), input + initialize_line("2025-06-18", 3));
  ASSERT_TRUE(r.outcome.ok());
  // One answer for each early request and one for `initialize`; the notification after it has
  // none.
  ASSERT_EQ(r.out.size(), cases.size() + 1) << r.raw;
  expect_answered(r, cases);
  EXPECT_TRUE(answer_for(r, "3")["result"].contains("serverInfo"));
}

TEST(McpService, ToolsListSortsByNameBytes) {
  ToolTable t;
  // Added out of order, with names that tell byte order from other orders: 'B' (0x42) sorts before
  // 'a' (0x61), '-' (0x2D) before '_' (0x5F), and "alpha" before the names it begins.
  for (const char* n : {"zeta", "alpha_b", "alpha", "Beta", "alpha-a"})
    t.add(ToolDef{n, "d", no_arguments_schema(), nullptr, {}}, [](Value) -> std::variant<RpcError, Work> {
      return Work([] { return ToolOutcome::result(Value::object()); });
    });
  // Adding a name a second time replaces the entry and makes no duplicate, so the list stays at
  // five. The null handler is harmless here because listing runs no tool.
  t.add(ToolDef{"zeta", "replaced", no_arguments_schema(), nullptr, {}}, nullptr);
  const Value list = t.list();
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "alpha-a", "alpha_b", "zeta"}));
  EXPECT_EQ(list[4]["description"], "replaced");
}

TEST(McpService, ToolNameFormat) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Names of 1 to 128 characters pass, with ASCII letters, digits, '.', '-' and '_' inside them.
  // The rows at 128 and 129 stand on either side of the length limit; "-diff" and "diff." show
  // that punctuation allowed in the middle is refused at the ends.
  for (const Case& c : std::vector<Case>{{"diff", true},
                                         {"put_section", true},
                                         {"a.b-c_D9", true},
                                         {std::string(128, 'a'), true},
                                         {std::string(129, 'a'), false},
                                         {"", false},
                                         {"-diff", false},
                                         {"diff.", false},
                                         {"di ff", false},
                                         {"dïff", false},
                                         {"a/b", false}}) {
    EXPECT_EQ(valid_tool_name(c.name), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp
