#include "cli/dispatch.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/args.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_cli {

namespace {

// Calls a handler; an exception escaping it becomes the handler's failure.
template <class F, class A>
auto guarded(const F& handler, A args) -> decltype(handler(std::move(args))) {
  try {
    return handler(std::move(args));
  } catch (const std::filesystem::filesystem_error& e) {
    // A path the system refuses (one the user gave, most often) is no fault of this program.
    std::string what = e.code().message();
    if (!e.path1().empty()) what = e.path1().string() + ": " + what;
    return Failure(std::move(what));
  } catch (const std::bad_alloc&) {
    vintrel_core::platform::say_out_of_memory_here();
    return Failure(vintrel_core::platform::out_of_memory_text());
  } catch (const std::exception& e) {
    return Failure(std::string("internal error: ") + e.what());
  } catch (...) {
    return Failure("internal error: unknown exception");
  }
}

class Dispatch {
 public:
  Dispatch(const Handlers& h, std::ostream& out, std::ostream& err) : h_(h), out_(out), err_(err) {}

  int operator()(Facts args) const { return direct("facts", h_.facts, std::move(args)); }
  int operator()(Mcp args) const { return report(h_.mcp, std::move(args)); }
  int operator()(ViewCommand args) const { return report(h_.view, std::move(args)); }
  int operator()(DiscoveryCommand args) const { return report(h_.discovery, std::move(args)); }
  int operator()(ContractArgs args) const { return report(h_.contract, std::move(args)); }
  int operator()(RulesCommand args) const {
    if (auto* verify = std::get_if<rules::Verify>(&args))
      return direct("rules verify", h_.rules_verify, std::move(*verify));
    return direct("rules draft", h_.rules_draft, std::move(std::get<rules::Draft>(args)));
  }
  int operator()(OpenArgs args) const { return direct("open", h_.open, std::move(args)); }

 private:
  // The status a successful handler asked for.
  static int success(const Result<void>&) { return 0; }
  static int success(const Result<Ending>& r) { return r.value() == Ending::StatusOne ? 1 : 0; }

  // Runs a command told as `report` tells it: an allocation refused on one of its threads ends
  // it with "Error: " and why, status 1.
  template <class F, class A>
  int report(const F& handler, A args) const {
    vintrel_core::platform::set_out_of_memory_ending("Error: " + vintrel_core::platform::out_of_memory_text(), 1);
    return report(guarded(handler, std::move(args)));
  }

  // Runs a command told as `direct` tells it: an allocation refused on one of its threads ends
  // it with "vintrel <command>: " and why, status 2.
  template <class F, class A>
  int direct(const char* command, const F& handler, A args) const {
    vintrel_core::platform::set_out_of_memory_ending(
        "vintrel " + std::string(command) + ": " + vintrel_core::platform::out_of_memory_text(), 2);
    return direct(command, guarded(handler, std::move(args)));
  }

  // A failure: "Error: " and the report rendering, status 1.
  template <class R>
  int report(const R& r) const {
    if (r.ok()) return success(r);
    flush();
    // The message may quote the change's names: it stays on its line, as the causes stay
    // indented below it.
    const auto& e = r.error();
    const std::string report = e.report();
    err_ << "Error: " << vintrel_core::text::visible(e.message(), vintrel_core::text::Visible::Form::Line)
         << std::string_view(report).substr(e.message().size()) << '\n'
         << std::flush;
    return 1;
  }

  // A failure: "vintrel <command>: " and the one-line rendering, status 2.
  template <class R>
  int direct(const char* command, const R& r) const {
    if (r.ok()) return success(r);
    flush();
    err_ << "vintrel " << command << ": "
         << vintrel_core::text::visible(r.error().one_line(), vintrel_core::text::Visible::Form::Line) << '\n'
         << std::flush;
    return 2;
  }

  // Results a handler printed come before the failure line.
  void flush() const {
    std::cout.flush();
    out_.flush();
  }

  const Handlers& h_;
  std::ostream& out_;
  std::ostream& err_;
};

// Stands between std::cout and its buffer to keep the reason of the first write that failed,
// which a later flush no longer knows. Unbuffered: every write goes on at once.
class WriteWatch : public std::streambuf {
 public:
  explicit WriteWatch(std::streambuf* inner) : inner_(inner) {}
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    const int_type r = inner_->sputc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(r, traits_type::eof())) note();
    return r;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    errno = 0;
    const std::streamsize r = inner_->sputn(s, n);
    if (r < n) note();
    return r;
  }
  int sync() override {
    errno = 0;
    const int r = inner_->pubsync();
    if (r != 0) note();
    return r;
  }

 private:
  void note() {
    int none = 0;
    error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  }
  std::streambuf* inner_;
  std::atomic<int> error_{0};
};

// Watches std::cout for the life of one run.
class WatchedCout {
 public:
  WatchedCout() : watch_(std::cout.rdbuf()), previous_(std::cout.rdbuf(&watch_)) {}
  ~WatchedCout() { std::cout.rdbuf(previous_); }
  WatchedCout(const WatchedCout&) = delete;
  WatchedCout& operator=(const WatchedCout&) = delete;
  int error() const { return watch_.error(); }

 private:
  WriteWatch watch_;
  std::streambuf* previous_;
};

// Stands between a stream and its buffer to show the text that goes to a terminal, never to
// command it: control characters are made visible (`text::Visible`, in the form of the text
// written). Unbuffered: every write goes on at once, in its shown form.
class VisibleText : public std::streambuf {
 public:
  VisibleText(std::streambuf* inner, vintrel_core::text::Visible::Form form) : inner_(inner), shown_(form) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return pass(std::string_view(&ch, 1)) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return pass(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  // A flush keeps back the start of a character the last write ended inside: the next write
  // may bring its end.
  int sync() override { return inner_->pubsync(); }

 public:
  /// Writes what is held back, for the end of the stream.
  void finish() {
    std::string rest;
    shown_.finish(rest);
    if (!rest.empty()) inner_->sputn(rest.data(), static_cast<std::streamsize>(rest.size()));
    inner_->pubsync();
  }

 private:
  bool pass(std::string_view piece) {
    buffer_.clear();
    shown_.add(piece, buffer_);
    return inner_->sputn(buffer_.data(), static_cast<std::streamsize>(buffer_.size())) ==
           static_cast<std::streamsize>(buffer_.size());
  }
  std::streambuf* inner_;
  vintrel_core::text::Visible shown_;
  std::string buffer_;
};

// Shows the text written to one stream for the life of one run, in `form`; nothing when none.
class ShownStream {
 public:
  ShownStream(std::ostream& stream, std::optional<vintrel_core::text::Visible::Form> form)
      : stream_(stream),
        shown_(stream.rdbuf(), form.value_or(vintrel_core::text::Visible::Form::Text)),
        previous_(form ? stream.rdbuf(&shown_) : nullptr) {}
  ~ShownStream() {
    if (!previous_) return;
    stream_.flush();
    shown_.finish();
    stream_.rdbuf(previous_);
  }
  ShownStream(const ShownStream&) = delete;
  ShownStream& operator=(const ShownStream&) = delete;

 private:
  std::ostream& stream_;
  VisibleText shown_;
  std::streambuf* previous_;
};

// Whether `command` prints JSON on standard output or serves a client there; the other commands
// print text for a reader.
bool prints_json(const CliCommand& command) {
  struct Json {
    bool operator()(const Facts& f) const { return f.json; }
    bool operator()(const Mcp&) const { return true; }
    bool operator()(const ViewCommand& v) const {
      if (const auto* validate = std::get_if<view::Validate>(&v)) return validate->json;
      if (const auto* build = std::get_if<view::Build>(&v)) return build->json;
      return std::holds_alternative<view::FileDiff>(v);
    }
    bool operator()(const DiscoveryCommand& d) const { return std::holds_alternative<discovery::Build>(d); }
    bool operator()(const ContractArgs& c) const { return c.schema; }
    bool operator()(const RulesCommand& r) const {
      if (const auto* verify = std::get_if<rules::Verify>(&r)) return verify->json;
      return std::get<rules::Draft>(r).json;
    }
    bool operator()(const OpenArgs&) const { return false; }
  };
  return std::visit(Json{}, command);
}

// Why what was written to standard output did not all get out, once flushed; nothing when it did.
std::optional<std::string> output_lost(std::ostream& out, const WatchedCout& watched) {
  int code = 0;
  errno = 0;
  out.flush();
  if (out.fail()) code = errno;
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed && code == 0) code = errno;
  if (flushed && !std::ferror(stdout) && !std::cout.fail() && !out.fail()) return std::nullopt;
  if (watched.error() != 0) code = watched.error();
  return vintrel_core::error::IoError::from_errno(code == 0 ? EIO : code).text;
}

// The prefix of a command's failure line ("vintrel facts" for the commands that print their
// own name, "Error" for the others) and the status it ends with.
struct FailureStyle {
  std::string prefix = "Error";
  int status = 1;
};

FailureStyle style_of(const CliCommand& command) {
  if (std::holds_alternative<Facts>(command)) return {"vintrel facts", 2};
  if (std::holds_alternative<OpenArgs>(command)) return {"vintrel open", 2};
  if (const auto* rules = std::get_if<RulesCommand>(&command))
    return {std::holds_alternative<rules::Verify>(*rules) ? "vintrel rules verify" : "vintrel rules draft", 2};
  return {};
}

// A successful ending whose output was lost is a failure.
int checked(int status, std::ostream& out, std::ostream& err, const WatchedCout& watched, const FailureStyle& style) {
  auto lost = output_lost(out, watched);
  if (!lost || status != 0) return status;
  err << style.prefix << ": cannot write to standard output: " << *lost << '\n' << std::flush;
  return style.status;
}

}  // namespace

int run(const std::vector<std::string>& words, const Handlers& handlers, std::ostream& out, std::ostream& err) {
  return run(parse_cli(words), handlers, out, err);
}

int run(std::variant<Cli, parser::Exit> parsed, const Handlers& handlers, std::ostream& out, std::ostream& err) {
  const WatchedCout watched;
  if (auto* exit = std::get_if<parser::Exit>(&parsed)) {
    // A usage failure quotes the word it refuses, which may be a path of the change.
    if (exit->stream == parser::Exit::Stream::Err) {
      err << vintrel_core::text::visible(exit->text) << std::flush;
      return exit->status;
    }
    out << vintrel_core::text::visible(exit->text);
    return checked(exit->status, out, err, watched, FailureStyle{});
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  if (!cli.command) {
    out << kVersionLine << '\n';
    return checked(0, out, err, watched, FailureStyle{});
  }
  // `mcp` talks to its client on standard output and ends by its own rules.
  const bool serves = std::holds_alternative<Mcp>(*cli.command);
  const FailureStyle style = style_of(*cli.command);
  // Text that reaches the terminal is shown, never obeyed: every line of standard error, and
  // standard output, JSON in the form that reads back as the same document; the client of
  // `mcp` gets its messages as they are.
  using Form = vintrel_core::text::Visible::Form;
  const ShownStream shown_out(std::cout, serves                      ? std::nullopt
                                         : prints_json(*cli.command) ? std::optional(Form::Json)
                                                                     : std::optional(Form::Text));
  const ShownStream shown_err(std::cerr, Form::Text);
  int status = std::visit(Dispatch(handlers, out, err), std::move(*cli.command));
  if (serves) {
    (void)output_lost(out, watched);
    return status;
  }
  return checked(status, out, err, watched, style);
}

}  // namespace vintrel_cli
