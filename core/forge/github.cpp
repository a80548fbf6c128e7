/*
 * Finds the workflow runs of a commit through `gh` and extracts their artifacts into one folder
 * per run and artifact. head_reports lists the runs once, picks one per configured workflow name,
 * and hands each completed one to read_run, which lists, filters, downloads and unpacks its
 * artifacts. A failure to list the runs fails the whole report, while a failure inside one run
 * becomes that job's error text and the others go on. The repository path is validated in the
 * constructor, and head_reports refuses to start when that failed.
 */
#include "core/forge/github.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "core/file.hpp"
#include "core/forge/gitlab.hpp"
#include "core/forge/temp_file.hpp"
#include "core/forge/time.hpp"
#include "core/forge/unzip.hpp"
#include "core/text.hpp"

namespace vintrel_core::forge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPublicHost = "github.com";
constexpr std::uint64_t kMaxArtifact = unzip::ARTIFACT_LIMITS.max_total_bytes;

// The pointer refers into `v`, so it is valid only while that document lives unchanged; null
// stands for a missing key, another type or a `v` that is no object.
const std::string* text_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  const auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The artifacts that a later one of the same name replaces: a run that was run again lists the
// artifacts of every attempt, and only the last attempt's are the run's outcome. Later is the
// later "created_at" (ids do not grow with the attempts), then the higher id.
std::set<std::uint64_t> earlier_attempts(const json::Value& artifacts) {
  using Key = std::pair<std::int64_t, std::uint64_t>;
  std::map<std::string, std::pair<Key, std::uint64_t>> latest;  // name -> (key, id)
  std::set<std::uint64_t> out;
  for (const auto& a : artifacts) {
    const auto id = unsigned_at(a, "id");
    const auto* name = text_at(a, "name");
    if (!id || !name) continue;
    const auto* created = text_at(a, "created_at");
    const auto at = created ? rfc3339_ms(*created) : std::nullopt;
    // An artifact without a readable "created_at" sorts before every dated one, so it wins only
    // against others without a date, by its id.
    const Key key{at.value_or(std::numeric_limits<std::int64_t>::min()), *id};
    const auto [it, fresh] = latest.try_emplace(*name, key, *id);
    if (fresh) continue;
    // With "logs" as id 9 at 09:00 and then id 7 at 10:00, the second key is greater, so 9 goes
    // into the result and 7 becomes the latest; in the opposite order 9 is inserted by the branch
    // below.
    if (key > it->second.first) {
      out.insert(it->second.second);
      it->second = {key, *id};
    } else if (*id != it->second.second) {
      // The same id listed twice is not put in the result: that would discard the only copy.
      out.insert(*id);
    }
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

error::Result<std::string> github_repo_path(std::string_view path) {
  const auto refused = [&] { return error::Failure("not a GitHub owner/repository: " + std::string(path)); };
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return refused();
  const auto owner = path.substr(0, slash);
  // Only the first "/" splits. In "a/b/c" the name becomes "b/c", which the character check then
  // refuses.
  const auto name = path.substr(slash + 1);
  const bool owner_ok =
      !owner.empty() && owner.size() <= 39 && owner.front() != '-' &&
      std::all_of(owner.begin(), owner.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
  const bool name_ok =
      !name.empty() && name.size() <= 100 && name != "." && name != ".." &&
      std::all_of(name.begin(), name.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
  if (!owner_ok || !name_ok) return refused();
  return percent_encode(owner) + "/" + percent_encode(name);
}

std::string artifact_dir_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Works on bytes, not characters: "a/b" gives "a_b", and a two-byte letter gives one "_"
    // because its continuation byte (10xxxxxx) is skipped below.
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
      continue;
    }
    out += '_';
    // A multi-byte character is one "_".
    if (c >= 0xC0)
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::vector<PipelineJob> github_pipeline_jobs(const json::Value& runs) {
  std::vector<PipelineJob> out;
  if (!runs.is_array()) return out;
  std::set<std::string> seen;
  for (const auto& run : runs) {
    const auto* name = text_at(run, "workflowName");
    // The name counts as seen before the id is read, so a first run without an id hides later runs
    // of that name rather than letting an older one take its place.
    if (!name || !seen.insert(*name).second) continue;
    const auto id = unsigned_at(run, "databaseId");
    if (!id) continue;
    PipelineJob j;
    j.id = *id;
    j.name = *name;
    const auto* status = text_at(run, "status");
    const auto* conclusion = text_at(run, "conclusion");
    // A completed run shows its conclusion, such as "success" or "failure", in place of the
    // uninformative "completed"; an unfinished run keeps its status.
    if (status && *status == "completed") j.status = conclusion ? *conclusion : "completed";
    else j.status = status ? *status : "";
    const auto* started = text_at(run, "startedAt");
    const auto* updated = text_at(run, "updatedAt");
    if (started && updated) {
      const auto a = rfc3339_ms(*started), b = rfc3339_ms(*updated);
      // The duration stays unset when either time is unreadable or the end lies before the start,
      // which would wrap around in the unsigned result.
      if (a && b && *b >= *a) j.duration_ms = static_cast<std::uint64_t>(*b - *a);
    }
    if (const auto* url = text_at(run, "url")) j.url = *url;
    out.push_back(std::move(j));
  }
  return out;
}

GitHubApi::GitHubApi(const ForgeCli& cli, const FetchRequest& request) : cli_(cli), request_(request) {
  if (request.remote) {
    // On a refused path repo_ stays empty and the reason waits in invalid_, since a constructor
    // has no result to return.
    if (auto repo = github_repo_path(request.remote->path)) repo_ = std::move(*repo);
    else invalid_ = repo.error().message();
    if (request.remote->host != kPublicHost) hostname_ = request.remote->host;
  } else {
    // gh itself fills in these placeholders from the repository in its working directory, so api
    // paths work without a detected remote.
    repo_ = "{owner}/{repo}";
  }
}

std::vector<std::string> GitHubApi::api_args(const std::string& path) const {
  std::vector<std::string> args{"api", path};
  if (hostname_) {
    args.push_back("--hostname");
    args.push_back(*hostname_);
  }
  return args;
}

error::ReasonResult<ToolOutput> GitHubApi::get_bytes(const std::string& path, std::chrono::seconds timeout) const {
  return cli_.run("gh", api_args(path), request_.cwd, timeout);
}

CiJob GitHubApi::read_run(std::string_view name, std::uint64_t id) const {
  CiJob job{std::string(name), id, "completed", 0, std::nullopt, false};
  const std::string where = std::to_string(id) + " (" + std::string(name) + ")";
  std::vector<std::string> messages;
  // Every exit goes through here, so messages gathered so far are kept even when some artifacts
  // were extracted: a job can carry both files and an error.
  const auto done = [&] {
    if (!messages.empty()) job.error = vintrel_core::text::join_from_text(messages, "; ");
    return job;
  };
  auto listing = get_bytes("repos/" + repo_ + "/actions/runs/" + std::to_string(id) + "/artifacts?per_page=100", 120s);
  if (!listing) {
    messages.push_back("artifacts of run " + where + ": " + listing.error());
    return done();
  }
  auto doc = parse_json_output(listing->bytes, "gh api runs/artifacts");
  if (!doc) {
    messages.push_back("artifacts of run " + where + ": " + doc.error());
    return done();
  }
  const auto it = doc->is_object() ? doc->find("artifacts") : doc->end();
  // A body without an "artifacts" list is treated like an empty one and ends in the "uploaded no
  // artifacts" message.
  const json::Value artifacts = doc->is_object() && it != doc->end() && it->is_array() ? *it : json::Value::array();
  if (artifacts.empty()) {
    messages.push_back("run " + where + " uploaded no artifacts");
    return done();
  }
  // One page is read: the artifacts past it are said, not passed over.
  if (const auto total = unsigned_at(*doc, "total_count"); total && *total > artifacts.size())
    messages.push_back("run " + where + " has " + std::to_string(*total) + " artifacts: only the first " +
                       std::to_string(artifacts.size()) + " listed were read");
  const auto superseded = earlier_attempts(artifacts);
  bool expired = false;
  std::set<std::string> folders;
  for (const auto& a : artifacts) {
    const auto artifact_id = unsigned_at(a, "id");
    // An entry without an id cannot be downloaded and is skipped, as is one replaced by a later
    // attempt, which leaves no message.
    if (!artifact_id || superseded.contains(*artifact_id)) continue;
    const auto* name_text = text_at(a, "name");
    const std::string aname = name_text ? *name_text : "";
    const std::string of = "artifact " + aname + " of run " + where;
    if (a.is_object() && a.contains("expired") && a["expired"].is_boolean() && a["expired"].get<bool>()) {
      messages.push_back(of + " expired");
      expired = true;
      continue;
    }
    // The listed size spares a pointless download. It may be missing, so the download below
    // carries the same limit.
    if (const auto size = unsigned_at(a, "size_in_bytes"); size && *size > kMaxArtifact) {
      messages.push_back(of + ": " + std::to_string(*size) + " bytes, more than " + std::to_string(kMaxArtifact));
      continue;
    }
    std::string d = artifact_dir_name(aname);
    // No folder of dots, nor one a repository keeps its settings in (".git" in any case).
    if (d.find_first_not_of('.') == std::string::npos || file::unplain(d))
      d = "artifact-" + std::to_string(*artifact_id);
    // Two names that clean up to one folder keep their files apart.
    if (!folders.insert(d).second) d += "-" + std::to_string(*artifact_id);
    // Records the suffixed name too, so a later artifact whose own name equals it gets a suffix in
    // turn.
    folders.insert(d);
    TempFile archive;
    if (archive.path().empty()) {
      messages.push_back(of + ": cannot create a temporary file");
      continue;
    }
    auto got =
        cli_.download("gh", api_args("repos/" + repo_ + "/actions/artifacts/" + std::to_string(*artifact_id) + "/zip"),
                      request_.cwd, 600s, archive.path(), kMaxArtifact);
    if (!got) {
      messages.push_back(of + ": " + got.error());
      continue;
    }
    // Files land under root/run id/folder, which keeps equal artifact names of different runs
    // apart. The same budget is passed for each archive of the request, beside the limits that
    // hold for one archive.
    auto files = unzip::unzip_file(archive.path(), request_.root / std::to_string(id) / d, unzip::ARTIFACT_LIMITS,
                                   request_.budget.get());
    if (!files) {
      messages.push_back(of + ": " + files.error());
      continue;
    }
    job.files += files->size();
  }
  // One expired artifact does not mark the job as expired if another still gave files.
  job.expired = job.files == 0 && expired;
  return done();
}

CiReports GitHubApi::head_reports() const {
  if (invalid_) return CiReports::failed(*invalid_);
  std::vector<std::string> args{"run", "list"};
  if (request_.remote) {
    args.push_back("-R");
    // `-R` takes the host as a prefix, "host/owner/name", where `gh api` needs `--hostname`.
    // Without a remote, gh picks the repository from the working directory.
    args.push_back(request_.remote->host == kPublicHost ? repo_ : request_.remote->host + "/" + repo_);
  }
  args.push_back("--commit");
  args.push_back(request_.head);
  for (const char* a :
       {"--json", "databaseId,status,conclusion,url,workflowName,startedAt,updatedAt", "--limit", "100"})
    args.push_back(a);
  auto listed = cli_.run("gh", args, request_.cwd, 120s);
  if (!listed) return CiReports::failed(listed.error());
  auto runs = parse_json_output(listed->bytes, "gh run list");
  if (!runs) return CiReports::failed(runs.error());
  if (!runs->is_array()) *runs = json::Value::array();

  // A name configured twice is read once.
  std::vector<std::string> names;
  // A linear search rather than a set, because the configured order decides the order of the jobs
  // and which run is reported as the pipeline.
  for (const auto& n : request_.jobs)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  const auto commit = short_commit(request_.head);
  // A listing as long as its limit may leave older runs out: a workflow not in it is not known absent.
  const std::string cut =
      runs->size() >= 100 ? " among its 100 newest runs (older ones were not listed)" : std::string();
  CiReports out;
  std::vector<const json::Value*> selected;
  for (const auto& name : names) {
    const json::Value* found = nullptr;
    // The first match is the newest run of the workflow. The stored pointers refer into `runs`,
    // which must not be changed from here on.
    for (const auto& run : *runs) {
      const auto* w = text_at(run, "workflowName");
      if (w && *w == name) {
        found = &run;
        break;
      }
    }
    if (found) selected.push_back(found);
    else
      out.jobs.push_back(
          {name, std::nullopt, "absent", 0, "no run of workflow " + name + " for " + commit + cut, false});
  }
  // Covers the listed workflows whether configured or not, so the report can show what else ran
  // for the commit.
  out.pipeline_jobs = github_pipeline_jobs(*runs);
  if (selected.empty()) {
    out.reason = "no run of " + vintrel_core::text::join_from_text(names, ", ") + " for " + commit + cut;
    return out;
  }
  for (const auto* run : selected) {
    const auto id = unsigned_at(*run, "databaseId");
    const auto* status = text_at(*run, "status");
    // Set before the id is checked: a selected run that is not completed marks the report as
    // running even when it cannot be listed as a job.
    if (!status || *status != "completed") out.running = true;
    if (!id) continue;
    const auto* name = text_at(*run, "workflowName");
    const std::string rname = name ? *name : "";
    if (!status || *status != "completed") {
      out.jobs.push_back({rname, *id, status ? *status : "", 0, std::nullopt, false});
      continue;
    }
    out.jobs.push_back(read_run(rname, *id));
  }
  // Several workflows ran but the report holds one pipeline, so the first configured name that has
  // a run supplies it.
  const auto& first = *selected.front();
  const auto* status = text_at(first, "status");
  const auto* url = text_at(first, "url");
  out.pipeline = CiPipeline{unsigned_at(first, "databaseId").value_or(0), status ? *status : "",
                            url ? std::optional<std::string>(*url) : std::nullopt};
  // Commit and root are set only on this path; the earlier returns leave them unset, as no run was
  // read.
  for (const auto& j : out.jobs) out.files += j.files;
  out.commit = request_.head;
  out.root = request_.root;
  return out;
}

}  // namespace vintrel_core::forge
