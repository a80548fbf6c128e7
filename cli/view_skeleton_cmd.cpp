#include "cli/view_skeleton_cmd.hpp"

#include <iostream>

#include "cli/folders.hpp"
#include "cli/view_build_cmd.hpp"
#include "cli/view_validate_cmd.hpp"
#include "core/git.hpp"
#include "core/run.hpp"
#include "view/skeleton/write.hpp"

namespace vintrel_cli::view_cmd {

namespace fs = std::filesystem;

Result<Ending> skeleton(const view::Skeleton& args, std::ostream& out) {
  // Reading a partial clone may fetch what it lacks: the command says so once it has read.
  const auto promised = vintrel_core::git::Git(args.repo).promisor_packs();
  // What every skeleton needs is made while git answers.
  const vintrel_view::skeleton::Groundwork groundwork;
  // For full ids, the diff and the subject of head are asked at once, as if base were the
  // merge-base, for abbreviated ones once the git run that finds the top folder has told what
  // settles the range without more, and for other names as soon as one batch process has told
  // their commits, while that run goes on.
  using vintrel_core::git::Git;
  const Git early = Git::hints_may_tell(args.base, args.head) ? Git(args.repo) : Git(args.repo).with_object_reader();
  vintrel_view::skeleton::Guess guess(early, args.base, args.head);
  auto hints = Git(args.repo).range_hints(args.base, args.head);
  guess.told(hints);
  VINTREL_TRY(const fs::path root, repo_root(args.repo, std::move(hints.top)));
  VINTREL_CHECK(own_run_folder(args.run_dir));
  auto made = vintrel_view::skeleton::write({root, args.base, args.head, args.run_dir, &hints, &guess, &early});
  if (!made) return Failure(made.error());
  if (auto fetched = vintrel_core::git::Git(root).fetched_since(promised))
    std::cerr << "vintrel view skeleton: warning: " << *fetched << '\n' << std::flush;
  // A skeleton with errors is not written: its error lines go to standard error.
  if (auto* refused = std::get_if<vintrel_view::skeleton::Refused>(&made.value())) {
    for (const auto& d : refused->errors) std::cerr << diagnostic_line("error", d);
    std::cerr << std::flush;
    return Ending::StatusOne;
  }
  auto& written = std::get<vintrel_view::skeleton::Written>(made.value());
  out << written.path.string() << ": " << written.file_count << " file(s)\n";
  // The view is assembled from the document just written, its validation standing for the
  // assembly's, while the folder is flushed; the command ends once skeleton.json is durable.
  const vintrel_core::file::FolderFlush flushed = written.flush;
  auto built = build(args.run_dir, false, out, std::cerr, std::move(written));
  flushed.wait();
  return built;
}

}  // namespace vintrel_cli::view_cmd
