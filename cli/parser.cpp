/*
 * Walks the words of a command line down a tree of commands and yields either the matches, one
 * level per command, or an exit with its text, stream and status. A level is read until a
 * subcommand name or the last word; its relations and required arguments are then checked and its
 * defaults filled in before the next level starts. A parent's options must therefore stand before
 * the subcommand name, and its missing arguments are reported before later words are looked at.
 * The levels share one word cursor and the path of names taken, from which errors find the usage
 * to print. Help and usage texts are rendered from the same tree, while copying matches into a
 * record is a separate step through the bindings.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"

namespace vintrel_cli::parser {

namespace {

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// A lone "-" is an ordinary word and can be a value. "-5" counts as an option, so an option's
// value of that kind has to be written inline, as in "--name=-5".
bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// A word of the command line as messages show it (ill-formed bytes replaced).
std::string shown(const std::string& word) { return vintrel_core::text::to_utf8_lossy(word); }

// Stops at the first unknown name and returns the deepest command reached, so callers get a valid
// reference for whatever path they pass.
const Command& resolve(const Command& root, const std::vector<std::string>& path) {
  const Command* c = &root;
  for (const auto& name : path) {
    const Command* sub = c->find_subcommand(name);
    if (sub == nullptr) break;
    c = sub;
  }
  return *c;
}

// Candidates for the "similar argument" tip. "version" is added under the same condition as the
// parse accepts it, so the tip does not propose an option that would be refused.
std::vector<std::string> long_names(const Command& cmd) {
  std::vector<std::string> out;
  for (const auto& a : cmd.args) {
    if (!a.positional()) out.push_back(a.long_name);
  }
  out.push_back("help");
  if (!cmd.version.empty()) out.push_back("version");
  return out;
}

std::vector<std::string> subcommand_names(const Command& cmd) {
  std::vector<std::string> out;
  for (const auto& s : cmd.subcommands) out.push_back(s.name);
  out.push_back("help");
  return out;
}

// A space precedes each name, so the result can be appended straight to the root's name: {"a",
// "b"} gives " a b".
std::string join_path(const std::vector<std::string>& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) {
    out += ' ';
    out += path[i];
  }
  return out;
}

struct Row {
  std::string left;
  std::string help;
};

// The first pass finds the widest left cell in bytes, the second pads to it plus two spaces. With
// cells "ab" and "abcd", "ab" is followed by four spaces and "abcd" by two.
void render_rows(std::string& out, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  for (const auto& r : rows) {
    out += "  ";
    out += r.left;
    if (!r.help.empty()) {
      out += std::string(width - r.left.size() + 2, ' ');
      out += r.help;
    }
    out += '\n';
  }
}

// The default and the accepted values are appended to the help; `add` puts a space first only when
// there is text before it.
std::string arg_help(const Arg& a) {
  std::string out = a.help;
  auto add = [&](const std::string& extra) {
    if (!out.empty()) out += ' ';
    out += extra;
  };
  if (a.default_value) add("[default: " + *a.default_value + "]");
  if (!a.accepted.empty()) {
    std::string list;
    for (const auto& v : a.accepted) list += (list.empty() ? "" : ", ") + v;
    add("[possible values: " + list + "]");
  }
  return out;
}

// The parse of one command line, level by level.
class Parse {
 public:
  Parse(const Command& root, const std::vector<std::string>& words) : root_(root), words_(words) {}

  Outcome run() {
    const Command* cmd = &root_;
    while (true) {
      Level level{cmd->name, {}, {}};
      std::vector<std::string> order;  // identifiers in the order they were first given
      const Command* next = nullptr;
      if (auto e = parse_level(*cmd, level, order, next)) return *e;
      // Runs before the defaults are filled in. Defaults go to `values` and not to `given`, so a
      // default neither satisfies a requirement nor sets off a conflict.
      if (auto e = validate(*cmd, level, order)) return *e;
      for (const auto& a : cmd->args) {
        if (!level.has(a.id) && a.default_value) level.values[a.id] = {*a.default_value};
      }
      matches_.levels.push_back(std::move(level));
      if (next != nullptr) {
        // The path grows only after the level has passed its checks, so an error in the parent
        // shows the parent's usage.
        path_.push_back(next->name);
        cmd = next;
        continue;
      }
      // A missing subcommand gets the short help rather than an error line, but on standard error
      // and with status 2, so scripts still see a failure.
      if (!cmd->subcommands.empty() && cmd->subcommand_rule == SubcommandRule::Required) {
        return Exit{Exit::Stream::Err, help_text(root_, path_, HelpForm::Short), 2};
      }
      // Moves the member out, so run() can be called once per object.
      return std::move(matches_);
    }
  }

 private:
  Exit error(const std::string& message, const std::string& tip = "") const {
    return usage_error(root_, path_, message, tip);
  }

  Exit help(HelpForm form) const { return Exit{Exit::Stream::Out, help_text(root_, path_, form), 0}; }

  // Checks and normalises one value of `a`; returns the error message when it is refused.
  std::optional<std::string> check_value(const Arg& a, std::string& v) const {
    if (a.type == ValueType::Path && v.empty()) {
      return "invalid value '' for '" + a.display() + "': a path may not be empty";
    }
    std::string possible;
    if (!a.accepted.empty()) {
      std::string list;
      for (const auto& x : a.accepted) list += (list.empty() ? "" : ", ") + x;
      possible = "\n  [possible values: " + list + "]";
    }
    // Only Text values must be UTF-8; a Path keeps whatever bytes it was given.
    if (a.type == ValueType::Text && !vintrel_core::text::is_utf8(v)) {
      return "invalid value for '" + a.display() + "': the text is not valid UTF-8" + possible;
    }
    if (!a.accepted.empty()) {
      // With a list of accepted values, surrounding blanks are ignored and the trimmed form is
      // stored: " json " becomes "json". Without a list the value stays as typed.
      std::string t(vintrel_core::text::trim(v));
      if (std::find(a.accepted.begin(), a.accepted.end(), t) == a.accepted.end()) {
        return "invalid value '" + shown(v) + "' for '" + a.display() + "'" + possible;
      }
      v = t;
    }
    return std::nullopt;
  }

  // Stores the value of an option or positional. The repeat test relies on `given`, which is
  // updated only at the end, after every piece has been accepted.
  std::optional<Exit> add_value(const Arg& a, std::string v, Level& level, std::vector<std::string>& order) {
    if (level.has(a.id) && a.repeat == Repeat::Once) {
      return error("the argument '" + a.display() + "' cannot be used multiple times");
    }
    std::vector<std::string> pieces;
    if (a.repeat == Repeat::Split) {
      // "a,b" gives two pieces and "a,,b" three, the middle one empty; an empty value gives one
      // empty piece. Each piece is checked on its own, so an empty one is refused for a Path.
      std::size_t start = 0;
      while (true) {
        std::size_t at = v.find(a.delimiter, start);
        pieces.push_back(v.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
      }
    } else {
      pieces.push_back(std::move(v));
    }
    for (auto& p : pieces) {
      if (auto msg = check_value(a, p)) return error(*msg);
      level.values[a.id].push_back(std::move(p));
    }
    // insert() reports true the first time only, so a repeated option keeps its first place in
    // `order`.
    if (level.given.insert(a.id).second) order.push_back(a.id);
    return std::nullopt;
  }

  // Has three endings: an Exit stops the whole parse; nothing with `next` set means a subcommand
  // name was read; nothing with `next` null means the words ran out.
  std::optional<Exit> parse_level(const Command& cmd, Level& level, std::vector<std::string>& order,
                                  const Command*& next) {
    std::vector<const Arg*> positionals;
    for (const auto& a : cmd.args) {
      if (a.positional()) positionals.push_back(&a);
    }
    std::size_t pos_index = 0;
    bool only_positional = false;
    while (i_ < words_.size()) {
      const std::string& w = words_[i_++];
      // The first "--" is dropped as a separator. A second one is a plain word, because the flag
      // is already set.
      if (!only_positional && w == "--") {
        only_positional = true;
        continue;
      }
      if (!only_positional && w.rfind("--", 0) == 0) {
        // The first "=" splits: in "--out=a=b" it is at 5, so the name is the 3 characters from 2,
        // "out", and the value is "a=b". "--out=" carries an empty value, which is not the same as
        // no value.
        auto eq = w.find('=');
        std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) inline_value = w.substr(eq + 1);
        const Arg* a = nullptr;
        for (const auto& x : cmd.args) {
          if (!x.positional() && x.long_name == name) a = &x;
        }
        // The command's own arguments were searched first, so an option declared as "help" or
        // "version" takes the place of the built-in one.
        if (a == nullptr) {
          bool builtin = name == "help" || (name == "version" && !cmd.version.empty());
          if (builtin && inline_value) {
            return error("unexpected value '" + shown(*inline_value) + "' for '--" + name +
                         "' found; no more were expected");
          }
          if (name == "help") return help(HelpForm::Long);
          if (builtin) return version(cmd);
          std::string tip;
          if (auto near = closest(name, long_names(cmd))) {
            tip = "a similar argument exists: '--" + *near + "'";
          }
          return error("unexpected argument '--" + shown(name) + "' found", tip);
        }
        if (a->type == ValueType::Flag) {
          if (inline_value) {
            return error("unexpected value '" + shown(*inline_value) + "' for '" + a->display() +
                         "' found; no more were expected");
          }
          // Flags do not go through add_value, so the repeat test and the bookkeeping of `given`,
          // `values` and `order` are done here.
          if (level.has(a->id)) {
            return error("the argument '" + a->display() + "' cannot be used multiple times");
          }
          level.given.insert(a->id);
          level.values[a->id] = {"true"};
          order.push_back(a->id);
          continue;
        }
        std::string value;
        if (inline_value) {
          value = *inline_value;
        } else if (i_ < words_.size() && !looks_like_option(words_[i_])) {
          value = words_[i_++];
        } else {
          return error("a value is required for '" + a->display() + "' but none was supplied");
        }
        if (auto e = add_value(*a, std::move(value), level, order)) return e;
        continue;
      }
      if (!only_positional && looks_like_option(w)) {
        // Help and version end the parse at once, before validate(), so they work while required
        // arguments are still missing. An error in an earlier word still comes first.
        if (w == "-h") return help(HelpForm::Short);
        if (w == "-V" && !cmd.version.empty()) return version(cmd);
        std::string tip;
        if (!positionals.empty()) tip = "to pass '" + shown(w) + "' as a value, use '-- " + shown(w) + "'";
        return error("unexpected argument '" + shown(w) + "' found", tip);
      }
      // In a command with subcommands a bare word is a subcommand name, "help" or an error, so
      // positional arguments declared on such a command would never be filled.
      if (!cmd.subcommands.empty()) {
        if (only_positional) return error("unexpected argument '" + shown(w) + "' found");
        // Tested before the tree is searched, so a subcommand declared with this name could not be
        // reached.
        if (w == "help") return help_subcommand(cmd);
        next = cmd.find_subcommand(w);
        if (next == nullptr) {
          std::string tip;
          if (auto near = closest(w, subcommand_names(cmd))) {
            tip = "a similar subcommand exists: '" + *near + "'";
          }
          return error("unrecognized subcommand '" + shown(w) + "'", tip);
        }
        return std::nullopt;
      }
      if (pos_index >= positionals.size()) return error("unexpected argument '" + shown(w) + "' found");
      const Arg& a = *positionals[pos_index];
      if (auto e = add_value(a, w, level, order)) return e;
      // A Rest argument keeps the index where it is and takes all later positional words; it has
      // to be the last positional, since one after it would get nothing.
      if (a.repeat != Repeat::Rest) ++pos_index;
    }
    return std::nullopt;
  }

  // `help [COMMAND]...` below `cmd`: the long help of the command the names lead to.
  Exit help_subcommand(const Command& cmd) {
    // A copy, extended name by name, so that the text shows the full command while path_ stays at
    // the level where "help" was typed.
    std::vector<std::string> target = path_;
    const Command* at = &cmd;
    bool help_of_help = false;
    while (i_ < words_.size()) {
      const std::string& w = words_[i_++];
      if (looks_like_option(w)) return error("unexpected argument '" + shown(w) + "' found");
      if (help_of_help) return error("unrecognized subcommand '" + shown(w) + "'");
      // "help help" asks about the help command itself; another word after it is refused. Below a
      // command without subcommands the word is looked up like any other and rejected.
      if (w == "help" && !at->subcommands.empty()) {
        help_of_help = true;
        continue;
      }
      const Command* sub = at->find_subcommand(w);
      if (sub == nullptr) {
        std::string tip;
        if (!at->subcommands.empty()) {
          if (auto near = closest(w, subcommand_names(*at))) tip = "a similar subcommand exists: '" + *near + "'";
        }
        // Uses `target`, not path_, so the usage shown is that of the last command that was
        // recognised.
        return usage_error(root_, target, "unrecognized subcommand '" + shown(w) + "'", tip);
      }
      target.push_back(sub->name);
      at = sub;
    }
    if (help_of_help) {
      // The help command is not in the tree, so help_text cannot render it and its text is put
      // together here.
      std::string text = std::string(kHelpAbout) + "\n\nUsage: " + root_.name + join_path(target, target.size()) +
                         " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
      return Exit{Exit::Stream::Out, text, 0};
    }
    return Exit{Exit::Stream::Out, help_text(root_, target, HelpForm::Long), 0};
  }

  Exit version(const Command& cmd) const { return Exit{Exit::Stream::Out, cmd.name + " " + cmd.version + "\n", 0}; }

  std::optional<Exit> validate(const Command& cmd, const Level& level, const std::vector<std::string>& order) const {
    auto display = [&](const std::string& id) {
      const Arg* a = cmd.find_arg(id);
      return a ? a->display() : id;
    };
    // Going through `order` makes the message start with the argument typed first: "--b --a"
    // reports that '--b' cannot be used with '--a'.
    for (const auto& id : order) {
      for (const auto& r : cmd.relations) {
        if (r.kind != Relation::Kind::ConflictsWith) continue;
        std::vector<std::string> partners;
        // One declaration works in both directions. The `others` do not exclude each other: if "a"
        // conflicts with "b" and "c", giving "b" and "c" together is accepted.
        if (r.arg == id) {
          partners = r.others;
        } else if (std::find(r.others.begin(), r.others.end(), id) != r.others.end()) {
          partners = {r.arg};
        }
        for (const auto& o : partners) {
          if (level.has(o)) {
            return error("the argument '" + display(id) + "' cannot be used with '" + display(o) + "'");
          }
        }
      }
    }
    // A set, so an argument missing under several rules is listed once.
    std::set<std::string> missing;
    for (const auto& a : cmd.args) {
      if (a.required == Required::Yes && !level.has(a.id)) missing.insert(a.id);
    }
    for (const auto& r : cmd.relations) {
      if (r.kind == Relation::Kind::RequiredUnless && !level.has(r.arg) &&
          std::none_of(r.others.begin(), r.others.end(), [&](const auto& o) { return level.has(o); })) {
        missing.insert(r.arg);
      }
      if (r.kind == Relation::Kind::Requires && level.has(r.arg)) {
        for (const auto& o : r.others) {
          if (!level.has(o)) missing.insert(o);
        }
      }
    }
    if (missing.empty()) return std::nullopt;
    std::string message = "the following required arguments were not provided:";
    // Goes through the declared arguments rather than the set, so the list follows declaration
    // order and not the alphabetical order of identifiers.
    for (const auto& a : cmd.args) {
      if (missing.count(a.id)) message += "\n  " + a.display();
    }
    return error(message);
  }

  // References, not copies: the tree and the words must outlive the parse, and pointers into the
  // tree are kept from level to level.
  const Command& root_;
  const std::vector<std::string>& words_;
  // Index of the next unread word, shared by all levels, so a subcommand's level starts right
  // after its name.
  std::size_t i_ = 0;
  // Names of the subcommands entered so far, without the root's name.
  std::vector<std::string> path_;
  Matches matches_;
};

}  // namespace

std::string Arg::display() const {
  if (!positional()) {
    if (type == ValueType::Flag) return "--" + long_name;
    return "--" + long_name + " <" + value_name + ">";
  }
  if (repeat == Repeat::Rest) {
    return required == Required::Yes ? "<" + value_name + ">..." : "[" + value_name + "]...";
  }
  return required == Required::Yes ? "<" + value_name + ">" : "[" + value_name + "]";
}

namespace {
std::string dashed(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}
}  // namespace

Arg option(std::string id, std::string value_name, ValueType type, std::string help) {
  Arg a;
  // Must come before `id` is moved from; dashed() works on its own copy.
  a.long_name = dashed(id);
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.type = type;
  a.help = std::move(help);
  return a;
}

Arg flag(std::string id, std::string help) {
  Arg a;
  a.long_name = dashed(id);
  a.id = std::move(id);
  a.type = ValueType::Flag;
  a.help = std::move(help);
  return a;
}

// Leaves long_name empty, which is the test that positional() makes.
Arg positional(std::string id, std::string value_name, ValueType type, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.type = type;
  a.help = std::move(help);
  return a;
}

// The pointer refers into `args` and stays valid only while that vector is unchanged.
const Arg* Command::find_arg(const std::string& id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(const std::string& n) const {
  for (const auto& s : subcommands) {
    if (s.name == n) return &s;
  }
  return nullptr;
}

Outcome parse(const Command& root, const std::vector<std::string>& words) { return Parse(root, words).run(); }

// Stops at the first message, so on failure the fields of earlier arguments may already be
// written. `record` must point to the type the bindings were made for, as the void pointer carries
// no type to check.
std::optional<std::string> read_bound(const Command& command, const Level& level, void* record) {
  for (const auto& a : command.args) {
    if (!a.binding) continue;
    if (auto message = a.binding->read(level, a, record)) return message;
  }
  return std::nullopt;
}

// The first case that applies wins: a command with subcommands shows just a placeholder for them,
// then come the hand-written forms, then a line built from the arguments.
std::string usage_line(const Command& root, const std::vector<std::string>& path) {
  const Command& cmd = resolve(root, path);
  std::string out = root.name + join_path(path, path.size());
  if (!cmd.subcommands.empty()) {
    return out + (cmd.subcommand_rule == SubcommandRule::Required ? " <COMMAND>" : " [COMMAND]");
  }
  if (!cmd.usages.empty()) {
    // Each further form lines up under the first, after "Usage: ".
    std::string forms;
    for (const auto& u : cmd.usages) forms += (forms.empty() ? "" : "\n       ") + out + " " + u;
    return forms;
  }
  // Optional options are summed up as "[OPTIONS]". The built-in help and version do not count, so
  // a command with nothing else optional leaves the word out.
  bool optional_options = std::any_of(cmd.args.begin(), cmd.args.end(),
                                      [](const Arg& a) { return !a.positional() && a.required == Required::No; });
  if (optional_options) out += " [OPTIONS]";
  // Required options first, then positional arguments.
  for (int positionals = 0; positionals < 2; ++positionals) {
    for (const auto& a : cmd.args) {
      // The first pass keeps the options and the second the positionals, so a required option
      // comes before "<FILE>" even when it is declared after it.
      if (a.positional() != (positionals == 1)) continue;
      if (!a.positional() && a.required == Required::No) continue;
      out += ' ';
      out += a.display();
    }
  }
  return out;
}

std::string help_text(const Command& root, const std::vector<std::string>& path, HelpForm form) {
  const Command& cmd = resolve(root, path);
  std::string out = (form == HelpForm::Long && !cmd.long_about.empty()) ? cmd.long_about : cmd.about;
  out += "\n\nUsage: " + usage_line(root, path) + "\n";
  if (!cmd.subcommands.empty()) {
    std::vector<Row> rows;
    for (const auto& s : cmd.subcommands) rows.push_back({s.name, s.about});
    // Added by hand because the tree has no such entry, although the parse accepts it.
    rows.push_back({"help", kHelpAbout});
    out += "\nCommands:\n";
    render_rows(out, rows);
  }
  std::vector<Row> positional_rows, option_rows;
  for (const auto& a : cmd.args) {
    if (a.positional()) {
      positional_rows.push_back({a.display(), arg_help(a)});
    } else {
      // The four spaces take the width of "-h, ", so long names line up with "--help" below.
      std::string left = "    --" + a.long_name;
      if (a.type != ValueType::Flag) left += " <" + a.value_name + ">";
      option_rows.push_back({left, arg_help(a)});
    }
  }
  // This row is always present, so the "Options" heading needs no emptiness test.
  option_rows.push_back({"-h, --help", "Print help"});
  if (!cmd.version.empty()) option_rows.push_back({"-V, --version", "Print version"});
  if (!positional_rows.empty()) {
    out += "\nArguments:\n";
    render_rows(out, positional_rows);
  }
  out += "\nOptions:\n";
  render_rows(out, option_rows);
  return out;
}

Exit usage_error(const Command& root, const std::vector<std::string>& path, const std::string& message,
                 const std::string& tip) {
  std::string text = "error: " + message + "\n";
  if (!tip.empty()) text += "\n  tip: " + tip + "\n";
  text += "\nUsage: " + usage_line(root, path) + "\n\nFor more information, try '--help'.\n";
  return Exit{Exit::Stream::Err, std::move(text), 2};
}

namespace {
// Jaro similarity over bytes, from 0 to 1: the mean of the matched share of each word and the
// share of matches in the right order. "hepl" against "help" has 4 matches, two of them out of
// place and so one transposition: (1 + 1 + 3/4) / 3, about 0.92.
double jaro(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal characters match only within this distance: half the longer length minus one, but not
  // below 0. For 4 characters it is 1.
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> am(a.size()), bm(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The comparison keeps the unsigned subtraction from wrapping round below zero.
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!bm[j] && a[i] == b[j]) {
        am[i] = bm[j] = true;
        ++matches;
        break;
      }
    }
  }
  // Must precede the final formula, which divides by the number of matches.
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  // Compares the matched characters of both words in order. Each match marked one place in `am`
  // and one in `bm`, so `j` finds a partner before the end of `bm`.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!am[i]) continue;
    while (!bm[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}
}  // namespace

std::optional<std::string> closest(const std::string& word, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // Serves as the threshold and as the first score to beat. The comparison is strict, so a score
  // of exactly 0.7 is refused and the earlier of two equal candidates is kept.
  double best_score = 0.7;
  for (const auto& c : candidates) {
    double s = jaro(word, c);
    if (s > best_score) {
      best_score = s;
      best = c;
    }
  }
  return best;
}

}  // namespace vintrel_cli::parser
