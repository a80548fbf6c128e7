// Failure values shared by every module: the workspace `Error` with its five variants, the
// `Failure` (a message with an ordered chain of causes and its two renderings) and the results
// that carry them: `Result<T>` (a value or a Failure), `ErrorResult<T>` (a value or a workspace
// Error) and `ReasonResult<T>` (a value or a bare reason text). Exceptions never cross a module
// boundary; operations return one of these instead.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vintrel_core::error {

/// An operating-system I/O error: its errno (0 when it has none) and its own text.
struct IoError {
  int code = 0;
  std::string text;

  /// The error of `errno`-style `code`, with the system's text for it.
  static IoError from_errno(int code);
  /// The current `errno`.
  static IoError last() { return from_errno(errno); }
  /// The same error said of the file `name` and of the step that failed: its text becomes
  /// "{name}: {step}: {text}" ("drafts.lock: cannot open the lock: Is a directory").
  IoError said_of(std::string_view name, std::string_view step) &&;
};

/// An error of the JSON reader or writer. `line` 0 means it carries no position.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::optional<IoError> io;  // set when the error came from reading a stream
  bool too_large = false;     // a value over the bytes its reader allows (`ParseOptions::max_value_bytes`)
};

/// An error of the YAML reader, with its own text; `kind` tells the refusals a reader of its own
/// may say in its own words (`key`: the mapping key met twice).
struct YamlError {
  enum class Kind { Other, SeveralDocuments, RepeatedKey };
  std::string message;
  Kind kind = Kind::Other;
  std::string key;
};

/// The workspace error: Usage, Tool, Io, Json or Yaml.
class Error {
 public:
  enum class Kind { Usage, Tool, Io, Json, Yaml };

  static Error usage(std::string text) { return Error(Kind::Usage, std::move(text)); }
  static Error tool(std::string text) { return Error(Kind::Tool, std::move(text)); }
  Error(IoError e) : v_(std::move(e)) {}    // NOLINT: converts implicitly
  Error(JsonError e) : v_(std::move(e)) {}  // NOLINT: converts implicitly
  Error(YamlError e) : v_(std::move(e)) {}  // NOLINT: converts implicitly

  Kind kind() const;
  /// The text shown to users.
  std::string text() const;
  /// The next error in the chain of causes, when there is one (the wrappers are transparent).
  std::optional<std::string> cause() const;
  /// Variant name and payload, for diagnostics only: `Usage("…")`, `Io(…)`.
  std::string debug() const;

  const IoError* io() const { return std::get_if<IoError>(&v_); }
  const JsonError* json() const { return std::get_if<JsonError>(&v_); }
  const YamlError* yaml() const { return std::get_if<YamlError>(&v_); }

 private:
  struct Text {
    Kind kind;
    std::string text;
  };
  Error(Kind k, std::string t) : v_(Text{k, std::move(t)}) {}
  std::variant<Text, IoError, JsonError, YamlError> v_;
};

/// A failure: a message and an ordered chain of causes.
class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  /// The failure of a workspace error: its text, then its cause when it has one.
  Failure(const Error& e);      // NOLINT: converts implicitly
  Failure(const IoError& e);    // NOLINT: converts implicitly
  Failure(const JsonError& e);  // NOLINT: converts implicitly
  Failure(const YamlError& e);  // NOLINT: converts implicitly

  /// This failure wrapped with a context message; the old message becomes the first cause.
  Failure context(std::string message) const&;
  Failure context(std::string message) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  /// The message, then ": " and each cause.
  std::string one_line() const;
  /// The message; with causes, an empty line, "Caused by:" and one line per cause
  /// (numbered from 0, right-aligned in five characters, when there are two or more).
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

/// The value of an operation, or its failure.
template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, E>,
                                          int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}          // NOLINT
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, E> && !std::is_constructible_v<T, F&&> &&
                                          std::is_constructible_v<E, F&&>,
                                      int> = 0>
  Result(F&& f) : v_(std::in_place_index<1>, E(std::forward<F>(f))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& d) const& {
    return ok() ? value() : T(std::forward<U>(d));
  }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

/// A value or a workspace `Error`.
template <class T>
using ErrorResult = Result<T, Error>;

/// A value or the bare text of the reason it could not be had.
template <class T>
using ReasonResult = Result<T, std::string>;

/// A success without a value.
struct Unit {};
inline constexpr Unit ok_unit{};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using error_type = E;
  Result() = default;
  Result(Unit) {}                    // NOLINT
  Result(E e) : e_(std::move(e)) {}  // NOLINT
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, E> && std::is_constructible_v<E, F&&>, int> = 0>
  Result(F&& f) : e_(E(std::forward<F>(f))) {}  // NOLINT
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace vintrel_core::error

#define VINTREL_CONCAT_INNER(a, b) a##b
#define VINTREL_CONCAT(a, b) VINTREL_CONCAT_INNER(a, b)
/// `VINTREL_TRY(auto x, expr);` declares x from a successful `expr`, or returns its failure.
#define VINTREL_TRY(decl, expr) VINTREL_TRY_IMPL(VINTREL_CONCAT(vintrel_try_, __LINE__), decl, expr)
#define VINTREL_TRY_IMPL(tmp, decl, expr)       \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
/// `VINTREL_CHECK(expr);` returns the failure of a `Result<void>` expression.
#define VINTREL_CHECK(expr)                                               \
  do {                                                                    \
    auto vintrel_check_r = (expr);                                        \
    if (!vintrel_check_r.ok()) return std::move(vintrel_check_r).error(); \
  } while (0)
