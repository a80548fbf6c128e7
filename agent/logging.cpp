/*
 * Turns log events into text lines and writes them to standard error or an appended file.
 * `install` builds a sink and a logger, pairs the logger with the filter in one constant state and
 * publishes that state atomically. `event` filters first, then joins target, message and fields
 * into one text; the sink adds time and level and does the write. Events of the core library enter
 * through `core_sink` and take the same path. Until `install` has succeeded once, events are
 * dropped.
 */
#include "agent/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"

namespace vintrel_agent::logging {

namespace err = vintrel_core::error;

namespace {

// Reads a level name into `out` (nothing for "off"); false when the name is not a level.
bool level_named(std::string_view s, std::optional<Level>& out) {
  // Case is folded first, so "WARN" and "Warning" both give Level::Warn. `out` keeps its old value
  // when the name is not a level.
  const std::string low = vintrel_core::text::ascii_lower(s);
  if (low == "trace") out = Level::Trace;
  else if (low == "debug") out = Level::Debug;
  else if (low == "info") out = Level::Info;
  else if (low == "warn" || low == "warning") out = Level::Warn;
  else if (low == "error") out = Level::Error;
  else if (low == "off") out.reset();
  else return false;
  return true;
}

// A sink that writes each formatted line to a descriptor in one write.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // An owned descriptor is closed with the sink. Standard error is passed as not owned, so
  // dropping the logger leaves it open for the rest of the process.
  FdSink(int fd, bool owned, bool colour) : fd_(fd), owned_(owned), colour_(colour) {}
  ~FdSink() override {
    if (owned_) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so lines logged by several threads do not mix.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line;
    // Time (27 bytes), level (5), two colour codes (5 and 4), two spaces and the newline make 44,
    // so 64 spare bytes avoid regrowth unless `visible` lengthens the message.
    line.reserve(msg.payload.size() + 64);
    line += stamp(msg.time);
    line += ' ';
    const char* name = "INFO";
    const char* code = "\x1b[32m";
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        code = "\x1b[35m";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        code = "\x1b[34m";
        break;
      case spdlog::level::info:
        // INFO and WARN are padded to five characters so that the messages line up.
        name = " INFO";
        code = "\x1b[32m";
        break;
      case spdlog::level::warn:
        name = " WARN";
        code = "\x1b[33m";
        break;
      default:
        name = "ERROR";
        code = "\x1b[31m";
        break;
    }
    if (colour_) line += code;
    line += name;
    if (colour_) line += "\x1b[0m";
    line += ' ';
    // The message may quote the change: its control characters are shown, never obeyed.
    line += vintrel_core::text::visible(std::string_view(msg.payload.data(), msg.payload.size()));
    line += '\n';
    std::string_view rest = line;
    // A short write leaves its remainder for the next turn and an interrupted one is retried. Any
    // other failure drops the rest of the line, since there is no caller to report it to.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void flush_() override {}

 private:
  static std::string stamp(spdlog::log_clock::time_point t) {
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
    // The part below the second, printed with six digits: 12.000345 s leaves 345, written as
    // ".000345".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
    const std::time_t tt = spdlog::log_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
  }
  int fd_;
  bool owned_;
  bool colour_;
};

// Filter and logger are replaced as one, so a reader never pairs the filter of one install with
// the logger of another.
struct State {
  Filter filter;
  std::shared_ptr<spdlog::logger> logger;
};

// Serialises installers only; readers go through the atomic load.
std::mutex g_install;
std::shared_ptr<const State> g_state;  // read through std::atomic_load

// The returned pointer keeps the state and its logger alive while an event is written, even when
// `install` replaces them meanwhile.
std::shared_ptr<const State> state() { return std::atomic_load(&g_state); }

spdlog::level::level_enum spd(Level l) {
  switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

void core_sink(Level level, std::string_view target, std::string_view message) { event(level, target, message); }

// Whether `fd` is the file, pipe or socket of the standard output (a device such as /dev/null
// may be both without harm).
bool is_standard_output(int fd) {
  struct stat a = {};
  struct stat b = {};
  // Device and inode identify the file whatever path opened it: with output redirected to out.txt,
  // a link to out.txt matches too. A descriptor that cannot be examined counts as different.
  if (::fstat(fd, &a) != 0 || ::fstat(STDOUT_FILENO, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && !S_ISCHR(a.st_mode);
}

}  // namespace

// The longest matching target wins, whatever the order of the list. A match ends at a "::"
// boundary: "core" covers "core" and "core::json", not "corex". Because of `>=`, the later of two
// directives for the same target wins.
bool Filter::enabled(Level level, std::string_view target) const {
  const std::optional<Level>* chosen = &fallback;
  std::size_t best = 0;
  for (const auto& [prefix, lvl] : targets) {
    const bool match = target.size() >= prefix.size() && target.substr(0, prefix.size()) == prefix &&
                       (target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::");
    if (match && prefix.size() >= best) {
      best = prefix.size();
      chosen = &lvl;
    }
  }
  // Needs Level's numbers to grow with verbosity: when Info is chosen, Error passes and Debug does
  // not. A chosen entry without a level blocks everything.
  return chosen->has_value() && static_cast<int>(level) <= static_cast<int>(**chosen);
}

// "info,core=debug" gives the fallback Info and one target entry. Empty directives are skipped, so
// "info,,core=debug" reads the same, while a text of commas alone gives nothing. One bad directive
// rejects the whole text.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    std::string_view d = vintrel_core::text::trim(text.substr(0, comma));
    if (!d.empty()) {
      const auto eq = d.find('=');
      if (eq == std::string_view::npos) {
        if (!level_named(d, f.fallback)) return std::nullopt;
      } else {
        const std::string_view target = vintrel_core::text::trim(d.substr(0, eq));
        std::optional<Level> l;
        if (!level_named(vintrel_core::text::trim(d.substr(eq + 1)), l) || target.empty()) return std::nullopt;
        f.targets.emplace_back(std::string(target), l);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

Settings from_environment() {
  Settings s;
  if (const char* v = std::getenv("SPDLOG_LEVEL")) {
    // A text that does not parse leaves the default filter in place.
    if (auto f = parse_filter(v)) s.filter = std::move(*f);
  }
  if (const char* v = std::getenv("VINTREL_LOG"); v && *v) s.file = v;
  if (const char* v = std::getenv("NO_COLOR"); v && *v) s.colour = false;
  return s;
}

err::Result<void> install(const Settings& settings) {
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (settings.file) {
    // O_APPEND puts each write at the current end of the file, even when another process appends
    // too. O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(settings.file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return err::Failure(err::IoError::last()).context("VINTREL_LOG: " + *settings.file);
    }
    if (is_standard_output(fd)) {
      ::close(fd);
      return err::Failure("VINTREL_LOG: " + *settings.file +
                          ": it is the standard output, which carries the MCP messages, never the log");
    }
    sink = std::make_shared<FdSink>(fd, true, false);
  } else {
    sink = std::make_shared<FdSink>(STDERR_FILENO, false, settings.colour);
  }
  auto logger = std::make_shared<spdlog::logger>("vintrel", sink);
  // The logger lets every level through because `Filter` has already decided, per target.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  auto st = std::make_shared<State>();
  st->filter = settings.filter;
  st->logger = std::move(logger);
  {
    std::lock_guard<std::mutex> lock(g_install);
    std::atomic_store(&g_state, std::shared_ptr<const State>(std::move(st)));
  }
  // Routed last, so that a core event arriving at once already finds the new state.
  vintrel_core::log::set_sink(&core_sink);
  return {};
}

bool enabled(Level level, std::string_view target) {
  auto st = state();
  return st && st->filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto st = state();
  if (!st || !st->filter.enabled(level, target)) return;
  std::string text;
  text.reserve(target.size() + message.size() + 32);
  text += target;
  text += ": ";
  text += message;
  for (const auto& [name, value] : fields) {
    text += ' ';
    text += name;
    text += '=';
    text += value;
  }
  // Keep one event on one line.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // Passed as a string view, not as a format string, so braces in a message are printed as they
  // are.
  st->logger->log(spd(level), spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace vintrel_agent::logging
