// `vintrel open`: brings the desktop app forward on a merge request or a run folder.
#include <cstdlib>
#include <iostream>
#include <variant>

#include "cli/folders.hpp"
#include "cli/handlers.hpp"
#include "cli/open.hpp"
#include "cli/shell_quote.hpp"
#include "core/forge/change.hpp"
#include "core/git.hpp"
#include "core/text.hpp"

namespace vintrel_cli::open_cmd {

namespace fs = std::filesystem;
namespace forge = vintrel_core::forge;

namespace {

// What the typed target resolved to. `run` picks the launch form in run(): true passes `value` as
// a folder, false wraps it in the app's deep link first.
struct Target {
  bool run = false;
  std::string value;        // the run folder, or the change URL or label
  std::string description;  // how messages name it
  std::optional<std::string> note;
};

// An unset, blank or ill-formed UTF-8 value falls back to "vintrel". Trimming serves the blank
// test alone: an accepted value is returned with its spaces.
std::string app_name() {
  const char* v = std::getenv("VINTREL_APP");
  if (v && vintrel_core::text::is_utf8(v) && !vintrel_core::text::trim(v).empty()) return v;
  return "vintrel";
}

// Builds a full URL when the repository has a forge remote, and otherwise keeps a bare label. The
// remote's kind decides the URL's form; the sign in `typed` matters only for the label.
Result<Target> change_of_number(std::uint64_t number, std::string_view typed, const OpenArgs& args) {
  if (auto root = repo_root(args.repo)) {
    if (auto remote = forge::detect(vintrel_core::git::Git(*root))) {
      const auto url = "https://" + remote->host + "/" + remote->path + forge::change_path(remote->kind, number);
      // The remote's host and path come from the repository, so the built URL passes the same
      // check as a typed one. A refusal ends here and does not fall back to the label.
      auto checked = open::check_mr_ref(url);
      if (!checked) return std::move(checked).error();
      return Target{false, *checked, forge::label(remote->kind, number) + " of " + remote->host + "/" + remote->path,
                    std::nullopt};
    }
  }
  // The same bounds as a forge's number: no "!0", no 13 digits.
  auto label = open::check_mr_ref((typed.starts_with('#') ? "#" : "!") + std::to_string(number));
  if (!label) return std::move(label).error();
  return Target{false, *label, *label,
                args.repo.string() +
                    " has no GitLab or GitHub remote: the app finds the change only when one repository is added"};
}

// The order settles ambiguous input: text that parses as a change is taken as one even if a folder
// has that name.
Result<Target> target_of(const OpenArgs& args) {
  const std::string typed(vintrel_core::text::trim(args.target));
  if (const auto spec = forge::parse_change(typed)) {
    if (const auto* n = std::get_if<forge::ChangeNumber>(&*spec)) return change_of_number(n->number, typed, args);
    auto checked = open::check_mr_ref(typed);
    if (!checked) return std::move(checked).error();
    return Target{false, *checked, *checked, std::nullopt};
  }
  // Caught before the folder test, so that a mistyped URL is reported as a URL and not as a
  // missing folder.
  if (typed.find("://") != std::string::npos)
    return Failure("not a GitLab merge request or GitHub pull request URL: " + typed);
  std::error_code ec;
  // The link itself is tested, not what it points to: a dangling link gets past this line and is
  // left to check_run_dir.
  if (!fs::exists(fs::symlink_status(typed, ec)))
    return Failure("not a merge request (URL, !185, #12) nor a run folder: " + typed);
  auto dir = open::check_run_dir(typed, app_data_dir() / "runs");
  if (!dir) return std::move(dir).error();
  const auto folder = dir->string();
  return Target{true, folder, "the run " + folder, std::nullopt};
}

}  // namespace

Result<void> run(OpenArgs args) {
  VINTREL_TRY(const Target target, target_of(args));
  const auto app = app_name();
  const auto command =
      target.run ? open::run_command(app, target.value) : open::change_command(app, open::link(target.value));
  if (target.note) std::cerr << "note: " << *target.note << "\n";
  // Quoted text for the dry run and the messages; the launcher gets `command` itself.
  const auto text = command_line_text(command.program, command.args);
  if (args.dry_run) {
    std::cout << text << "\n";
    return {};
  }
  const auto failed = [&](const std::string& reason) {
    return Failure(reason +
                   "; is the vintrel app installed? Open it once so the system knows its vintrel-app:// links");
  };
  // Two failures are told apart: no launch result at all, and a launcher that ran but reported no
  // success.
  auto ran = open::launch(command, current_or_temp_dir());
  if (!ran) return failed(text + ": " + ran.error().one_line());
  if (!ran->success()) return failed(ran->failure_reason(text));
  std::cout << "Opened " << target.description
            << " in vintrel. No review is started: the app shows the existing review, or the merge request with "
               "its « Lancer la review » button.\n";
  return {};
}

}  // namespace vintrel_cli::open_cmd
