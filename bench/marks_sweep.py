#!/usr/bin/env python3
"""Sweep of what the review server refuses in an agent's prose: the messages of the last
--commits commits of each repository, each sent through one running `vintrel mcp` as a note
(its subject as the title, its message as the claim, both cut to the view's limits) and as a
retour's body, on a small change made for the sweep.

Invariants, on any text:
- a note or a retour is refused for a hidden character (rule TEXT, "holds the control or
  invisible character") exactly when the text holds a character of the categories Cc (but tab,
  line feed, and a carriage return before a line feed), Cf, Zl or Zp, a tag or a variation
  selector, or one of the fillers the check names, outside an emoji sequence (a presentation
  selector right after an emoji, a zero-width joiner between two, the emoji property as ICU
  tells it); and the character it names is the first such;
- an accepted note stands in view.json with its title and claim as they were sent.
Prints each break of an invariant, each text refused as speaking for the reviewer or vintrel (to
be read: a false refusal of ordinary prose is a fault), and the totals.

Usage: bench/marks_sweep.py [--commits N] [--vintrel PATH] REPO...
Each REPO is a git repository (bare or not). Never run by the test command.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import tempfile
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402

FILLERS = {0x034F, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x3164, 0xFFA0} | set(range(0x180B, 0x1810)) | \
    set(range(0xFE00, 0xFE10)) | set(range(0xE0000, 0xE0080)) | set(range(0xE0100, 0xE01F0))


def icu_has_property():
    """ICU's u_hasBinaryProperty (its symbol carries the library's version), or None."""
    name = ctypes.util.find_library("icuuc")
    if not name:
        return None
    lib = ctypes.CDLL(name)
    for suffix in [""] + [f"_{v}" for v in range(90, 49, -1)]:
        fn = getattr(lib, "u_hasBinaryProperty" + suffix, None)
        if fn is not None:
            fn.argtypes, fn.restype = [ctypes.c_int32, ctypes.c_int], ctypes.c_int8
            return fn
    return None


HAS_PROPERTY = icu_has_property()
UCHAR_EMOJI = 57


def is_emoji(ch):
    if HAS_PROPERTY is None:
        sys.exit("marks_sweep: ICU's libicuuc is needed to tell emoji")
    return HAS_PROPERTY(ord(ch), UCHAR_EMOJI) != 0


def in_emoji_sequence(text, i):
    """Whether the selector or joiner at `i` shows as part of an emoji sequence."""
    ch = text[i]
    prev = text[i - 1] if i > 0 else None
    if prev is None:
        return False
    if ch in "\ufe0e\ufe0f":
        return is_emoji(prev)
    if ch != "\u200d":
        return False
    after = is_emoji(prev) or (prev == "\ufe0f" and i > 1 and is_emoji(text[i - 2]))
    return after and i + 1 < len(text) and is_emoji(text[i + 1])


def first_hidden(text):
    """The code point of the first character the check refuses, or None."""
    for i, ch in enumerate(text):
        cp = ord(ch)
        if ch in "\t\n" or (ch == "\r" and text[i + 1:i + 2] == "\n"):
            continue
        if (unicodedata.category(ch) in ("Cc", "Cf", "Zl", "Zp") or cp in FILLERS) and not in_emoji_sequence(text, i):
            return cp
    return None


def clip(text, n):
    return text if len(text) <= n else text[:n - 1] + "…"


class Server:
    """One `vintrel mcp` session, answering one call at a time."""

    def __init__(self, vintrel, run, base, head):
        self.proc = subprocess.Popen([vintrel, "mcp", "--run", run, "--base", base, "--head", head],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                     env=dict(os.environ, NO_COLOR="1"), stderr=subprocess.DEVNULL)
        self.n = 0
        self.send({"method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                                      "clientInfo": {"name": "sweep", "version": "1"}}})
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")

    def send(self, message):
        self.n += 1
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.n, **message}) + "\n")
        self.proc.stdin.flush()
        while True:
            answer = json.loads(self.proc.stdout.readline())
            if answer.get("id") == self.n:
                return answer

    def call(self, name, arguments):
        r = self.send({"method": "tools/call", "params": {"name": name, "arguments": arguments}})["result"]
        if "structuredContent" in r:
            return r["structuredContent"]
        return {"error": r["content"][0]["text"]} if r.get("isError") else r

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait()


def review_run(vintrel, folder):
    """A change of one file, its base worktree, facts, skeleton and a question being answered."""
    repo, base, run = (os.path.join(folder, n) for n in ("repo", "base", "run"))
    build.init_repo(repo)
    with open(os.path.join(repo, "a.txt"), "w") as f:
        f.write("one\n")
    build.git(repo, "add", "-A")
    build.git(repo, "commit", "-qm", "base")
    with open(os.path.join(repo, "a.txt"), "w") as f:
        f.write("two\n")
    build.git(repo, "commit", "-qam", "head")
    build.git(repo, "worktree", "add", "-q", "--detach", base, "HEAD~1")
    for words in (["facts"], ["view", "skeleton"]):
        subprocess.run([vintrel, *words, "--base", "HEAD~1", "--run-dir", run], cwd=repo, check=True,
                       capture_output=True)
    with open(os.path.join(run, "threads.jsonl"), "w") as f:
        f.write(json.dumps({"type": "question", "id": "Q-1", "at": "2026-01-01T00:00:00.000Z", "text": "?"}) + "\n")
    with open(os.path.join(run, "agent-turn.json"), "w") as f:
        f.write(json.dumps({"thread": "Q-1"}))
    return repo, base, run


def messages(repo, count):
    out = subprocess.run(["git", "-C", repo, "log", "-n", str(count), "--format=%H%x00%s%x00%B%x01"],
                         capture_output=True, check=True).stdout.decode("utf-8", "replace")
    for record in out.split("\x01"):
        parts = record.strip("\n").split("\x00")
        if len(parts) == 3 and parts[0]:
            yield parts[0], parts[1], parts[2].strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=1000)
    ap.add_argument("--vintrel", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    totals = {"texts": 0, "hidden": 0, "authority": 0, "broken": 0}
    with tempfile.TemporaryDirectory(prefix="vintrel-marks-sweep-") as tmp:
        _, base, run = review_run(args.vintrel, tmp)
        head = os.path.join(tmp, "repo")
        for repo in args.repos:
            figures = {"texts": 0, "hidden": 0, "authority": 0, "broken": 0}
            server = Server(args.vintrel, run, base, head)
            for sha, subject, body in messages(repo, args.commits):
                title = clip(subject.strip().rstrip("."), 80) or "x"
                claim = clip(body or subject, 280)
                note = {"id": "R-1", "source": "intent", "severity": "low", "title": title, "claim": claim,
                        "status": "proposed", "prov": {"k": "ai", "by": "agent de review"}}
                answer = server.call("put_section", {"section": "notes", "content": [note]})
                retour = server.call("draft_comment", {"thread_id": "Q-1", "body": clip(body or subject, 4000)})
                figures["texts"] += 1
                errors = answer.get("errors", []) if not answer.get("accepted") else []
                text_errors = [e for e in errors if e.get("rule") == "TEXT"]
                authority = [e for e in errors if e.get("rule") == "PROV"]
                expected = {"title": first_hidden(title), "claim": first_hidden(claim)}
                for field, cp in expected.items():
                    said = [e for e in text_errors if e["path"] == "/notes/0/" + field]
                    named = f"U+{cp:04X};" if cp is not None else None
                    if (cp is None) != (not said) or (said and named not in said[0]["message"]):
                        figures["broken"] += 1
                        print(f"{repo} {sha[:12]} {field}: expected {named}, got {said}")
                if text_errors:
                    figures["hidden"] += 1
                for e in authority:
                    figures["authority"] += 1
                    print(f"{repo} {sha[:12]} refused as speaking for them: {e['message']}")
                body_cp = first_hidden(clip(body or subject, 4000).strip())
                refused_body = "error" in retour and "invisible character" in retour["error"]
                if (body_cp is not None) != refused_body:
                    figures["broken"] += 1
                    print(f"{repo} {sha[:12]} retour: expected {body_cp}, got {retour}")
                if "draft" in retour:
                    server.call("remove_draft", {"thread_id": "Q-1", "draft": retour["draft"]})
                if answer.get("accepted"):
                    with open(os.path.join(run, "view.json"), encoding="utf-8") as f:
                        view = json.load(f)
                    mine = [n for n in view.get("notes", []) if n.get("source") == "intent"]
                    if not mine or mine[0].get("title") != title or mine[0].get("claim") != claim:
                        figures["broken"] += 1
                        print(f"{repo} {sha[:12]} accepted note not in the view as sent")
            server.close()
            print(f"{os.path.basename(repo.rstrip('/'))}: {figures['texts']} messages, {figures['hidden']} refused "
                  f"for a hidden character, {figures['authority']} as speaking for the reviewer or vintrel, "
                  f"{figures['broken']} breaks")
            for k in totals:
                totals[k] += figures[k]
    print(f"total: {totals['texts']} messages, {totals['hidden']} hidden, {totals['authority']} authority, "
          f"{totals['broken']} breaks")
    return 1 if totals["broken"] else 0


if __name__ == "__main__":
    sys.exit(main())
