#include "agent/mcp/service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "agent/logging.hpp"
#include "core/exec.hpp"
#include "core/idle_release.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace vintrel_agent::mcp {

namespace err = vintrel_core::error;
namespace json = vintrel_core::json;
using logging::Level;

namespace {

constexpr const char* kTarget = "vintrel_agent::mcp::service";

// Writes whole lines to the output; after a failed write (the client went away, a full disk)
// it drops them and keeps the failure, which ends the service.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void send(const Value& message) { send_line(json::to_compact(message)); }
  /// Writes `line`, one message written already, and its newline.
  void send_line(std::string line) {
    line += '\n';
    std::lock_guard<std::mutex> lock(mu_);
    if (broken_) return;
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const err::IoError e = n < 0 ? err::IoError::last() : err::IoError{EIO, "failed to write whole buffer"};
        logging::event(Level::Debug, kTarget, "cannot write to the client", {{"error", e.text}});
        broken_ = e;
        lost_.store(true, std::memory_order_release);
        tell_loss();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  /// Takes the output as lost with `e`, unless a write failed already.
  void lose(err::IoError e) {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken_) return;
    broken_ = std::move(e);
    lost_.store(true, std::memory_order_release);
    tell_loss();
  }
  /// From now on a lost output is told by a byte written to `fd`, so that the reader waiting for
  /// input ends the service instead of waiting for a client that waits for a lost answer.
  void tell_loss_to(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    loss_fd_ = fd;
    if (broken_) tell_loss();
  }
  /// Whether an answer could not be written.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  /// The failure of the write that could not be made, when one could not.
  std::optional<err::IoError> failure() {
    std::lock_guard<std::mutex> lock(mu_);
    return broken_;
  }

 private:
  void tell_loss() {
    const char byte = 1;
    if (loss_fd_ >= 0) (void)!::write(loss_fd_, &byte, 1);
  }

  int fd_;
  int loss_fd_ = -1;
  std::mutex mu_;
  std::optional<err::IoError> broken_;
  std::atomic<bool> lost_{false};
};

// Progress notifications of the calls whose request carried a progress token: one every
// `every` while the call's work waits or runs, each with a larger `progress`, none after the
// call ends (its end waits for a notification being written).
class Progress {
 public:
  Progress(Writer& writer, std::chrono::milliseconds every) : writer_(writer), every_(every) {}
  ~Progress() { stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::uint64_t start(Value token) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::uint64_t handle = ++last_;
    active_.emplace(handle, Entry{std::move(token), 0, std::chrono::steady_clock::now()});
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { loop(); });
    return handle;
  }
  void end(std::uint64_t handle) {
    std::lock_guard<std::mutex> lock(mu_);
    active_.erase(handle);
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Value token;
    std::uint64_t sent = 0;
    std::chrono::steady_clock::time_point since;
  };
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      wake_.wait_for(lock, every_);
      if (stopping_) break;
      const auto now = std::chrono::steady_clock::now();
      for (auto& [handle, e] : active_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - e.since).count();
        Value params = Value::object();
        params["progressToken"] = e.token;
        params["progress"] = ++e.sent;
        params["message"] = "still working, " + std::to_string(seconds) + " s";
        Value m = Value::object();
        m["jsonrpc"] = "2.0";
        m["method"] = "notifications/progress";
        m["params"] = std::move(params);
        writer_.send(m);
      }
    }
  }
  Writer& writer_;
  const std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> active_;
  std::uint64_t last_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// The progress token of a call's `_meta`: a text or an integer, else nothing.
std::optional<Value> progress_token(const Value& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  auto t = meta->find("progressToken");
  if (t == meta->end() || !(t->is_string() || t->is_number_integer())) return std::nullopt;
  return *t;
}

Value response(const Value& id, Value result) {
  Value m = Value::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["result"] = std::move(result);
  return m;
}

// An error whose request is not known (a line that did not read, an id that cannot come back)
// carries no id: the protocol's id is a string or an integer, never null.
Value error_response(const Value& id, const RpcError& e) {
  Value m = Value::object();
  m["jsonrpc"] = "2.0";
  if (!id.is_null()) m["id"] = id;
  m["error"] = Value{{"code", e.code}, {"message", e.message}};
  return m;
}

Value text_content(std::string text) { return Value::array({Value{{"type", "text"}, {"text", std::move(text)}}}); }

// The tool result, or the protocol error, of one outcome; with nothing of `secrets` in it,
// whatever file or record a tool answered from.
Value call_answer(const Value& id, ToolOutcome outcome, const vintrel_core::redact::Secrets& secrets) {
  if (auto* v = std::get_if<Value>(&outcome.v)) {
    vintrel_core::redact::json(*v, secrets);
    Value r = Value::object();
    r["content"] = text_content(json::to_compact(*v));
    r["structuredContent"] = std::move(*v);
    r["isError"] = false;
    return response(id, std::move(r));
  }
  if (auto* text = std::get_if<std::string>(&outcome.v)) {
    Value r = Value::object();
    r["content"] = text_content(vintrel_core::redact::text(*text, secrets));
    r["isError"] = true;
    return response(id, std::move(r));
  }
  RpcError& e = std::get<RpcError>(outcome.v);
  e.message = vintrel_core::redact::text(e.message, secrets);
  return error_response(id, e);
}

// A fixed set of worker threads fed through a bounded queue. A worker that has just finished
// a job watches the queue for a few tens of microseconds before it sleeps, so that calls that
// follow one another do not each pay for waking a thread. A worker frees what its jobs gave up
// itself, in slices of about a millisecond, only while no job waits and `incoming` (a request
// on its way) does not hold. Where the system refuses threads, fewer work; where it refuses
// every one, the construction throws `std::system_error`.
class Pool {
 public:
  Pool(std::size_t workers, std::size_t capacity, std::function<bool()> incoming = {})
      : capacity_(std::max<std::size_t>(capacity, 1)), incoming_(std::move(incoming)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) throw;
        break;
      }
    }
  }
  ~Pool() { finish(); }
  // Queues `job`, waiting while the queue is full.
  void submit(std::function<void()> job) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      not_full_.wait(lock, [this] { return jobs_.size() < capacity_; });
      jobs_.push_back(std::move(job));
      queued_.store(jobs_.size(), std::memory_order_release);
      wake = sleeping_ > 0;
    }
    if (wake) not_empty_.notify_one();
  }
  // Runs every queued job to its end, then stops the workers.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
      stopping_.store(true, std::memory_order_release);
    }
    not_empty_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  bool busy() const {
    return queued_.load(std::memory_order_acquire) > 0 || stopping_.load(std::memory_order_acquire) ||
           (incoming_ && incoming_());
  }

  void loop() {
    vintrel_core::parallel::DrainsWhenIdle drains;
    auto& freed = drains.queue();
    // Taking the lock orders the wake after a worker's look at `freed`, or before it.
    freed.on_push([this] {
      { std::lock_guard<std::mutex> lock(mu_); }
      not_empty_.notify_all();
    });
    const std::function<bool()> busy = [this] { return this->busy(); };
    bool ran = false;
    while (true) {
      if (ran) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
      }
      bool left = freed.pending();
      while (left && !busy()) left = freed.slice(std::chrono::milliseconds(1), busy);
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ++sleeping_;
        const auto ready = [this, &freed] { return closed_ || !jobs_.empty() || freed.pending(); };
        // With memory left to free, the worker looks again soon: the request that made it stop
        // may have gone to another worker.
        if (left) not_empty_.wait_for(lock, std::chrono::milliseconds(1), [this] { return closed_ || !jobs_.empty(); });
        else not_empty_.wait(lock, ready);
        --sleeping_;
        if (jobs_.empty() && !closed_) {
          ran = false;
          continue;
        }
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.store(jobs_.size(), std::memory_order_release);
      }
      not_full_.notify_one();
      job();
      ran = true;
    }
  }
  std::size_t capacity_;
  std::function<bool()> incoming_;
  std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::deque<std::function<void()>> jobs_;
  std::vector<vintrel_core::parallel::Thread> threads_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  int sleeping_ = 0;
  bool closed_ = false;
};

// Waits until `in_fd` has input (or its end, or an error the read tells); false when the client
// has closed its end of `out_fd` first (a pipe without a reader, a socket shut down report it).
bool wait_for_input(int in_fd, int out_fd, int lost) {
  pollfd p[3] = {{in_fd, POLLIN, 0}, {out_fd, 0, 0}, {lost, POLLIN, 0}};
  // The output is watched when it is not the input; an answer that could not be written makes
  // `lost` readable.
  const bool watch_out = in_fd != out_fd;
  if (!watch_out) p[1] = p[2];
  const nfds_t n = (watch_out ? 2 : 1) + (lost >= 0 ? 1 : 0);
  for (;;) {
    const int r = ::poll(p, n, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;
    for (nfds_t i = 1; i < n; ++i)
      if ((p[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return false;
    return true;
  }
}

// While the calls still being worked finish, once the input has ended: a client whose end of the
// output closes meanwhile (killed mid-call) waits for no answer, and the commands of those calls
// (scenarios, tools) are stopped rather than left to run to their time-out.
class ClientWatch {
 public:
  ClientWatch(int in_fd, int out_fd) {
    if (in_fd == out_fd || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    try {
      thread_ = vintrel_core::parallel::Thread([this, out_fd] {
        pollfd p[2] = {{out_fd, 0, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
          const int r = ::poll(p, 2, -1);
          if (r < 0 && errno == EINTR) continue;
          if (r > 0 && (p[0].revents & (POLLERR | POLLHUP)) != 0) vintrel_core::exec::stop_group_commands();
          return;
        }
      });
    } catch (const std::system_error&) {
    }
  }
  ~ClientWatch() {
    if (wake_[1] >= 0) {
      const char byte = 1;
      (void)!::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (const int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  int wake_[2] = {-1, -1};
  vintrel_core::parallel::Thread thread_;
};

// Whether `fd` has input waiting (or its end), asked without waiting.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The text of a panic's message between double quotes, escaped.
std::string quoted(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

enum class Phase { AwaitInitialize, AwaitInitialized, Serving };

// Messages are read as the client's JSON writer may write them: a string cut inside a
// character of two UTF-16 units comes as a lone surrogate escape. A message is UTF-8: one that
// is not is a parse error.
json::ParseOptions message_options() {
  json::ParseOptions o;
  o.lone_surrogates = json::LoneSurrogates::Replace;
  o.invalid_utf8 = json::InvalidUtf8::Reject;
  return o;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// An id the answer can carry as it was sent: a string or an integer of 64 bits.
bool valid_id(const Value& id) { return id.is_string() || id.is_number_integer(); }

// Whether `id` may not be what the client wrote: a string holding U+FFFD, which is also what a
// lone surrogate escape, or bytes that are not UTF-8, read as.
bool maybe_replaced(const Value& id) {
  return id.is_string() && id.get_ref<const std::string&>().find("\xEF\xBF\xBD") != std::string::npos;
}

// Whether `line`, which reads as a message, holds a lone surrogate escape (read as U+FFFD).
bool surrogate_in(std::string_view line) {
  json::ParseOptions strict = message_options();
  strict.lone_surrogates = json::LoneSurrogates::Reject;
  return !json::parse(line, strict).ok();
}

// What a second, lenient reading of a line that did not read finds of its request.
struct Salvaged {
  std::optional<Value> id;  // the last `id` member read before the reading stopped
  bool whole = false;       // the top-level object was read to its end
  bool method = false;      // it has a `method` member
};

// Reads the top-level members of `line` with invalid UTF-8 replaced and no depth limit,
// passing over every value but the id without building it.
Salvaged salvage(std::string_view line) {
  Salvaged out;
  const std::string text = vintrel_core::text::to_utf8_lossy(line);
  json::ParseOptions o = message_options();
  o.max_depth = std::numeric_limits<std::size_t>::max();
  json::Cursor c(text, o);
  if (!c.begin_object().ok()) return out;
  while (true) {
    auto key = c.next_key();
    if (!key.ok()) return out;
    if (!*key) break;
    if (**key == "id") {
      auto v = c.value();
      if (!v.ok()) return out;
      out.id = std::move(v).value();
      continue;
    }
    if (**key == "method") out.method = true;
    if (!c.skip().ok()) return out;
  }
  out.whole = c.finish().ok();
  return out;
}

// The answers of one batch, sent together as one array once every request of the batch has its
// answer (a call's comes from its worker); nothing when the batch held only notifications. The
// answers are kept written, their results within `limit` bytes together: a result past it is
// left out, and its request answered by an error that says so.
class Batch {
 public:
  Batch(Writer& writer, std::size_t limit) : writer_(writer), limit_(limit) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void add(const Value& answer) {
    std::string text = json::to_compact(answer);
    std::lock_guard<std::mutex> lock(mu_);
    keep(answer, std::move(text), false);
  }
  /// Whether the answers fill the limit already (one was left out): a call of the batch is then
  /// not run.
  bool full() {
    std::lock_guard<std::mutex> lock(mu_);
    return full_;
  }
  /// The text of the refusal of a call of the batch once it is `full`.
  std::string refusal() const {
    return "not run: the answers of this batch fill its limit of " + std::to_string(limit_) +
           " bytes; send this call alone";
  }
  /// A call of the batch whose answer comes later.
  void expect() {
    std::lock_guard<std::mutex> lock(mu_);
    ++pending_;
  }
  /// That call's answer, or nothing for a cancelled call.
  void settle(std::optional<Value> answer) {
    std::string text = answer ? json::to_compact(*answer) : std::string();
    std::lock_guard<std::mutex> lock(mu_);
    if (answer) keep(*answer, std::move(text), true);
    --pending_;
    send_when_done();
  }
  /// Every message of the batch has been read.
  void seal() {
    std::lock_guard<std::mutex> lock(mu_);
    sealed_ = true;
    send_when_done();
  }

 private:
  // Keeps `text`, the written `answer`, or the error that it is left out when it is a result that
  // does not fit. An error is kept as it is: it holds no more than its request brought.
  void keep(const Value& answer, std::string text, bool made) {
    if (answer.contains("result")) {
      if (!full_ && text.size() < limit_ - used_) used_ += text.size() + 1;
      else text = left_out(answer, made);
    }
    if (!joined_.empty()) joined_ += ',';
    joined_ += text;
  }
  std::string left_out(const Value& answer, bool made) {
    full_ = true;
    const auto id = answer.find("id");
    const std::string why =
        std::string(made ? "the call was made, but its answer is left out" : "the answer is left out") +
        ": the answers of this batch exceed its limit of " + std::to_string(limit_) + " bytes; send this request alone";
    return json::to_compact(error_response(id != answer.end() ? *id : Value(), {kInternalError, why}));
  }
  void send_when_done() {
    if (!sealed_ || pending_ > 0 || sent_) return;
    sent_ = true;
    if (!joined_.empty()) writer_.send_line("[" + std::move(joined_) + "]");
    joined_ = std::string();
  }
  Writer& writer_;
  const std::size_t limit_;
  std::mutex mu_;
  std::string joined_;    // the answers kept, written and separated by commas
  std::size_t used_ = 0;  // the bytes of the answers kept whole, at most `limit_`
  bool full_ = false;     // an answer was left out
  std::size_t pending_ = 0;
  bool sealed_ = false;
  bool sent_ = false;
};

class Session {
 public:
  Session(const ServerInfo& info, const ToolTable& tools, int in_fd, int out_fd, const ServeOptions& o)
      : info_(info),
        tools_(tools),
        writer_(out_fd),
        secrets_(o.secrets),
        max_batch_(o.max_batch),
        batch_limit_(o.max_batch_answers),
        progress_(writer_, o.progress_every),
        pool_(o.workers, o.queue, [in_fd] { return readable(in_fd); }) {}

  Phase phase() const { return phase_; }
  /// The input has ended: the calls under way are waited for. Those whose answers no one awaits
  /// any more (each of them cancelled) have their commands stopped instead of run to their
  /// time-out.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(calls_mu_);
      input_ended_ = true;
      stop_unawaited();
    }
    pool_.finish();
  }
  bool output_lost() const { return writer_.lost(); }
  void tell_loss_to(int fd) { writer_.tell_loss_to(fd); }
  /// The client has closed its end of the output: nothing written from now on reaches it.
  void output_closed() { writer_.lose(err::IoError::from_errno(EPIPE)); }
  std::optional<err::IoError> output_failure() { return writer_.failure(); }

  void on_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank(line)) return;
    static const json::ParseOptions options = message_options();
    auto parsed = json::parse(line, options);
    if (!parsed) {
      unreadable(line, err::Error(parsed.error()).text());
      return;
    }
    Value msg = std::move(parsed).value();
    if (msg.is_array()) {
      batch(std::move(msg), line);
      return;
    }
    on_message(std::move(msg), nullptr, line);
  }

  /// Answers a line that exceeded the line cap: its id is not known.
  void on_oversized_line(std::size_t max_line) {
    writer_.send(error_response(Value(), {kParseError, "parse error: the message is longer than the limit of " +
                                                           std::to_string(max_line) + " bytes"}));
  }

 private:
  // Where the answers to one message go: the output, or the batch it came in.
  using Reply = std::shared_ptr<Batch>;

  // A call under way, by the compact text of its id; a cancelled one is not answered.
  struct InFlight {
    std::uint64_t progress = 0;
    bool cancelled = false;
  };

  // Once the input has ended, with every call still under way cancelled: no answer is awaited,
  // no cancel can come, and the commands of those calls (scenarios, tools) are stopped, as for a
  // client that is gone. Called with `calls_mu_` held.
  void stop_unawaited() {
    if (!input_ended_ || calls_.empty()) return;
    for (const auto& [key, flight] : calls_)
      if (!flight->cancelled) return;
    vintrel_core::exec::stop_group_commands();
  }

  void answer(const Reply& to, Value m) {
    if (to) to->add(std::move(m));
    else writer_.send(m);
  }

  // A batch is answered by one array of the answers to its requests (a call's where its work
  // ends, so in any order).
  void batch(Value messages, std::string_view line) {
    if (messages.empty()) {
      writer_.send(error_response(Value(), {kInvalidRequest, "invalid request: an empty batch"}));
      return;
    }
    if (messages.size() > max_batch_) {
      writer_.send(error_response(
          Value(), {kInvalidRequest, "invalid request: a batch holds at most " + std::to_string(max_batch_) +
                                         " messages, this one " + std::to_string(messages.size())}));
      return;
    }
    const Reply to = std::make_shared<Batch>(writer_, batch_limit_);
    for (Value& m : messages) on_message(std::move(m), to, line);
    to->seal();
  }

  // `line`: the text the message was read from.
  void on_message(Value msg, const Reply& to, std::string_view line) {
    if (!msg.is_object()) {
      answer(to, error_response(Value(), {kInvalidRequest, "invalid request: a message is one JSON object"}));
      return;
    }
    auto method = msg.find("method");
    auto id = msg.find("id");
    const bool has_method = method != msg.end();
    if (!has_method && (msg.contains("result") || msg.contains("error"))) {
      // A response from the client: this server sends no requests.
      logging::event(Level::Debug, kTarget, "skipping a response from the client");
      return;
    }
    if (id != msg.end() && !valid_id(*id)) {
      answer(to, error_response(Value(), {kInvalidRequest, "invalid request: the id must be a string or an integer"}));
      return;
    }
    if (id != msg.end() && maybe_replaced(*id) && surrogate_in(line)) {
      answer(to, error_response(Value(), {kInvalidRequest,
                                          "invalid request: the id holds a lone surrogate, which "
                                          "cannot come back as it was written"}));
      return;
    }
    const Value no_id;
    const Value& answer_id = id != msg.end() ? *id : no_id;
    if (msg.value("jsonrpc", Value()) != "2.0" || !has_method || !method->is_string()) {
      const char* why = msg.value("jsonrpc", Value()) != "2.0" ? "invalid request: \"jsonrpc\" must be \"2.0\""
                        : !has_method                          ? "invalid request: no method"
                                                               : "invalid request: the method must be a string";
      if (id == msg.end() && has_method) {
        logging::event(Level::Debug, kTarget, "skipping a notification that is not JSON-RPC 2.0", {{"why", why}});
        return;
      }
      answer(to, error_response(answer_id, {kInvalidRequest, why}));
      return;
    }
    const std::string name = method->get<std::string>();
    Value params = msg.contains("params") ? std::move(msg["params"]) : Value();
    if (id == msg.end()) {
      on_notification(name, params);
      return;
    }
    logging::event(Level::Debug, kTarget, "request", {{"method", name}, {"id", json::to_compact(*id)}});
    on_request(*id, name, std::move(params), to);
  }

  // A line that does not read as JSON: answered with its id when a lenient reading finds one,
  // else with none; a notification that reads leniently is only logged.
  void unreadable(std::string_view line, const std::string& error) {
    logging::event(Level::Debug, kTarget, "a line that does not read as JSON", {{"error", error}});
    const Salvaged found = salvage(line);
    if (!found.id && found.whole && found.method) return;
    const Value id = found.id && valid_id(*found.id) && !maybe_replaced(*found.id) ? *found.id : Value();
    writer_.send(error_response(id, {kParseError, "parse error: " + error}));
  }

  void on_notification(const std::string& method, const Value& params) {
    if (method == "notifications/initialized" && phase_ == Phase::AwaitInitialized) {
      phase_ = Phase::Serving;
      logging::event(Level::Info, kTarget, "service initialized");
    }
    if (method == "notifications/cancelled") cancel(params);
  }

  // The client no longer waits for the call whose id it names: its work still runs to its end
  // (its commands stopped once the input has ended, `stop_unawaited`), but it is told no more of
  // it, neither progress nor answer. An id of no call under way (one already answered) changes
  // nothing.
  void cancel(const Value& params) {
    if (!params.is_object()) return;
    auto requested = params.find("requestId");
    if (requested == params.end() || !valid_id(*requested)) return;
    std::lock_guard<std::mutex> lock(calls_mu_);
    auto [first, last] = calls_.equal_range(json::to_compact(*requested));
    for (auto it = first; it != last; ++it) {
      it->second->cancelled = true;
      if (it->second->progress) progress_.end(it->second->progress);
      logging::event(Level::Debug, kTarget, "call cancelled by the client", {{"id", it->first}});
    }
  }

  void on_request(const Value& id, const std::string& method, Value params, const Reply& to) {
    if (method == "initialize") {
      if (phase_ != Phase::AwaitInitialize) {
        answer(to, error_response(id, {kInvalidRequest, "the session is already initialized"}));
        return;
      }
      std::optional<std::string> requested;
      if (params.is_object()) {
        auto v = params.find("protocolVersion");
        if (v != params.end() && v->is_string()) requested = v->get<std::string>();
      }
      answer(to, response(id, initialize_result(info_, requested)));
      phase_ = Phase::AwaitInitialized;
      return;
    }
    if (method == "ping") {
      answer(to, response(id, Value::object()));
      return;
    }
    // A method the server does not serve is not found, before the handshake as after it (a client
    // that probes for a newer protocol first falls back to `initialize` on that answer).
    if (method != "tools/list" && method != "tools/call") {
      answer(to, error_response(id, {kMethodNotFound, method}));
      return;
    }
    if (phase_ == Phase::AwaitInitialize) {
      answer(to, error_response(id, {kInvalidRequest, "expected an initialize request first"}));
      return;
    }
    if (method == "tools/list") {
      if (params.is_object() && params.contains("cursor") && !params["cursor"].is_null()) {
        answer(to, error_response(id, {kInvalidParams, "this list is not paginated, so the server issued no cursor"}));
        return;
      }
      answer(to, response(id, Value{{"tools", tools_.list()}}));
      return;
    }
    call(id, std::move(params), to);
  }

  void call(const Value& id, Value params, const Reply& to) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      answer(to, error_response(id, {kInvalidParams, "tools/call needs the name of a tool"}));
      return;
    }
    const auto* entry = tools_.find(params["name"].get_ref<const std::string&>());
    if (!entry) {
      answer(to, error_response(id, {kInvalidParams, "tool not found"}));
      return;
    }
    // Absent arguments are an empty object; anything sent must be an object (null, an array
    // or a string is refused, whatever the tool).
    Value args = Value::object();
    if (auto a = params.find("arguments"); a != params.end()) {
      if (!a->is_object()) {
        answer(to, error_response(id, {kInvalidParams, "failed to deserialize parameters: " +
                                                           vintrel_core::records::invalid_type(*a, "a map", {})}));
        return;
      }
      args = std::move(*a);
    }
    const auto token = progress_token(params);
    auto routed = entry->route(std::move(args));
    if (auto* e = std::get_if<RpcError>(&routed)) {
      answer(to, call_answer(id, ToolOutcome{std::move(*e)}, secrets_));
      return;
    }
    if (to && to->full()) {
      answer(to, error_response(id, {kInternalError, to->refusal()}));
      return;
    }
    const std::uint64_t task = ++tasks_;
    auto flight = std::make_shared<InFlight>();
    if (token) flight->progress = progress_.start(*token);
    std::string key = json::to_compact(id);
    {
      std::lock_guard<std::mutex> lock(calls_mu_);
      calls_.emplace(key, flight);
    }
    if (to) to->expect();
    pool_.submit([this, id, task, flight, to, key = std::move(key), work = std::move(std::get<Work>(routed))] {
      ToolOutcome out;
      try {
        out = work();
      } catch (const std::bad_alloc&) {
        out = ToolOutcome::refusal(vintrel_core::platform::out_of_memory_text());
      } catch (const std::exception& e) {
        out = ToolOutcome::refusal("internal error: task " + std::to_string(task) + " panicked with message " +
                                   quoted(e.what()));
      } catch (...) {
        out = ToolOutcome::refusal("internal error: task " + std::to_string(task) + " panicked");
      }
      if (flight->progress) progress_.end(flight->progress);
      bool cancelled = false;
      {
        std::lock_guard<std::mutex> lock(calls_mu_);
        cancelled = flight->cancelled;
        auto [first, last] = calls_.equal_range(key);
        for (auto it = first; it != last; ++it) {
          if (it->second != flight) continue;
          calls_.erase(it);
          break;
        }
        stop_unawaited();
      }
      std::optional<Value> a;
      if (!cancelled) a = call_answer(id, std::move(out), secrets_);
      if (to) to->settle(std::move(a));
      else if (a) writer_.send(*a);
    });
  }

  const ServerInfo& info_;
  const ToolTable& tools_;
  Writer writer_;
  const vintrel_core::redact::Secrets& secrets_;  // the options', which outlive the session
  const std::size_t max_batch_;
  const std::size_t batch_limit_;
  Progress progress_;
  std::mutex calls_mu_;
  std::multimap<std::string, std::shared_ptr<InFlight>> calls_;  // the calls under way (an id may be sent twice)
  bool input_ended_ = false;                                     // guarded by calls_mu_
  Phase phase_ = Phase::AwaitInitialize;
  std::atomic<std::uint64_t> tasks_{0};
  Pool pool_;  // last: its workers stop before the rest goes away
};

}  // namespace

Value ToolDef::to_json() const {
  Value t = Value::object();
  t["name"] = name;
  t["description"] = description;
  t["inputSchema"] = input_schema ? *input_schema : Value{{"type", "object"}};
  if (output_schema) t["outputSchema"] = *output_schema;
  Value a = Value::object();
  if (annotations.read_only) a["readOnlyHint"] = *annotations.read_only;
  if (annotations.destructive) a["destructiveHint"] = *annotations.destructive;
  if (annotations.idempotent) a["idempotentHint"] = *annotations.idempotent;
  if (annotations.open_world) a["openWorldHint"] = *annotations.open_world;
  t["annotations"] = std::move(a);
  return t;
}

bool valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  auto edge = [](char c) { return c == '-' || c == '.'; };
  return !edge(name.front()) && !edge(name.back());
}

void ToolTable::add(ToolDef def, Route route) {
  if (!valid_tool_name(def.name)) {
    logging::event(Level::Warn, kTarget, "tool name does not follow the tool-name format", {{"name", def.name}});
  }
  std::string name = def.name;
  entries_.insert_or_assign(std::move(name), Entry{std::move(def), std::move(route)});
}

const ToolTable::Entry* ToolTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Value ToolTable::list() const {
  Value out = Value::array();
  for (const auto& [name, e] : entries_) out.push_back(e.def.to_json());  // std::map: byte order
  return out;
}

// The newest protocol version whose sessions open with `initialize`: what a client that asks for
// a version not known is offered (the versions after it have no handshake to agree one in).
constexpr std::string_view kNewestWithHandshake = "2025-11-25";

const std::vector<std::string_view>& protocol_versions() {
  static const std::vector<std::string_view> v = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
  return v;
}

Value initialize_result(const ServerInfo& info, const std::optional<std::string>& requested) {
  const auto& known = protocol_versions();
  std::string version(kNewestWithHandshake);
  if (requested && std::find(known.begin(), known.end(), *requested) != known.end()) version = *requested;
  Value r = Value::object();
  r["protocolVersion"] = version;
  r["capabilities"] = Value{{"tools", Value::object()}};
  Value server = Value::object();
  server["name"] = "vintrel";
  server["version"] = std::string(vintrel_core::kVersion);
  r["serverInfo"] = std::move(server);
  r["instructions"] = info.instructions;
  return r;
}

err::Result<void> serve(const ServerInfo& info, const ToolTable& tools, int in_fd, int out_fd,
                        const ServeOptions& options) {
  // A client that closes its end must not kill the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  Session session(info, tools, in_fd, out_fd, options);
  std::string line;
  bool discarding = false;
  std::string buf(65536, '\0');
  const std::size_t max_content = options.max_line > 0 ? options.max_line - 1 : 0;
  auto too_long = [&] {
    logging::event(Level::Error, kTarget, "Incoming message exceeded the maximum line length, discarding it",
                   {{"max_line_length", std::to_string(options.max_line)}});
    line.clear();
    line.shrink_to_fit();
    discarding = true;
  };
  std::optional<err::IoError> read_error;
  // Written to once an answer is lost: the wait for input ends with it.
  int loss[2] = {-1, -1};
  if (::pipe2(loss, O_CLOEXEC | O_NONBLOCK) == 0) session.tell_loss_to(loss[1]);
  while (true) {
    if (!wait_for_input(in_fd, out_fd, loss[0])) {
      session.output_closed();
      break;
    }
    const ssize_t n = ::read(in_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = err::IoError::last();
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      const std::string_view part = chunk.substr(0, lf);
      if (!discarding) {
        if (line.size() + part.size() > max_content) too_long();
        else line.append(part);
      }
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (!discarding) session.on_line(line);
      else session.on_oversized_line(options.max_line);
      line.clear();
      discarding = false;
    }
    // No answer can reach the client any more: nothing more is read.
    if (session.output_lost()) break;
  }
  if (!session.output_lost()) {
    if (!discarding && !line.empty()) session.on_line(line);
    else if (discarding) session.on_oversized_line(options.max_line);
  }
  if (session.output_lost()) vintrel_core::exec::stop_group_commands();
  {
    const ClientWatch watch(in_fd, out_fd);
    session.finish();
  }
  session.tell_loss_to(-1);
  for (const int fd : loss)
    if (fd >= 0) ::close(fd);
  const Phase phase = session.phase();
  const auto lost = session.output_failure();
  // A client that has closed its end of the output has left, as one that closes the input does;
  // answers that any other failure lost (a full disk) end the service with it.
  if (lost && lost->code != EPIPE && lost->code != ECONNRESET) {
    const std::string why = "cannot write to standard output: " + lost->text;
    logging::event(Level::Error, kTarget, "service ended", {{"reason", why}});
    return err::Failure(why);
  }
  if (lost) {
    logging::event(Level::Info, kTarget, "service ended", {{"reason", "output closed"}});
  } else if (read_error) {
    logging::event(Level::Info, kTarget, "service ended", {{"reason", read_error->text}});
  } else {
    logging::event(Level::Info, kTarget, "service ended", {{"reason", "input closed"}});
  }
  if (phase == Phase::AwaitInitialize) {
    return err::Failure("connection closed: initialize request");
  }
  if (phase == Phase::AwaitInitialized) {
    return err::Failure("connection closed: initialized notification");
  }
  return {};
}

}  // namespace vintrel_agent::mcp
