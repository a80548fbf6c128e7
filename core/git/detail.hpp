// What the git front end's files share: the hardened command form, the short commands started
// at once, and the long-lived object reader. Not for other modules.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/exec.hpp"
#include "core/exec/ahead.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/git/index.hpp"
#include "core/git/reason.hpp"
#include "core/git/tree_paths.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::git::detail {

namespace fs = std::filesystem;
using error::Error;

/// The settings every git run starts with, before its own arguments, whichever runner starts it
/// (the front end, the hardened runner of worktrees, the consumer search): no pager, paths
/// printed unquoted, no hint of the grafts file the environment names, and no program started on
/// a configuration's say (file-system monitor, hooks, the ext transport, submodules), files told
/// binary by their bytes, whatever the user's default diff driver says, and no replace ref
/// followed, whatever core.useReplaceRefs says (it wins over the environment's variable). Each
/// runner adds its own settings after them.
const std::vector<std::string>& common_prefix();
/// The environment every git run gets, whichever runner starts it: no prompt, the C locale, no
/// optional locks (a read never rewrites the index), neither replace refs nor grafts (they would
/// show other objects than the ids name, and give commits other parents than they have).
const exec::EnvPairs& common_env();
/// `args` after the settings every git command runs with.
std::vector<std::string> with_prefix(const std::vector<std::string>& args);
/// `s` without spaces, tabs and line ends at either end.
std::string_view trim(std::string_view s);
/// The environment that tells git the repository of `folder` when its working tree does not lead
/// to it (`named_repository`): GIT_DIR and GIT_WORK_TREE as git named them; nothing otherwise.
exec::EnvPairs repository_env(const fs::path& folder);
/// The runner's options for git in `folder`: a clean environment of git's own.
exec::ExecOptions git_options(const fs::path& folder);
/// The repository folder git finds from `folder`: the one git named for the working tree it lies
/// in when the tree does not lead to it (`learn_repository`), else the ".git" folder of that
/// tree, the one a ".git" file names, or `folder` or a folder above it when that is a repository
/// itself; none when its files do not tell (git then finds it alone).
std::optional<fs::path> repository_folder(const fs::path& folder);

/// A working tree whose repository lies outside it, where nothing in the tree names it (the
/// repository's `core.worktree` names the tree): its top and the repository's folder.
struct NamedRepository {
  fs::path top;
  fs::path git_dir;
};
/// Keeps what git said of a working tree (its top, and its repository's folder, as `rev-parse
/// --show-toplevel --absolute-git-dir` prints them) when the tree does not lead to that folder:
/// every later git run in the tree is told both, since git cannot find them from there.
void learn_repository(const fs::path& top, const fs::path& git_dir);
/// The repository git named for the working tree `folder` lies in, when that tree does not lead
/// to it (`learn_repository`); none for any other folder (a repository of its own nested in the
/// tree, say).
std::optional<NamedRepository> named_repository(const fs::path& folder);
/// The runner's options for a diff of two commits asked from `folder`, with `args` (git's
/// arguments, prefix aside) naming its repository first: git runs in the repository folder
/// named by `--git-dir`, where it reads no working tree, no system attributes and an index that
/// is not there (an empty name), so that no attributes file of the tree, the change
/// or the machine tells it a file's kind. When the repository has an attributes file of its own
/// (`info/attributes`), the folder named is one made in `own` (kept by the caller while git
/// runs) that borrows the repository's objects and holds none of its attributes.
exec::ExecOptions committed_options(const fs::path& folder, std::vector<std::string>& args,
                                    std::optional<file::TempFolder>& own);
/// Whether git ran to its own end, so that its status is its answer: it started, was not ended
/// by the runner or a signal, and exited.
bool answered(const exec::ExecBytes& r);
/// "git <subcommand>", for messages.
std::string label_of(std::string_view subcommand);
/// Whether an argument holds a NUL byte (no command line can carry it).
bool holds_nul(const std::vector<std::string>& args);
/// Runs git in `folder` to its end, its output kept whole up to `tuning::kGitOutput`.
exec::ExecBytes run_to_end(const fs::path& folder, const std::vector<std::string>& args);
/// An I/O failure as the front end reports it.
Error io_error(const std::error_code& ec);
/// git's raw standard output for `args` after the common prefix, failures named by
/// "git <subcommand>".
error::ErrorResult<std::string> run_bytes(const fs::path& folder, const std::vector<std::string>& args,
                                          std::string_view subcommand);
/// The entries of a NUL-separated listing.
std::vector<std::string> split_nul(std::string_view s);
/// The filter drivers configured anywhere, as `git config -z --name-only --get-regexp` lists them.
std::vector<std::string> filter_config_args();
/// The "-c" settings that turn off every filter driver named in `listed` (the answer of
/// `filter_config_args`): no clean, smudge or process command, none required. Failure: why the
/// listing failed, or nothing when a driver's name cannot be given back on the command line.
error::ReasonResult<std::vector<std::string>> filters_off(const exec::ExecBytes& listed);

/// The paths of the blobs of `revision`'s tree that the repository of `folder` lacks and no
/// promisor remote promises (a copy made without its largest files, say), in git's order; empty
/// when it holds them all. Fails with git's error when git cannot answer, or when it lacks a
/// tree of the revision, without which no checkout can be made.
error::ErrorResult<std::vector<std::string>> lacking_blobs(const fs::path& folder, std::string_view revision);
/// Checks out the HEAD of the worktree at `worktree`, added without a checkout, into its index
/// and files, all but `left_out`, which the index keeps as a sparse checkout keeps the files it
/// leaves out. Failure: git's error.
error::ErrorResult<void> check_out_all_but(const fs::path& worktree, const std::vector<std::string>& left_out);

// A short git command started at once, beside the caller, and read only when its answer is
// wanted (its output must fit the pipe meanwhile); ended unread when it is not.
class Started {
 public:
  Started(const fs::path& folder, const std::vector<std::string>& args)
      : child_("git", with_prefix(args), git_options(folder), exec::ChildInput::Null) {}

  /// How it ended, with its whole standard output.
  const exec::ExecBytes& result() {
    if (!result_) {
      std::string out;
      exec::Child& child = child_.get();
      const auto how = child.exchange({}, [&](std::string_view piece) {
        out.append(piece);
        return true;
      });
      result_ = child.finish();
      if (how == exec::Exchange::Failed && !result_->error) result_->error = child.error();
      result_->stdout = std::move(out);
    }
    return *result_;
  }

  /// The output, as text, when git succeeded.
  std::optional<std::string> output() {
    const auto& r = result();
    if (r.error || r.code != 0) return std::nullopt;
    return text::to_utf8_lossy(r.stdout);
  }

 private:
  exec::ChildAhead child_;
  std::optional<exec::ExecBytes> result_;
};

// The filter drivers configured anywhere, as `git config -z --name-only --get-regexp` lists them.

/// An index read without git, with where it was found.
struct FoundIndex {
  index::Place place;
  index::Index index;
};

// One long-lived `git cat-file --batch-command --buffer -z`: each call writes its commands and a
// flush, then reads the answers in order as they come. Calls from several threads are answered
// in turn; a call's commands reach git while the calls before it are answered.
class ObjectReader {
 public:
  using Answer = ObjectAnswer;

  /// Whether the reader of a run also lists the filter drivers for the working-tree check.
  enum class Filters { Listed, NotListed };

  ObjectReader(const fs::path& folder, std::uint64_t max_body, Filters filters)
      : folder_(folder),
        max_body_(max_body),
        child_("git", with_prefix({"cat-file", "--batch-command", "--buffer", "-z"}), git_options(folder),
               exec::ChildInput::Pipe) {
    if (filters == Filters::Listed) filters_.emplace(folder, filter_config_args());
  }
  ~ObjectReader() { close_ahead(); }
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  /// The answer of the filter-driver listing (started with the reader when it was asked for).
  exec::ExecBytes filter_keys() {
    std::lock_guard<std::mutex> lock(filters_mutex_);
    if (!filters_) filters_.emplace(folder_, filter_config_args());
    return filters_->result();
  }

  /// The answers to `command` ("info" or "contents") for each name, in order; git's failure
  /// text when the process cannot answer (it then answers nothing more). Questions of several
  /// threads are answered in the order they were taken; each is written to git as soon as it is
  /// taken when the process's input has room for it whole (git reads it while the questions
  /// before it are answered), else in its turn, while its answers are read.
  /// With `as_text`, a body found binary (`looks_binary` of its first `kBinaryProbe` bytes) is
  /// not kept past those bytes: it is skipped as it comes, and its answer is marked `binary`.
  error::ErrorResult<std::vector<Answer>> ask(std::string_view command, const std::vector<std::string>& names,
                                              bool as_text = false) {
    std::vector<Answer> answers(names.size());
    std::vector<std::size_t> asked;  // names that can be sent: a NUL would end the request
    std::string input;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].find('\0') != std::string::npos) continue;
      asked.push_back(i);
      input.append(command);
      input += ' ';
      input += names[i];
      input += '\0';
    }
    input += "flush";
    input += '\0';

    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) return Error::tool(*broken_);
    if (closing_) return Error::tool(std::string(kClosed));
    if (asked.empty()) return answers;
    if (!ahead_opened_) {
      ahead_opened_ = true;
      ahead_ = child_.get().duplicate_input();
    }
    const std::uint64_t ticket = next_ticket_++;
    std::string_view unsent = input;
    // Bytes of an earlier question still to be written come first: this one waits its turn.
    if (unwritten_ == 0 && ahead_ >= 0) {
      ssize_t k;
      do {
        k = ::write(ahead_, unsent.data(), unsent.size());
      } while (k < 0 && errno == EINTR);
      if (k > 0) unsent.remove_prefix(static_cast<std::size_t>(k));
    }
    const bool deferred = !unsent.empty();
    if (deferred) ++unwritten_;
    turn_.wait(lock, [&] { return serving_ == ticket || broken_; });
    if (broken_) return Error::tool(*broken_);
    // What the question before read past its own answers begins this one's.
    std::string carried = std::move(leftover_);
    leftover_.clear();
    lock.unlock();

    // Should the reading throw, the questions after this one are not left waiting for it.
    struct Turn {
      ObjectReader& reader;
      std::unique_lock<std::mutex>& lock;
      bool taken = false;
      ~Turn() {
        if (taken) return;
        if (!lock.owns_lock()) lock.lock();
        reader.close_ahead();
        reader.child_.get().kill();
        if (!reader.broken_) reader.broken_ = "git cat-file --batch failed: its answers were not read";
        reader.turn_.notify_all();
      }
    } turn{*this, lock};
    Parse parse(names, asked, answers, command == "contents", max_body_, as_text);
    std::string rest;  // what is read past this question's answers: the next one's
    exec::Exchange how = exec::Exchange::Stopped;
    if (!carried.empty()) parse.feed(carried, rest);
    if (!parse.done() || !unsent.empty())
      how = child_.get().exchange(unsent, [&](std::string_view chunk) { return parse.feed(chunk, rest); });

    lock.lock();
    turn.taken = true;
    if (deferred) --unwritten_;
    if (how == exec::Exchange::Stopped && parse.done()) {
      leftover_ = std::move(rest);
      ++serving_;
      turn_.notify_all();
      return answers;
    }
    // The process ended or failed before its last answer: it answers no more.
    close_ahead();
    auto end = child_.get().finish(true);
    ended_ = true;
    std::string why;
    if (end.error) {
      why = *end.error;
    } else {
      why = error_line(text::to_utf8_lossy(end.stderr));
      if (why.empty()) why = "git exited with " + (end.code ? std::to_string(*end.code) : "?");
    }
    broken_ = "git cat-file --batch failed: " + why;
    turn_.notify_all();
    return Error::tool(*broken_);
  }

  /// Whether the process answers no more questions, or is being closed.
  bool broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_.has_value() || closing_;
  }

  /// Ends the process's input once the questions taken are answered: it ends on its own while
  /// the caller goes on, and answers nothing more (questions go to git one by one).
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    turn_.wait(lock, [&] { return serving_ == next_ticket_ || broken_; });
    if (broken_) return;
    broken_ = std::string(kClosed);
    close_ahead();
    try {
      child_.get().end_input();
    } catch (...) {
      // It never started: nothing to close.
    }
    turn_.notify_all();
  }

  /// Closes the process's input, as `close` does, and waits for its end, so that the process
  /// is not left behind when the caller ends.
  void end() {
    close();
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    try {
      (void)child_.get().finish();
    } catch (...) {
      // It never started: nothing to wait for.
    }
    std::lock_guard<std::mutex> listed(filters_mutex_);
    if (filters_) (void)filters_->result();
  }

  const fs::path& folder() const { return folder_; }

  /// The folder's index with where it was found, for object ids of `id_bytes` bytes; read
  /// once (again only for ids of another length), none when it cannot be read without git.
  std::shared_ptr<const FoundIndex> found_index(std::size_t id_bytes) {
    std::lock_guard<std::mutex> lock(index_mutex_);
    if (!index_read_ || index_id_bytes_ != id_bytes) {
      index_read_ = true;
      index_id_bytes_ = id_bytes;
      index_.reset();
      if (const auto& place = index_place().first)
        if (auto read = index::read(*place, id_bytes))
          index_ = std::make_shared<const FoundIndex>(FoundIndex{*place, std::move(*read)});
    }
    return index_;
  }

  /// The folder's index when it was read already (`found_index`), none otherwise.
  std::shared_ptr<const FoundIndex> index_if_read() {
    std::lock_guard<std::mutex> lock(index_mutex_);
    return index_;
  }

  /// The id of the tree `revision` names, as git answers "info <revision>^{tree}"; none when it
  /// names none. A full commit id's is asked once. Fails as `ask` does.
  error::ErrorResult<std::optional<std::string>> tree_of(std::string_view revision) {
    const bool lasting = is_full_id(revision);
    if (lasting) {
      std::lock_guard<std::mutex> lock(trees_mutex_);
      if (const auto it = trees_.find(std::string(revision)); it != trees_.end()) return it->second;
    }
    VINTREL_TRY(auto answers, ask("info", {std::string(revision) + "^{tree}"}));
    auto& a = answers[0];
    std::optional<std::string> tree;
    if (a.found && a.type == "tree") tree = std::move(a.id);
    if (lasting) {
      std::lock_guard<std::mutex> lock(trees_mutex_);
      trees_.emplace(std::string(revision), tree);
    }
    return tree;
  }

  /// What paths name at revisions, as this reader has found it.
  TreePaths& tree_paths() { return tree_paths_; }

  /// The commit HEAD names as `index::head_commit` reads it, found once with the index's place
  /// and before the index is read: none when the index cannot be found without git.
  std::optional<std::string> index_head() {
    std::lock_guard<std::mutex> lock(index_mutex_);
    return index_place().second;
  }

 private:
  // Reads the answers from the output pieces as they come.
  struct Parse {
    Parse(const std::vector<std::string>& n, const std::vector<std::size_t>& a, std::vector<Answer>& out,
          bool with_contents, std::uint64_t max, bool text)
        : names(n), asked(a), answers(out), contents(with_contents), max_body(max), as_text(text) {}

    const std::vector<std::string>& names;
    const std::vector<std::size_t>& asked;
    std::vector<Answer>& answers;
    bool contents;
    std::uint64_t max_body;
    bool as_text;            // binary bodies are skipped once their first bytes tell them
    bool probing = false;    // the current body's first bytes are still to be looked at
    std::uint64_t size = 0;  // the current body's size
    std::size_t next = 0;    // index in `asked`
    std::string head;        // the header bytes read so far
    std::uint64_t left = 0;  // body bytes still to come (plus its final newline)
    bool in_body = false;
    bool keep = false;

    bool done() const { return next == asked.size(); }

    // Whether `head` is a whole "<name> missing" (or ambiguous) echo, or could still become one.
    enum class Echo { No, Whole, Partial };
    Echo echo() const {
      const std::string& name = names[asked[next]];
      Echo seen = Echo::No;
      for (const std::string_view word : {" missing\n", " ambiguous\n"}) {
        const std::string whole = name + std::string(word);
        if (head.size() > whole.size() || whole.compare(0, head.size(), head) != 0) continue;
        if (head.size() == whole.size()) return Echo::Whole;
        seen = Echo::Partial;
      }
      return seen;
    }

    // Reads a header "<id> <type> <size>" into the current answer; false when it does not read.
    bool header(std::string_view line) {
      std::vector<std::string_view> parts;
      for (std::size_t i = 0;;) {
        const auto sp = line.find(' ', i);
        parts.push_back(line.substr(i, sp == std::string_view::npos ? sp : sp - i));
        if (sp == std::string_view::npos) break;
        i = sp + 1;
      }
      if (parts.size() != 3) return false;
      std::string_view digits = parts[2];
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::uint64_t size = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
      Answer& a = answers[asked[next]];
      a.found = true;
      a.id = std::string(parts[0]);
      a.type = std::string(parts[1]);
      a.size = size;
      if (contents) {
        in_body = true;
        left = size + 1;
        this->size = size;
        keep = size <= max_body;
        probing = keep && as_text;
        if (keep) {
          a.body.emplace();
          // Room for what is kept for sure: a body read as text may turn out binary.
          a.body->reserve(static_cast<std::size_t>(probing ? std::min<std::uint64_t>(size, kBinaryProbe) : size));
        }
      }
      return true;
    }

    // Reads `chunk`; what follows the last answer goes to `rest`. False once all came.
    bool feed(std::string_view chunk, std::string& rest) {
      while (!chunk.empty() && !done()) {
        if (in_body) {
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
          Answer& a = answers[asked[next]];
          // The final newline that ends each object is not part of it.
          const std::size_t text = left == take ? take - 1 : take;
          if (keep) a.body->append(chunk.substr(0, text));
          left -= take;
          chunk.remove_prefix(take);
          if (probing && (a.body->size() >= kBinaryProbe || left == 0)) {
            probing = false;
            if (looks_binary(*a.body)) {
              a.binary = true;
              a.body.reset();
              keep = false;
            } else {
              a.body->reserve(static_cast<std::size_t>(size));
            }
          }
          if (left == 0) {
            in_body = false;
            ++next;
          }
          continue;
        }
        // A header: up to its newline, unless the answer echoes a name holding newlines.
        const auto nl = chunk.find('\n');
        head.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1));
        chunk.remove_prefix(nl == std::string_view::npos ? chunk.size() : nl + 1);
        if (head.empty() || head.back() != '\n') continue;
        const Echo e = echo();
        if (e == Echo::Partial) continue;
        // A line that reads as no header is no answer git gives: the request gets none.
        if (e == Echo::No) (void)header(std::string_view(head).substr(0, head.size() - 1));
        head.clear();
        if (!in_body) ++next;
      }
      rest.append(chunk);
      return !done();
    }
  };

  static constexpr std::string_view kClosed = "the batch process was closed";

  void close_ahead() {
    if (ahead_ >= 0) ::close(ahead_);
    ahead_ = -1;
  }

  // Under `mutex_`: the questions taken and answered, the turn of each, the bytes read past
  // the last answers, and a second end of the process's input for the questions written as
  // they are taken (closed before the process's own end, which then ends its input).
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::size_t unwritten_ = 0;  // questions taken whose bytes are not all written yet
  std::string leftover_;
  bool ahead_opened_ = false;
  int ahead_ = -1;
  bool closing_ = false;
  fs::path folder_;
  std::uint64_t max_body_;
  exec::ChildAhead child_;  // started beside the caller: the first question waits for it
  std::optional<std::string> broken_;
  bool ended_ = false;  // the process's end was waited for
  std::mutex filters_mutex_;
  std::optional<Started> filters_;
  // Where the index is and the commit HEAD names, found once (under `index_mutex_`).
  const std::pair<std::optional<index::Place>, std::optional<std::string>>& index_place() {
    if (!place_found_) {
      place_found_ = true;
      place_.first = index::find(folder_);
      if (place_.first) place_.second = index::head_commit(*place_.first);
    }
    return place_;
  }

  std::mutex index_mutex_;
  bool place_found_ = false;
  std::pair<std::optional<index::Place>, std::optional<std::string>> place_;
  bool index_read_ = false;
  std::size_t index_id_bytes_ = 0;
  std::shared_ptr<const FoundIndex> index_;
  TreePaths tree_paths_;
  std::mutex trees_mutex_;
  std::unordered_map<std::string, std::optional<std::string>> trees_;  // by full commit id
};

/// `Git::files_at` read by a batch process of its own, where a file larger than `max_output`
/// bytes has no text (the front end allows `tuning::kGitOutput`; tests reach the limit with a smaller
/// one).
error::ErrorResult<std::vector<FileText>> files_at(const Git& git, std::string_view revision,
                                                   const std::vector<std::string>& paths, std::uint64_t max_output);

}  // namespace vintrel_core::git::detail

// The module's files call these by their short names.
namespace vintrel_core::git {
using detail::filter_config_args;
using detail::filters_off;
using detail::git_options;
using detail::holds_nul;
using detail::io_error;
using detail::label_of;
using detail::run_bytes;
using detail::run_to_end;
using detail::split_nul;
using detail::Started;
using detail::trim;
using detail::with_prefix;
}  // namespace vintrel_core::git
