// The process's tuning to the system it runs on, in one place: the size from which a change is
// large (collected for its memory rather than its speed, its freed memory given back between
// stages), the allocator's release of what is freed, the most threads the process keeps, where
// a new thread starts, what a confined command may use up and what is kept of the outputs of the
// change's code. The C library's heap and the placement of threads are reached from
// here only: a glibc backend (`tuning/glibc.cpp`) and a plain one for other systems
// (`tuning/plain.cpp`, where each of these does nothing or the portable thing), chosen when the
// build is configured.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vintrel_core::tuning {

/// The number of changed files from which a change is large: it is collected for its memory
/// (fewer threads and texts at once, texts spooled early), and what its heaps free at their top
/// goes back to the system at once.
inline constexpr std::size_t kLargeChange = 1000;

/// Whether `files` changed files (or the facts, texts or names made of them) make a large change.
constexpr bool large(std::size_t files) { return files >= kLargeChange; }

/// The size of a run's facts.json from which its skeleton is built on mimalloc (past about 1,500
/// changed files), which builds a large view a tenth faster; below it the C library's allocator
/// starts and ends the run in less time (a tenth of the CPU of a one-file skeleton, the same
/// time at 1,000 files).
inline constexpr std::uint64_t kSkeletonLargeHeapFacts = 1ull << 20;
/// The size of a run's facts.json below which its skeleton (a change of a few dozen files) keeps
/// the C library's heaps growing in large steps rather than giving freed pages back at once: each
/// page a heap grows by otherwise changes the protection of pages, a hundred times in a one-file
/// skeleton, for a peak that stays small either way.
inline constexpr std::uint64_t kSkeletonSmallFacts = 64ull << 10;

/// The most texts looked for in a text before a set of patterns is run on it, to tell that it
/// cannot match: each is a pass over the text many bytes at a time, together much less than the
/// set's own pass past a dozen.
inline constexpr std::size_t kSetLiterals = 12;

/// The most threads the process's pool keeps at once: past it, a thread cannot be had, as when
/// the system refuses one (callers do the work themselves or say so).
inline constexpr std::size_t kMostThreads = 256;

/// The stack of each thread the process starts itself: the C library's own size where the stack
/// is not limited, in place of the stack limit (8 MiB most often), address space that ten
/// threads at once would hold for nothing. The work of its threads is iterative (the whole test
/// suite runs on stacks of 256 KiB) and macOS gives a thread 512 KiB.
inline constexpr std::size_t kThreadStack = 2u << 20;

/// Under a limit on the process's address space (ulimit -v), the address space for each heap
/// the C library's allocator may make for threads that allocate at once: each reserves 64 MiB,
/// so that the heaps of ten threads used up a limit of 500 MB before any memory was. One heap
/// per 512 MiB of the limit, at least one (the threads then share it).
inline constexpr std::uint64_t kAddressPerHeap = 512ull << 20;

/// What one batch of test reports is read within, all its reports together: at most
/// `kReportCases` test cases, and at most `kReportBytes` of report text beyond
/// `kReportBytesPerCase` for each of those cases. What is built of a report grows with its
/// cases (a case read costs a few times the room its fact takes), and its text is held while
/// it is read: so bound, a run's peak stays within 64 MiB and four times the size of its
/// facts. A report that would take its batch past either bound is left whole, and the facts
/// say how many cases were read and how many left; one report alone is bound the same way.
inline constexpr std::uint64_t kReportCases = 400'000;
inline constexpr std::uint64_t kReportBytes = 16ull << 20;
inline constexpr std::uint64_t kReportBytesPerCase = 128;

/// The work within which the removed and added tests of one file are compared for renames: for
/// each pair, one step, one for each of their assertions, and for the comparison of their bodies
/// one for each token of one over each 64 tokens of the other; a pair kept, a few more. Past it
/// (a file of thousands of tests rewritten whole), only tests kept whole pair, and the file's
/// comparison stays within some tens of milliseconds. The largest rewrites of the histories of
/// jest, vitest, mocha, ava, pytest and others take a hundredth of it.
inline constexpr std::uint64_t kMostRenameWork = 1ull << 23;

/// The most describes whose titles name a JavaScript test, the outermost ones: a file of
/// describes nested thousands deep would otherwise give names that grow with the square of its
/// size.
inline constexpr std::size_t kMostDescribesNamed = 64;

/// The most tests around a test of its own, the outermost ones: a call nested deeper (a subtest
/// in a subtest, thousands deep) is text of the tests around it, its assertions theirs. Each test
/// holds the text and the checks of those nested in it, so that a file of tests nested thousands
/// deep would otherwise give bodies and checks that grow with the square of its size; the tests
/// of real files nest a few deep.
inline constexpr std::size_t kMostTestsAround = 32;

/// The most helpers whose assertions a test counts with its own, those it reaches first
/// (directly, then through the helpers it calls), and the most that one helper is taken to call:
/// a file of thousands of helpers that call one another would otherwise give each test the
/// assertions of all of them, and the file checks that grow with the square of its size.
inline constexpr std::size_t kMostHelpersReached = 256;

/// What one confined command may use up, each a limit it ends at with a reason naming it: the
/// private memory of each of its processes, the memory of all of them together (below), its
/// processes at once, the largest file it writes, the size of each of its temporary folders
/// (/tmp, /var/tmp, /run, /dev/shm, the home's), what it writes
/// into the trees it sees copy-on-write, and the processor time of each process when it has no
/// time-out (with one, the time-out's).
inline constexpr std::uint64_t kConfinedMemory = 8ull << 30;
inline constexpr std::uint64_t kConfinedProcesses = 1024;
inline constexpr std::uint64_t kConfinedFileSize = 2ull << 30;
inline constexpr std::uint64_t kConfinedTemporary = 2ull << 30;
inline constexpr std::uint64_t kConfinedWritten = 2ull << 30;
inline constexpr std::uint64_t kConfinedProcessorSeconds = 3600;
/// What the processes of one confined command hold in memory at once, all together (private or
/// shared, which no process's own limit counts): at most a `kConfinedTogetherShare`th of the
/// machine's memory.
inline constexpr std::uint64_t kConfinedTogetherShare = 2;
/// How near a limit a confined command that failed must have been seen, its sandbox looked at
/// every 100 ms (at every wake past half a limit), for its failure to be put on the limit: its
/// tasks (threads count) within a `kConfinedNearTasks`th of the limit on processes (a burst
/// that fails at the limit ends some milliseconds after the last look), the private memory of one of its processes
/// within a `kConfinedNearMemory`th of the memory limit, a temporary folder with fewer than
/// `kConfinedFreeBlocks` blocks free.
inline constexpr std::uint64_t kConfinedNearTasks = 8;
inline constexpr std::uint64_t kConfinedNearMemory = 8;
inline constexpr std::uint64_t kConfinedFreeBlocks = 4;
/// The requests of a limited confined command for memory that its supervisor is told of, to see
/// whether one of them went past the memory limit (refused at once, it is never memory in use):
/// those for at least a `kConfinedNoticedShare`th of the limit. Smaller ones never wait.
inline constexpr std::uint64_t kConfinedNoticedShare = 8;
/// How long a limited confined command, its sandbox made, waits for the wait loop to hold its
/// temporary folders before it starts all the same, without them held, in milliseconds.
inline constexpr std::uint64_t kConfinedHoldWaitMs = 2000;

/// What a run folder keeps of the outputs of the change's code (a scenario, the tests' command):
/// each output stream read up to `kKeptOutput` bytes (the rest is drained and dropped, the cut
/// said where it falls), and the logs of the whole outputs of one run folder together up to
/// `kKeptRunOutput` bytes, past which a log keeps what is left of that room and says where it
/// was cut.
inline constexpr std::uint64_t kKeptOutput = 4ull << 20;
inline constexpr std::uint64_t kKeptRunOutput = 64ull << 20;

/// What the program's own allocator does beyond the C library's, set once by the program before
/// any thread starts (none by default: the C library's allocator serves alone).
struct Allocator {
  /// Has the calling thread give back the pages it emptied.
  void (*tidy_thread)() = nullptr;
  /// Makes what is freed from now on go back to the system at once.
  void (*release_at_once)() = nullptr;
};
void set_allocator(const Allocator& allocator);

/// Has the C library's heaps grow in large steps rather than by the allocation: each growth
/// changes the protection of pages, which holds every thread of the process a moment. Nothing
/// where the C library has no such setting.
void grow_in_large_steps();

/// Gives what is free in the C library's heaps back to the system now; nothing where it cannot.
void give_back_free();

/// Has the C library's allocator make no more heaps than the process's limit on its address
/// space leaves room for (`kAddressPerHeap`); nothing without a limit, or where the C library has
/// no such setting. Called once by the program, before any thread starts.
void fit_address_space_limit();

/// Makes the allocators give what is freed from now on back to the system at once rather than
/// after a delay or at their next growth, and the C library's what is free now (the first time
/// only: a later call is on the way of the run). For a command whose stages each free what the
/// next one no longer reads.
void release_at_once();

/// Has the calling thread give back the pages it emptied, when the program's allocator keeps
/// them aside (`Allocator::tidy_thread`); nothing otherwise.
void tidy_thread();

/// Whether the program's allocator tidies threads: `tidy_thread` does something.
bool tidies_threads();

/// The processors the program's own threads run on: the one it starts on and the next ones it
/// may run on, at most this many. Each wake-up of a thread on an idle processor, and each change
/// of the program's memory map, makes a call to every processor its threads ran on (through the
/// hypervisor on a virtual machine): on 15 processors, 6 took 7 to 12% off the CPU time of a
/// one-file `facts` on curl, bat and astro, in the same wall time, and left the wall time of a
/// change of 1,000 or 10,000 files as it was (its collectors run at most `kCollectorThreads` at
/// once), measured by turns.
inline constexpr std::size_t kOwnProcessors = 6;

/// Keeps the process, and the threads it starts from then on, to `kOwnProcessors` of the
/// processors it may run on (all of them where it may run on no more); the commands it starts
/// take back all of them (`child_processors`). Called once by the program, before any thread
/// starts. Nothing where the system does not place threads.
void keep_to_own_processors();

#if defined(__linux__)
/// The processors the process could run on before `keep_to_own_processors` kept it to fewer,
/// for a child to take before it executes its program (a command of its own is not held to
/// the process's few); none when the process was not kept to fewer. Set once, before any thread.
const cpu_set_t* child_processors() noexcept;
#endif

/// Starts a detached thread that runs `run(arg)`, on a stack of `kThreadStack`, where the system
/// places it. Returns 0, or the system's error number (nothing started).
int start_detached(void* (*run)(void*), void* arg);

// The collection of facts (facts/collect): the threads of a run and what it holds of the changed
// texts at once.

/// The threads that run the collectors of one run at once, the calling one included: a few long
/// collectors go beside many short ones, and more threads would only wait for the long ones.
inline constexpr std::size_t kCollectorThreads = 8;

/// The names of git's listing of head's files are named and matched against the profiles' globs
/// in pieces of `kHeadNamesPiece`, on one thread for every `kHeadNamesPerThread` names, at most
/// `kHeadNamesThreads`: a short listing is done on the thread that reads it, where starting
/// another costs more than the work.
inline constexpr std::size_t kHeadNamesThreads = 4;
inline constexpr std::size_t kHeadNamesPiece = 256;
inline constexpr std::size_t kHeadNamesPerThread = 4096;

/// The files of head's tree are looked through for one that answers (a test file, a data file)
/// in pieces of `kTreeScanPiece`, on one thread for every `kTreeScanPerThread` files, at most
/// `kTreeScanThreads`: the tree of a project of a few thousand files is looked through on the
/// thread that asks, where handing pieces to others costs more than it spares.
inline constexpr std::size_t kTreeScanThreads = 4;
inline constexpr std::size_t kTreeScanPiece = 256;
inline constexpr std::size_t kTreeScanPerThread = 8192;
/// The threads a look through `files` files of the tree takes.
inline constexpr std::size_t tree_scan_threads(std::size_t files) {
  const std::size_t wanted = files / kTreeScanPerThread;
  return wanted < 1 ? 1 : wanted > kTreeScanThreads ? kTreeScanThreads : wanted;
}

/// The size past which a changed text is large: looked into alone on a thread (its search would
/// hold back those looked into with it), and weighed whatever the size of the change.
inline constexpr std::size_t kLargeChangedText = 256u << 10;

/// The size up to which the diff reader copies what it gathered of a file (a side's text, its
/// line numbers) into the file's record at its size, keeping its room for the next file; a
/// larger one is handed on as it grew.
inline constexpr std::size_t kDiffRoomKept = 64u << 10;

/// The changed files from which their texts are looked into as the patch gives them (fewer are
/// looked into where a collector wants them: compiling the patterns ahead would cost more than
/// it saves), and the files looked into at a time.
inline constexpr std::size_t kChangedTextsAheadFrom = 64;
inline constexpr std::size_t kChangedTextsPiece = 64;

/// The bytes of changed texts the patch gave and not yet looked into past which the patch's
/// reader waits (what a change of large texts holds at once), and the most bytes looked into at
/// a time beyond the first file of a piece.
inline constexpr std::size_t kChangedTextsWaitingBytes = 16u << 20;
inline constexpr std::size_t kChangedTextsPieceBytes = 8u << 20;
/// The most bytes of changed texts kept, beyond those kept anyway, for a collector that reads
/// them once the patch has ended (the test files); it reads the others itself.
inline constexpr std::size_t kChangedTextsReadLaterBytes = 16u << 20;

// The command runner, the sandbox, the process's lifetime and the providers' commands.

/// The time-out of a provider's command whose configuration gives none, in seconds: a build-free
/// tool on a large change ends well within it; one that hangs is cut.
inline constexpr std::uint64_t kProviderTimeoutSeconds = 120;
/// How long the look at bubblewrap's options and the trial of a confined start before the first
/// confined command may take, in seconds: each is one short start, ended far sooner on a loaded
/// machine; past it the sandbox is said unavailable rather than the run held.
inline constexpr std::uint64_t kSandboxHelpSeconds = 10;
inline constexpr std::uint64_t kSandboxTrialSeconds = 20;
/// How long the outputs of an ended command started as a process group are still read, in
/// milliseconds: a descendant that left the group may hold them open, and is not waited for
/// longer; after a failure of the runner's own, `kFailedOutputWaitMs`.
inline constexpr std::uint64_t kGroupOutputWaitMs = 2000;
inline constexpr std::uint64_t kFailedOutputWaitMs = 200;
/// The largest git configuration file of a tree shown to a confined command that is copied
/// without its secrets: a larger one is shown empty (git's defaults). Real ones hold kilobytes.
inline constexpr std::uint64_t kShownGitConfigBytes = 4ull << 20;
/// The most of a holdings record (what a run holds: its children, worktrees and folders) read
/// back by its keeper or a later run; a record is a line per thing held.
inline constexpr std::uint64_t kHoldingsBytes = 64ull << 20;
/// How long a stop of job control waits for the children other threads are starting to be
/// registered, in nanoseconds: a start takes well under a millisecond, far longer on a loaded
/// machine; one the terminal stopped half started never ends, and the stop is not held longer.
inline constexpr std::int64_t kStopWaitsForStartsNs = 1'000'000'000;
/// How long the keeper of a process that ended without its ordinary end waits for the commands
/// it killed to be gone before it removes what the process held, in milliseconds.
inline constexpr std::uint64_t kKeeperWaitMs = 10000;
/// How long a command's holder told to end (or whose program ended) is given to end its tree and
/// itself, in milliseconds, before it is ended from outside with its tree: it ends in
/// milliseconds, a sandbox's mounts taken down in seconds on a loaded machine; one held in a
/// tracer's stop never ends by itself.
inline constexpr std::int64_t kHolderEndWaitMs = 5000;

// --- git, tools, collectors, the facts file and the view ---------------------------------

/// The time-out of every git command the front end and the hardened runner of worktrees start:
/// room for the diff or the listing of a very large change, and a git that hangs (a lock held,
/// a network file system gone) ends the run with git named rather than never.
inline constexpr std::chrono::seconds kGitTimeout{600};
/// The most of any one git answer read (a diff, a listing, a blob), per stream: past it an
/// output is cut and says so, and a blob has no text. Far above any source file.
inline constexpr std::uint64_t kGitOutput = 256ull << 20;
/// The most paths one git run is given to look at: git matches each entry of the trees against
/// every path it is given, so that past a few hundred a run over all the change's files costs
/// less (the counts of the files renamed without a change: 10,000 named took 0.44 s, 7 times
/// git's own count of the change).
inline constexpr std::size_t kMostGitPathsNamed = 256;
/// The most of a review tool's output read, per stream, as for git.
inline constexpr std::uint64_t kToolOutput = 256ull << 20;
/// The time-out of npx fetching a tool's packages and printing its search path: a first
/// download on a slow network takes minutes.
inline constexpr std::chrono::seconds kToolInstallTimeout{300};
/// The time-out of the reviewer's login shell printing its search path: a shell whose start-up
/// files wait for input is passed over after it.
inline constexpr std::chrono::seconds kLoginShellTimeout{5};
/// The time-out of the system's launcher opening a review in an application: it returns once
/// the application is asked, and one that hangs leaves the command with its failure.
inline constexpr std::chrono::seconds kLaunchTimeout{30};
/// The time-out of one comparison of API contracts (graphql-inspector, oasdiff), npx's start
/// included: a comparison past it is told as not made, the others go on.
inline constexpr std::chrono::seconds kContractToolTimeout{120};
/// The time-out of the module graph's tool, which walks every module of the head.
inline constexpr std::chrono::seconds kModuleGraphTimeout{600};
/// The time-out of the change's own test command: a whole test suite may take most of an hour.
inline constexpr std::chrono::seconds kTestsTimeout{3600};
/// The time-out of a scenario run when the settings give none, and the most a scenario or the
/// settings may ask, in seconds: a scenario is one command of the change's, run on both sides.
inline constexpr std::uint64_t kScenarioSeconds = 120;
inline constexpr std::uint64_t kScenarioMostSeconds = 900;
/// The time-out and the most output read of a bounded git run (the search for a change's
/// consumers across the repository): past either its process group is ended.
inline constexpr std::chrono::seconds kConsumerGitTimeout{60};
inline constexpr std::uint64_t kConsumerGitOutput = 4ull << 20;
/// The memory RE2 may take for one outside pattern unless its user gives another cap, and for
/// one glob or set of globs (its many patterns compiled into one): patterns come from the change
/// and its configuration, and past it a pattern is refused rather than grow the process.
inline constexpr std::int64_t kPatternMemory = 8 << 20;
inline constexpr std::int64_t kGlobMemory = 32 << 20;
/// The most bytes of expressions a set of globs holds for its RE2 set to be made when a path
/// first needs it rather than with the set: far below what could reach the memory limit.
inline constexpr std::size_t kGlobSetMadeWhenMatched = 4096;
/// The threads the schema detection scans the changed files' texts on: a few, the scan being
/// short and the pool shared with the collectors that run beside it.
inline constexpr std::size_t kSchemaScanThreads = 4;
/// The blobs of a schema's related files read by one reader when they are many, and the most
/// readers (each a git process) at once.
inline constexpr std::size_t kSchemaBlobsPerReader = 300;
inline constexpr std::size_t kSchemaBlobReaders = 3;
/// The threads facts.json is checked, split and written on, the calling one included: a few, the
/// pool being shared with the work that runs beside it.
inline constexpr std::size_t kFactsFileThreads = 4;
/// The bytes of facts' texts a run's spool gathers before it writes them to its file at once: a
/// write for each fact took a tenth of the program's own time on a 10,000-file change.
inline constexpr std::size_t kSpoolBatch = std::size_t{256} << 10;
/// The threads a view's long lists are read on from a value given up, and written on for its
/// digest.
inline constexpr std::size_t kViewThreads = 4;

// Report readers: what a report costs to read, beyond the caps of its format.

/// The piece of a report's file read at a time by the readers that read it in pieces (LCOV,
/// Cobertura, SARIF): what such a reading holds of the text, a few times over at most.
inline constexpr std::size_t kReportPiece = std::size_t{1} << 20;
/// The most bytes one value of a JSON report read in pieces may take when its reader reads it
/// whole (a SARIF rule, result or notification): what is built of it stays within a few times
/// that. A real tool's result takes a few KiB; larger values are passed over or refused.
inline constexpr std::size_t kReportValueBytes = std::size_t{1} << 20;
/// The most bytes one line of a report read line by line (an LCOV tracefile) may take: a longer
/// one ends the reading and the report is refused, its line never held whole. A real line takes
/// some hundred bytes.
inline constexpr std::size_t kReportLineBytes = std::size_t{1} << 20;
/// The most bytes of a report that a reader reads whole (its text held, a tree or a cursor over
/// it) may take; a larger one is left unread and the facts say so. What a reader builds of a
/// report takes a few times its text: so bound, one report cannot take a run past 64 MiB and
/// four times its facts.json. The readers of test reports and of coverage and SARIF reports are
/// bound otherwise (`kReportCases`, `kReportPiece`).
inline constexpr std::uint64_t kWholeReportBytes = 16ull << 20;
/// The most values (each scalar, array and object) such a report read as a JSON tree may hold:
/// a value takes some fifty bytes built, and the text of one no more than two (an empty array),
/// so that its text's bound alone let 16 MiB build 380 MB. A real tool's report holds a few per
/// fact it gives.
inline constexpr std::size_t kWholeReportValues = std::size_t{1} << 20;

// Git's trees read by the batch reader.

/// The bytes of trees read for the paths of a revision (or for two trees' comparison) kept for
/// the reads that follow, which mostly go down the same folders; past it a read of many files
/// lets its trees go.
inline constexpr std::size_t kKeptTreeBytes = std::size_t{256} << 10;

// Scenarios written in place in a worktree (agent/mcp/store/scenario).

/// How often the note of a worktree a scenario writes in place is touched while the scenario
/// runs: its time then tells when a server that was killed stopped writing there.
inline constexpr std::chrono::milliseconds kInPlaceNoteBeat{500};
/// How much later than the note's last touch a file of that worktree may have been written and
/// still be the killed scenario's: a later one is someone else's, and the worktree is not put
/// back.
inline constexpr std::chrono::seconds kInPlaceNoteSlack{2};

// Walks of folder trees (core/tree, the listing of the working tree).

/// The threads that tell whether the tracked files are as the index keeps them: those that read
/// the files it may keep racily clean (a fresh clone's), and those that only look at each file's
/// state, which more threads only slow down: they wait on each other's folder locks (astro,
/// 6,689 files: 38.9 ms of CPU on eight threads, 36.9 on two, in less time).
inline constexpr std::size_t kKeptFilesReadThreads = 12;
inline constexpr std::size_t kKeptFilesLookThreads = 2;

/// How many folders of a walk's way down stay open: the walk comes back up to them without
/// looking them up again, and a deeper one is found again through "..", so that a tree of any
/// depth costs no more descriptors than that.
inline constexpr std::size_t kWalkHeldLevels = 16;
/// The threads that list a working tree together, and the folders each keeps open on its way
/// down: all of them together hold a few dozen descriptors at most.
inline constexpr std::size_t kTreeListingThreads = 2;
inline constexpr std::size_t kTreeListingHeldLevels = 4;

}  // namespace vintrel_core::tuning
