// Doors of the change's new migrations, of the commands and background tasks it touches, of the
// screens it captures and of the external services it starts or stops calling.
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/access.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/doors/units.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;
using vintrel_core::diff::DiffStatus;
using vintrel_core::diff::FileDiff;

namespace {

// Returns ids in the order of `files`, matching a fact's subject to the file's exact path; a file
// without such a fact adds nothing, so the result can be shorter than `files` or empty.
std::vector<std::string> diff_fact_ids(const Inputs& in, const FileList& files) {
  TextMap<std::string_view> last;  // the last diff-composition fact of each subject
  for (const Fact* f : access::facts_of(in, FactKind::DiffComposition)) last[std::string(f->subject)] = f->id;
  std::vector<std::string> out;
  for (const FileDiff* file : files) {
    if (auto it = last.find(file->path); it != last.end()) out.emplace_back(it->second);
  }
  return out;
}

// Builds the "in" door shared by commands and tasks. The caller chooses key, label and kind; hint,
// path, refs and weight come from the one file, and callers that group several files overwrite
// hint and refs afterwards.
Door file_door(const Inputs& in, const FileDiff& file, std::string key, std::string_view label, std::string_view kind) {
  Door d;
  d.key = std::move(key);
  d.label = clip(label, 120);
  d.kind = clip(kind, 80);
  d.by = "git diff";
  d.refs = diff_fact_ids(in, {&file});
  d.hint = file.status == DiffStatus::Added     ? "ajouté par la MR"
           : file.status == DiffStatus::Deleted ? "retiré par la MR"
                                                : "modifié par la MR";
  d.path = file.path;
  d.side = "in";
  // Status sets the base and size adds 0 to 4, so size never lifts one status over another: added
  // 22 to 26, modified 28 to 32, deleted 40 to 44. A modified file with 250 changed lines weighs
  // 28 + 2 = 30.
  std::uint32_t base = file.status == DiffStatus::Added ? 22 : file.status == DiffStatus::Deleted ? 40 : 28;
  // Widened before adding so that two large counts can't wrap; the cap at 400 then bounds the
  // bonus.
  std::uint64_t lines = std::min<std::uint64_t>(std::uint64_t(file.added) + file.removed, 400);
  d.weight = base + static_cast<std::uint32_t>(lines / 100);
  return d;
}

/// The file with the most changed lines; the last one among equals.
const FileDiff& main_file(const FileList& files) {
  // `files` must not be empty, as `front()` has no element to return then; the callers only come
  // here with four files or more.
  const FileDiff* best = files.front();
  for (const FileDiff* f : files) {
    if (std::uint64_t(f->added) + f->removed >= std::uint64_t(best->added) + best->removed) best = f;
  }
  return *best;
}

std::string file_names(const FileList& files) {
  std::vector<std::string> names;
  // Without a "/", `rfind` gives `npos`, and `npos` + 1 is 0, so the whole path is the name.
  for (const FileDiff* f : files) names.emplace_back(f->path.substr(f->path.rfind('/') + 1));
  return clip(join3(names), 160);
}

// The views refer to string literals, which live as long as the program, so a `Service` owns no
// text.
struct Service {
  std::string_view label, kind;
  std::vector<std::string_view> packages;
};

// Built once, on the first call. Package names are compared exactly, case included, which is why
// both "twilio" and "Twilio" are listed. A package listed under two services would go to the
// earlier one.
const std::vector<Service>& services() {
  static const std::vector<Service> kServices = {
      {"AWS S3",
       "appel externe",
       {"@aws-sdk/client-s3", "AWSSDK.S3", "aws-sdk-s3", "github.com/aws/aws-sdk-go-v2/service/s3",
        "software.amazon.awssdk:s3"}},
      {"AWS SQS", "file de messages", {"@aws-sdk/client-sqs", "AWSSDK.SQS", "aws-sdk-sqs"}},
      {"E-mails envoyés",
       "appel externe",
       {"@aws-sdk/client-ses", "nodemailer", "@sendgrid/mail", "sendgrid", "postmark", "mailgun.js"}},
      {"API Stripe", "appel externe", {"stripe", "Stripe.net", "stripe-php"}},
      {"SMS (Twilio)", "appel externe", {"twilio", "Twilio"}},
      {"Messages Kafka", "file de messages", {"kafkajs", "confluent-kafka", "Confluent.Kafka", "rdkafka"}},
      {"Messages RabbitMQ",
       "file de messages",
       {"amqplib", "pika", "RabbitMQ.Client", "lapin", "php-amqplib/php-amqplib"}},
      {"Google Cloud Storage", "appel externe", {"@google-cloud/storage", "google-cloud-storage"}},
      {"Appels HTTP sortants",
       "appel externe",
       {"axios", "node-fetch", "got", "ky", "requests", "httpx", "guzzlehttp/guzzle", "reqwest", "RestSharp",
        "Flurl.Http"}},
  };
  return kServices;
}

}  // namespace

void migrations_door(std::vector<Door>& candidates, const std::vector<const Fact*>& schema_facts) {
  std::vector<const Fact*> migrations;
  for (const Fact* f : schema_facts) {
    if (f->change == "added" && is_migration_path(f->subject)) {
      migrations.push_back(f);
    }
  }
  // Also guards the `front()` calls below, which need at least one migration.
  if (migrations.empty()) return;
  std::vector<std::string> names;
  for (const Fact* f : migrations) names.push_back(migration_name(f->subject));
  // Names are made unique before they are counted, while refs keep every file: two added files
  // that yield the same migration name show as "1 migration(s)" with two refs.
  names = dedup_keep_first(names);
  Door d;
  d.key = "migrations-run";
  d.label = "Exécution des migrations";
  d.kind = "déploiement · " + std::to_string(names.size()) + " migration(s)";
  d.hint = clip(join3(names), 160);
  d.by = clip(migrations.front()->tool, 80);
  for (const Fact* f : migrations) d.refs.emplace_back(f->id);
  // The door belongs to a single file, so the first migration stands for all when the map looks
  // for a subject.
  d.path = std::string(migrations.front()->subject);
  d.side = "in";
  // Equals the heaviest modified command or task (28 + 4); migrations are gathered earlier, so the
  // stable sort puts this door first on such a tie.
  d.weight = 32;
  push_or_merge(candidates, std::move(d));
}

void file_doors(std::vector<Door>& candidates, const Inputs& in) {
  FileList commands, tasks;
  // Runs parallel to `tasks`: each push to one needs a push to the other, because `scheduled[i]`
  // is read for `tasks[i]` below.
  std::vector<bool> scheduled;
  Categories categories(in);
  for (const FileDiff* f : access::files_of(in)) {
    // Tests and the four categories below open no door, even when their path looks like a command
    // or a task.
    if (is_test_file(in, f->path)) continue;
    std::string cat = categories.of(f->path);
    if (cat == "generated" || cat == "off-scope" || cat == "lockfile" || cat == "docs") continue;
    // The first test that matches wins. A scheduled YAML file that also sits on a task path is
    // therefore worded as "Tâche planifiée", and a file matching both the task and the command
    // path tests becomes a task.
    if (is_scheduled_yaml(*f)) {
      tasks.push_back(f);
      scheduled.push_back(true);
    } else if (is_task_path(f->path)) {
      tasks.push_back(f);
      scheduled.push_back(false);
    } else if (is_command_path(f->path)) {
      commands.push_back(f);
    }
  }

  // Up to three commands get a door each; from four on they share one, so a change to many scripts
  // takes a single one of the eight "in" places.
  if (commands.size() >= 1 && commands.size() <= 3) {
    for (const FileDiff* f : commands) {
      push_or_merge(candidates, file_door(in, *f, "cmd-" + slug(f->path), "Commande " + unit_name(f->path),
                                          "commande · " + f->path));
    }
  } else if (commands.size() >= 4) {
    // The file with the most changed lines lends its path and weight to the group, so the weight
    // doesn't grow with the number of files. Hint and refs are then replaced to cover them all.
    Door d = file_door(in, main_file(commands), "commands", "Commandes et scripts",
                       "commande · " + std::to_string(commands.size()) + " fichiers");
    d.hint = file_names(commands);
    d.refs = diff_fact_ids(in, commands);
    push_or_merge(candidates, std::move(d));
  }

  // Same threshold as for commands, counted separately: three commands and three tasks still give
  // six doors.
  if (tasks.size() >= 1 && tasks.size() <= 3) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const FileDiff* f = tasks[i];
      std::string name = unit_name(f->path);
      push_or_merge(candidates, scheduled[i] ? file_door(in, *f, "job-" + slug(f->path), "Tâche planifiée " + name,
                                                         "tâche planifiée · " + f->path)
                                             : file_door(in, *f, "job-" + slug(f->path), "Tâche " + name,
                                                         "tâche de fond · " + f->path));
    }
  } else if (tasks.size() >= 4) {
    // The shared door no longer tells scheduled tasks from background ones, so `scheduled` goes
    // unread here.
    Door d = file_door(in, main_file(tasks), "jobs", "Tâches de fond",
                       "tâche · " + std::to_string(tasks.size()) + " fichiers");
    d.hint = file_names(tasks);
    d.refs = diff_fact_ids(in, tasks);
    push_or_merge(candidates, std::move(d));
  }
}

void capture_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& visuals) {
  for (const Fact* f : visuals) {
    auto title = read::text(f->data, "title");
    auto screen = read::text(f->data, "screen");
    // The screen is tried only when there is no title; a picked text that is blank gives way to
    // the fact's subject.
    std::optional<std::string_view> picked = title ? title : screen;
    std::string_view name = picked && !text::trim(*picked).empty() ? *picked : f->subject;
    Door d;
    // Keyed by screen when there is one, so several captures of one screen merge into a single
    // door even if their titles differ; the first capture's label stays.
    d.key = "screen-" + slug(screen ? *screen : name);
    d.label = clip("Écran " + std::string(text::trim(name)), 120);
    d.kind = "écran affiché · capture";
    d.by = clip(f->tool, 80);
    d.refs = {std::string(f->id)};
    d.side = "out";
    const Value* ratio = read::member(f->data, "diffRatio");
    // A missing or non-numeric ratio counts as no difference, so such a capture weighs 25 unless
    // it was added or removed.
    bool differs = ratio && ratio->is_number() && ratio->get<double>() > 0;
    d.weight = differs || f->change == "added" || f->change == "removed" ? 45 : 25;
    push_or_merge(candidates, std::move(d));
  }
}

void external_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& dependencies) {
  for (const Fact* f : dependencies) {
    if (read::is_true(f->data, "lockfile")) continue;
    // A dependency that is merely modified, such as a version change, neither starts nor stops a
    // call and opens no door.
    if (f->change != "added" && f->change != "removed") continue;
    const Service* hit = nullptr;
    for (const Service& s : services()) {
      if (std::find(s.packages.begin(), s.packages.end(), f->subject) != s.packages.end()) {
        hit = &s;
        break;
      }
    }
    if (!hit) continue;
    bool added = f->change == "added";
    Door d;
    // Keyed by service, not package: adding both "axios" and "got" gives one door
    // "ext-appels-http-sortants" with two refs, whose kind and hint name the package met first.
    d.key = "ext-" + slug(hit->label);
    d.label = std::string(hit->label);
    d.kind = clip(std::string(hit->kind) + " · " + std::string(f->subject), 80);
    d.hint = std::string(f->subject) + (added ? " ajouté par la MR" : " retiré par la MR");
    d.by = clip(f->tool, 80);
    d.refs = {std::string(f->id)};
    d.side = "out";
    // Stopping a call outweighs starting one; when both merge into the same service's door, 40 is
    // kept.
    d.weight = added ? 35 : 40;
    push_or_merge(candidates, std::move(d));
  }
}

}  // namespace vintrel_view::skeleton::doors
