/*
 * Finds the GitLab pipeline that belongs to the reviewed head through `glab` and extracts the
 * artifact archives of the configured jobs. head_reports chooses the pipeline, by merge request or
 * by commit, and passes it to reports, which collects the jobs of it and its downstream pipelines
 * with pipeline_jobs and reads each finished match with read_job. Listings go through get_all,
 * which returns a whole list or an error, so a job is not called absent because of a partial
 * listing. An error in one job's archive stays with that job.
 */
#include "core/forge/gitlab.hpp"

#include <chrono>
#include <cmath>
#include <set>

#include "core/forge/temp_file.hpp"
#include "core/forge/time.hpp"
#include "core/forge/unzip.hpp"

namespace vintrel_core::forge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPublicHost = "gitlab.com";
constexpr std::uint64_t kMaxArchive = unzip::ARTIFACT_LIMITS.max_total_bytes;

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  for (const auto v : set)
    if (s == v) return true;
  return false;
}
// A status outside this list, an empty one included, counts as not running.
bool pipeline_running(std::string_view s) {
  return one_of(s, {"created", "waiting_for_resource", "preparing", "pending", "running", "scheduled"});
}
// A status outside this list means the job is still open: its artifacts are not fetched and the
// report is marked as running. "manual" is in the list, so a job waiting for a click does not keep
// the report running.
bool job_finished(std::string_view s) {
  return one_of(s, {"success", "skipped", "failed", "manual", "canceled", "cancelled", "completed"});
}

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
std::optional<std::string> text_of(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}
// A non-negative integer is accepted whether the document stores it as signed or unsigned;
// negative numbers and fractions give nothing.
std::optional<std::uint64_t> id_of(const json::Value& v, const char* key = "id") {
  const auto* m = member(v, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  const auto s = m->get<std::int64_t>();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the merge request `mr`'s head pipeline `p` ran for the head `head`: on that commit, or
// on the merge commit of the request's merge ref (a merged-results pipeline). GitLab keeps the
// last one it made while the newest push has none.
bool of_head(const json::Value& p, const std::string& mr, const std::string& head) {
  const auto sha = text_of(p, "sha");
  const auto ref = text_of(p, "ref");
  // Only a proven mismatch rejects the pipeline: without a sha or a ref there is nothing to
  // compare and it is accepted. For request 12 the refs allowed on another commit are
  // "refs/merge-requests/12/merge" and "refs/merge-requests/12/train".
  if (!sha || *sha == head || !ref) return true;
  const std::string merge_refs = "refs/merge-requests/" + mr + "/";
  return *ref == merge_refs + "merge" || *ref == merge_refs + "train";
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // The unsigned type matters: a byte above 0x7F could be negative as char and would index
    // outside kHex. "/" is 0x2F, so it becomes "%2F" and "group/app" becomes "group%2Fapp".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// GitLab expands one configured job into several: "test" matches "test", the matrix form "test:
// [linux, gcc]" and the parallel form "test 1/3", but neither "test-unit" nor "test 1/x".
bool job_name_matches(std::string_view job, std::string_view configured) {
  if (job == configured) return true;
  if (!job.starts_with(configured)) return false;
  const auto rest = job.substr(configured.size());
  if (rest.starts_with(": [") && job.ends_with(']')) return true;
  if (!rest.starts_with(' ')) return false;
  const auto slash = rest.find('/');
  // For "test 1/3" the rest is " 1/3" with the slash at 2, so the parts checked are "1" and "3".
  // An empty part, as in " /3", is refused.
  return slash != std::string_view::npos && all_digits(rest.substr(1, slash - 1)) && all_digits(rest.substr(slash + 1));
}

std::optional<PipelineJob> pipeline_job_from_gitlab(const json::Value& job) {
  const auto id = id_of(job);
  const auto name = text_of(job, "name");
  if (!id || !name) return std::nullopt;
  PipelineJob j;
  j.id = *id;
  j.name = *name;
  j.stage = text_of(job, "stage");
  j.status = text_of(job, "status").value_or("");
  // GitLab gives seconds with a fraction, so 12.345 becomes 12345 ms. A null duration, as on a job
  // that has not run, leaves the field unset.
  if (const auto* d = member(job, "duration"); d && d->is_number() && d->get<double>() >= 0)
    j.duration_ms = static_cast<std::uint64_t>(std::llround(d->get<double>() * 1000));
  j.url = text_of(job, "web_url");
  if (const auto* a = member(job, "allow_failure"); a && a->is_boolean()) j.allow_failure = a->get<bool>();
  return j;
}

std::optional<json::Value> pipeline_with_sha(const json::Value& pipelines, std::string_view commit) {
  if (!pipelines.is_array()) return std::nullopt;
  // The first match in listing order wins. An entry without a sha compares as an empty optional
  // and never matches.
  for (const auto& p : pipelines)
    if (text_of(p, "sha") == std::optional<std::string>(std::string(commit))) return p;
  return std::nullopt;
}

GitLabApi::GitLabApi(const ForgeCli& cli, const FetchRequest& request) : cli_(cli), request_(request) {
  if (request.remote) {
    // The whole path is encoded, not only its "/": a project path is outside input.
    project_ = percent_encode(request.remote->path);
    if (request.remote->host != kPublicHost) hostname_ = request.remote->host;
  } else {
    // glab replaces this placeholder with the project of the repository in its working directory,
    // so it must stay unencoded.
    project_ = ":fullpath";
  }
}

std::vector<std::string> GitLabApi::arguments(const std::string& path) const {
  std::vector<std::string> args{"api", path};
  if (hostname_) {
    args.push_back("--hostname");
    args.push_back(*hostname_);
  }
  return args;
}

error::ReasonResult<json::Value> GitLabApi::get(const std::string& path) const {
  auto out = cli_.run("glab", arguments(path), request_.cwd, 120s);
  if (!out) return std::move(out).error();
  return parse_json_output(out->bytes, "glab api " + path);
}

error::ReasonResult<json::Value> GitLabApi::get_all(const std::string& path) const {
  const char* sep = path.find('?') != std::string::npos ? "&" : "?";
  json::Value all = json::Value::array();
  constexpr int kPages = 50;
  for (int page = 1; page <= kPages; ++page) {
    const auto paged = path + sep + "per_page=100&page=" + std::to_string(page);
    auto got = get(paged);
    if (!got) return std::move(got).error();
    // Anything but a list (an error object, say) is no page: the listing is not known whole.
    if (!got->is_array()) return "glab api " + paged + " printed no list";
    const std::size_t n = got->size();
    for (auto& e : *got) all.push_back(std::move(e));
    // A page that is not full is the last: 250 entries are read as 100, 100 and 50. A total of
    // exactly 100 takes a second, empty page to end.
    if (n < 100) return all;
  }
  return "glab api " + path + " lists more than " + std::to_string(kPages * 100) + " entries: not read whole";
}

// Gathers jobs depth first. `list` and `projects` run in parallel, the project at an index being
// the one to ask for the job at that index, so both must grow together. An empty `project` stands
// for the request's own.
error::ReasonResult<GitLabApi::Jobs> GitLabApi::pipeline_jobs(std::uint64_t pipeline, int depth,
                                                              const std::string& project) const {
  const std::string& of = project.empty() ? project_ : project;
  const std::string base = "projects/" + of + "/pipelines/" + std::to_string(pipeline);
  auto jobs = get_all(base + "/jobs");
  if (!jobs) return std::move(jobs).error();
  Jobs out;
  out.list = std::move(*jobs);
  out.projects.assign(out.list.size(), of);
  // Bridges are followed from depths 0 to 2, so the deepest pipelines, at depth 3, add their jobs
  // but not their children. This also ends the recursion if pipelines trigger each other in a
  // circle.
  if (depth >= 3) return out;
  auto bridges = get_all(base + "/bridges");
  if (!bridges) return std::move(bridges).error();
  for (const auto& b : *bridges) {
    const auto* down = member(b, "downstream_pipeline");
    if (!down || !down->is_object()) continue;
    const auto child = id_of(*down);
    if (!child) continue;
    // A pipeline is found only in its own project: one a trigger started in another is asked there.
    std::string child_project = of;
    if (const auto other = id_of(*down, "project_id")) {
      const auto* own = member(b, "pipeline");
      // The project stays as it was when the bridge's own pipeline has the same project id;
      // otherwise, or when that id is unknown, the numeric id of the downstream project is used.
      if (!own || id_of(*own, "project_id") != other) child_project = std::to_string(*other);
    }
    const bool running = pipeline_running(text_of(*down, "status").value_or(""));
    auto sub = pipeline_jobs(*child, depth + 1, child_project);
    // One unreadable downstream pipeline fails the whole collection, since a configured job might
    // be in it.
    if (!sub) return std::move(sub).error();
    for (auto& j : sub->list) out.list.push_back(std::move(j));
    for (auto& p : sub->projects) out.projects.push_back(std::move(p));
    if (running || sub->downstream_running) out.downstream_running = true;
  }
  return out;
}

// With a merge request, its current head must equal the reviewed commit before any pipeline is
// considered; otherwise reports of other code would be attached to the review. Without one, the
// pipeline is looked up by the commit itself.
CiReports GitLabApi::head_reports() const {
  const auto& h = request_.head;
  const auto h12 = short_commit(h);
  std::optional<json::Value> pipeline;
  if (request_.mr) {
    const auto n = std::to_string(*request_.mr);
    auto mr = get("projects/" + project_ + "/merge_requests/" + n);
    if (!mr) return CiReports::failed(mr.error());
    std::string commit;
    // The head in "diff_refs" is preferred; the request's "sha" is used when that object or its
    // head is missing or empty.
    if (const auto* refs = member(*mr, "diff_refs"); refs && text_of(*refs, "head_sha").value_or("") != "")
      commit = *text_of(*refs, "head_sha");
    else commit = text_of(*mr, "sha").value_or("");
    if (commit.empty())
      return CiReports::failed("MR !" + n + " has no head commit, so it is not at the reviewed head " + h12);
    if (commit != h)
      return CiReports::failed("MR !" + n + " is at " + short_commit(commit) + ", not at the reviewed head " + h12);
    // The pipeline embedded in the request saves a listing. When it belongs to an older push, the
    // request's pipelines are searched for one on this exact commit.
    if (const auto* hp = member(*mr, "head_pipeline"); hp && hp->is_object() && of_head(*hp, n, h)) {
      pipeline = *hp;
    } else {
      auto all = get_all("projects/" + project_ + "/merge_requests/" + n + "/pipelines");
      if (!all) return CiReports::failed(all.error());
      pipeline = pipeline_with_sha(*all, h);
    }
  } else {
    auto got = get("projects/" + project_ + "/pipelines?sha=" + h + "&per_page=1");
    if (!got) return CiReports::failed(got.error());
    // An empty list leaves `pipeline` unset and ends in the "no GitLab pipeline" message below.
    if (got->is_array() && !got->empty()) pipeline = (*got)[0];
  }
  if (!pipeline)
    return CiReports::failed("no GitLab pipeline for " + h12 +
                             (request_.mr ? " in MR !" + std::to_string(*request_.mr) : std::string()));
  return reports(*pipeline, h);
}

CiJob GitLabApi::read_job(const json::Value& job, const std::string& project, std::uint64_t id, std::string name,
                          std::string status) const {
  CiJob out{name, id, status, 0, std::nullopt, false};
  const std::string who = name + " (" + std::to_string(id) + ")";
  const auto expiry = text_of(job, "artifacts_expire_at");
  // Every failure passes through here, so the job's expiry date is weighed against the clock
  // whatever the cause: a failed download of artifacts past their date is marked as expired as
  // well.
  const auto fail = [&](std::string error) {
    out.error = std::move(error);
    if (expiry) {
      const auto at = rfc3339_ms(*expiry);
      const auto now =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      out.expired = at && *at < now;
    }
    return out;
  };
  const json::Value* archive = nullptr;
  // GitLab lists other files here too, such as the job log; only the entry of type "archive" holds
  // the declared artifacts.
  if (const auto* arts = member(job, "artifacts"); arts && arts->is_array())
    for (const auto& a : *arts)
      if (text_of(a, "file_type") == std::optional<std::string>("archive")) {
        archive = &a;
        break;
      }
  if (!archive)
    return fail("job " + who + " kept no artifacts archive (none declared, or expired" +
                (expiry ? ", expiry " + *expiry : std::string()) + ")");
  // An absent size is no refusal, because the download below stops at the same limit.
  if (const auto* size = member(*archive, "size"); size && size->is_number_integer()) {
    if (size->is_number_unsigned() && size->get<std::uint64_t>() > kMaxArchive)
      return fail("artifacts of job " + who + ": archive of " + std::to_string(size->get<std::uint64_t>()) +
                  " bytes, more than " + std::to_string(kMaxArchive));
  }
  const TempFile archive_file;
  if (archive_file.path().empty()) return fail("artifacts of job " + who + ": cannot create a temporary file");
  auto got = cli_.download("glab", arguments("projects/" + project + "/jobs/" + std::to_string(id) + "/artifacts"),
                           request_.cwd, 600s, archive_file.path(), kMaxArchive);
  if (!got) return fail("artifacts of job " + who + ": " + got.error());
  // The job id names the folder, so jobs with equal names in different pipelines do not overwrite
  // each other.
  auto files = unzip::unzip_file(archive_file.path(), request_.root / std::to_string(id), unzip::ARTIFACT_LIMITS,
                                 request_.budget.get());
  if (!files) return fail("artifacts of job " + who + ": " + files.error());
  out.files = files->size();
  return out;
}

CiReports GitLabApi::reports(const json::Value& pipeline, const std::string& commit) const {
  const auto id = id_of(pipeline);
  if (!id) return CiReports::failed("the GitLab pipeline has no id");
  CiReports out;
  // Filled in before the jobs are requested, so a failed job listing still tells which pipeline it
  // was about.
  out.pipeline = CiPipeline{*id, text_of(pipeline, "status").value_or(""), text_of(pipeline, "web_url")};
  const bool running = pipeline_running(out.pipeline->status);
  out.commit = commit;
  // A merge request from a fork has its pipelines in the fork: each is asked in its own project.
  const auto in_project = id_of(pipeline, "project_id");
  // The numeric id from the pipeline is preferred; an empty string makes pipeline_jobs fall back
  // to the project of the request.
  auto jobs = pipeline_jobs(*id, 0, in_project ? std::to_string(*in_project) : std::string());
  if (!jobs) {
    out.reason = jobs.error();
    out.running = running;
    return out;
  }
  for (const auto& j : jobs->list)
    if (auto pj = pipeline_job_from_gitlab(j)) out.pipeline_jobs.push_back(std::move(*pj));
  std::set<std::uint64_t> taken;
  const bool any_running = running || jobs->downstream_running;
  for (const auto& name : request_.jobs) {
    bool matched = false;
    for (std::size_t at = 0; at < jobs->list.size(); ++at) {
      const auto& j = jobs->list[at];
      const auto jname = text_of(j, "name");
      if (!jname || !job_name_matches(*jname, name)) continue;
      // Set before the id and duplicate checks: a name whose jobs were all taken by an earlier
      // configured name is not absent.
      matched = true;
      const auto jid = id_of(j);
      // A job that matches two configured names is downloaded and counted once, under the first of
      // them.
      if (!jid || !taken.insert(*jid).second) continue;
      const auto status = text_of(j, "status").value_or("");
      if (job_finished(status)) out.jobs.push_back(read_job(j, jobs->projects[at], *jid, *jname, status));
      else out.jobs.push_back({*jname, *jid, status, 0, std::nullopt, false});
    }
    if (!matched)
      out.jobs.push_back(
          {name, std::nullopt, "absent", 0, "job " + name + " is not in pipeline " + std::to_string(*id), false});
  }
  for (const auto& j : out.jobs) {
    out.files += j.files;
    // While a pipeline is running, an absent job may still appear, so it counts as running; once
    // all have ended it is simply absent. A present job is judged by its own status, so a report
    // whose jobs have all finished is not running even if the pipeline goes on.
    if (j.status == "absent" ? any_running : !job_finished(j.status)) out.running = true;
  }
  out.root = request_.root;
  return out;
}

}  // namespace vintrel_core::forge
