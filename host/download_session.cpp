// One download to many ports through the framework.
#include "host/download_session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/download_observer.h"
#include "host/host_text.h"
#include "host/progress_view.h"
#include "host/text_table.h"
#include "platform/console.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"
#include "sableframe/sable_framework.h"

namespace sable::host {
namespace {

// From this many bytes written to the device stores in all, a run says how much first.
constexpr uint64_t kLargeStore = 256ull << 20;

// Holds the signal's number rather than a plain yes or no, because Run later tells SIGTERM from
// Ctrl-C by it, for the wording and the exit code. volatile sig_atomic_t is the type that a
// handler may portably write.
volatile std::sig_atomic_t gInterrupted = 0;  // the signal that ends the run, or 0

extern "C" void OnInterruptSignal(int signal) { gInterrupted = signal; }

// Ctrl-C and SIGTERM only raise a flag: the loop stops every port and ends the work itself, on
// its own thread, because none of that may run inside a signal handler. A terminated run thus
// still gets its summary and its devices their result.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handlers go in; done afterwards, it could wipe out a signal that had just
    // arrived.
    gInterrupted = 0;
    previousInt_ = std::signal(SIGINT, OnInterruptSignal);
    previousTerm_ = std::signal(SIGTERM, OnInterruptSignal);
  }
  ~InterruptGuard() {
    // SIG_ERR means that the handler could not be installed. It is no handler itself and must not
    // be handed back to signal, so the default takes its place.
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
  }
  // A copy would put the old handlers back a second time, and while the first guard is still in
  // use.
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previousInt_)(int);
  void (*previousTerm_)(int);
};

// A port goes from kPending to kRunning in StartPort, and Finish sets the outcome that ends an
// attempt. A retry takes a failed port back to kRunning.
enum class Outcome { kPending, kRunning, kSucceeded, kFailed, kTimedOut, kStartFailed, kStopped };

// These words appear in the live rows and the summary and are also the "result" values of the JSON
// output, so a changed word changes what a reading script sees.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPending: return "waiting";
    case Outcome::kRunning: return "running";
    case Outcome::kSucceeded: return "succeeded";
    case Outcome::kFailed: return "failed";
    case Outcome::kTimedOut: return "timed out";
    case Outcome::kStartFailed: return "not started";
    case Outcome::kStopped: return "stopped";
  }
  return "?";
}

// Decides what is worth a retry. kStopped is not in it, so a stopped port is not started again,
// though Run still ends with kExitFailed for it.
bool IsFailure(Outcome outcome) {
  return outcome == Outcome::kFailed || outcome == Outcome::kTimedOut || outcome == Outcome::kStartFailed;
}

// One port's record over all its attempts. StartPort resets the fields of the attempt and counts
// it; Finish fills in the end time and the last snapshot, which the summary, the JSON and the idle
// rows read.
struct PortRun {
  uint32_t port = 0;
  std::unique_ptr<DownloadObserver> observer;
  Outcome outcome = Outcome::kPending;
  int attempts = 0;
  Clock::time_point started;
  Clock::time_point finished;
  Clock::time_point lastHeartbeat;
  uint64_t changesSeen = 0;  // the observer's change number when the main loop last woke
  PortSnapshot last;     // the device's report when the attempt finished
  std::string failure;   // why the latest attempt failed
  int32_t code = 0;      // the failing result, when there is one
  // Kept apart from verified so that the output can tell a port that was not checked from one
  // whose check failed.
  bool verifyRan = false;
  bool verified = false;
  std::string verifyProblem;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Carries out one plan: Run starts the ports, polls them until none is busy, shuts the framework
// down, then verifies and reports. The observers belong to runs_ and the framework gets raw
// pointers to them, so Run releases the framework on its way out, before runs_ can be destroyed.
// The plan is held by reference and must outlive the session.
class Session {
 public:
  explicit Session(const DownloadPlan& plan) : plan_(plan) {
    // Rows and progress lines go to stderr, so it is stderr that must be a terminal; stdout stays
    // free for the summary or the JSON. Sequences are switched on only after the terminal test
    // passed.
    const bool terminal = IsTerminal(StandardStream::kError) && EnableTerminalSequences(StandardStream::kError);
    const ViewMode mode = ChooseViewMode(terminal, plan.ports.size(), TerminalRows(StandardStream::kError));
    view_ = std::make_unique<ProgressView>(stderr, mode, TerminalColumns(StandardStream::kError));
    productWide_ = Widen(plan.product);
    // All inputs are widened before the first pointer is taken: a vector that grows moves its
    // strings, and pointers taken earlier could dangle.
    for (const std::string& input : plan.inputs) inputsWide_.push_back(Widen(input));
    for (const WString& input : inputsWide_) inputPointers_.push_back(input.c_str());
  }

  int Run();

 private:
  // Falls back to a number counted from 1 when the device names an index outside the plan: index 2
  // in a plan of two files gives "#3".
  std::string FileName(uint32_t index) const {
    return index < plan_.expected.size() ? plan_.expected[index].id : "#" + std::to_string(index + 1);
  }
  std::string FilePosition(uint32_t index) const {
    return std::to_string(index + 1) + "/" + std::to_string(plan_.expected.size()) + " " + FileName(index);
  }
  std::string Prefix(const PortRun& run) const { return "port " + std::to_string(run.port) + ": "; }

  bool StartPort(PortRun& run);
  void PrintEvents(PortRun& run);
  void Poll(PortRun& run, Clock::time_point now);
  void Finish(PortRun& run, Outcome outcome);
  void Verify();
  void DrawRows();
  void PrintSummary() const;
  void PrintJson() const;

  const DownloadPlan& plan_;
  std::unique_ptr<ProgressView> view_;
  SableFramework* framework_ = nullptr;
  WString productWide_;
  std::vector<WString> inputsWide_;
  // Points into inputsWide_, which must not change once the constructor has filled it.
  std::vector<const SableWChar*> inputPointers_;
  std::vector<PortRun> runs_;
  bool interrupted_ = false;
  bool terminated_ = false;  // by SIGTERM rather than Ctrl-C
  // Ends the whole run, not one port, because every port is given the same files.
  bool prepareFailed_ = false;
};

// Makes one attempt, first or repeated. All state is set before StartOperation, since the device's
// thread may call the observer before that call returns, and a later Reset would throw those
// reports away. Gives false if the start was refused; the attempt is then already finished.
bool Session::StartPort(PortRun& run) {
  run.observer->Reset();
  ++run.attempts;
  run.started = Clock::now();
  run.lastHeartbeat = run.started;
  run.outcome = Outcome::kRunning;
  run.failure.clear();
  run.code = 0;
  const SableResult result =
      framework_->StartOperation(productWide_.c_str(), inputPointers_.data(), static_cast<uint32_t>(inputPointers_.size()),
                                 0, 0, run.port, 0, 0, 0);
  if (result >= 0) return true;
  run.code = result;
  // A device that refuses to start says why through its observer first.
  const std::string why = run.observer->Snapshot().message;
  // The device's own words are preferred to the general description of the code, which serves only
  // when no message came.
  const std::string reason = why.empty() ? DescribeResult(result) : FormatResult(result) + ": " + why;
  run.failure = "the start was refused: " + reason;
  if (result == SABLE_ERROR_PREPARE_FILES) prepareFailed_ = true;
  // Finish drains the events first, so whatever the device reported during the start is printed
  // above the line that says it did not start.
  Finish(run, Outcome::kStartFailed);
  view_->Line(Prefix(run) + "not started: " + reason);
  return false;
}

void Session::Finish(PortRun& run, Outcome outcome) {
  // Events that came after the last drain, before the state that ends the attempt, belong to
  // this attempt: a retry's Reset would lose them.
  PrintEvents(run);
  run.outcome = outcome;
  // Together with started this times the latest attempt only, because StartPort sets started anew
  // on each retry.
  run.finished = Clock::now();
  if (run.attempts == 0) run.started = run.finished;  // never started: no time spent
  // Taken now because a retry resets the observer; from here on the rows and reports of this port
  // read the copy.
  run.last = run.observer->Snapshot();
}

// Takes the events out of the observer, so calling it again prints nothing twice. In live mode the
// events that get no line are dropped for good.
void Session::PrintEvents(PortRun& run) {
  for (const PortEvent& event : run.observer->TakeEvents()) {
    // Live rows show the progress; only what went wrong gets a line of its own above them.
    const bool wentWrong = event.kind != PortEvent::Kind::kBegin && event.result != 0;
    if (view_->live() && !wentWrong) continue;
    switch (event.kind) {
      case PortEvent::Kind::kBegin: {
        const size_t files = plan_.expected.size();
        std::string line = Prefix(run) + "downloading " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                           FormatBytes(event.bytes);
        // The first attempt carries no number; the second one adds "(attempt 2)".
        if (run.attempts > 1) line += " (attempt " + std::to_string(run.attempts) + ")";
        view_->Line(line);
        break;
      }
      case PortEvent::Kind::kFileEnd: {
        // The index comes from the device, so it is checked against the plan before use. An entry
        // without an image has no bytes to receive and is reported as erased.
        const bool image = event.fileIndex < plan_.expected.size() && plan_.expected[event.fileIndex].hasImage;
        std::string line = Prefix(run) + "file " + FilePosition(event.fileIndex);
        if (event.result < 0) {
          line += " failed";
          if (!event.message.empty()) line += ": " + event.message;
          line += " (" + FormatResult(event.result) + ")";
        } else {
          line += image ? " received " + FormatBytes(event.bytes) : " erased";
        }
        view_->Line(line);
        break;
      }
      case PortEvent::Kind::kEnd:
        view_->Line(Prefix(run) + (event.result == kSableDownloadSucceeded ? "download succeeded"
                                   : event.result == kSableDownloadStopped ? "download stopped"
                                                                           : "download failed"));
        break;
    }
  }
}

// One look at one port. Events are printed before the state is judged, so a file's line comes
// ahead of the line that ends the attempt. A port that is not running only gets its leftover
// events printed.
void Session::Poll(PortRun& run, Clock::time_point now) {
  PrintEvents(run);
  if (run.outcome != Outcome::kRunning) return;
  PortSnapshot snapshot = run.observer->Snapshot();
  // A timeout of 0 switches the check off. Any callback counts as activity, messages included, so
  // this limits silence and not the length of the download: with 30, a port is stopped once its
  // last callback is more than 30 s old. A callback newer than now gives a negative difference,
  // which does not exceed the limit.
  if (!snapshot.ended && plan_.timeout > 0 && Seconds(now - snapshot.lastActivity) > plan_.timeout) {
    framework_->StopOperation(run.port);
    PrintEvents(run);
    // Looks again after the stop, because the end may have come in the meantime. The attempt is
    // then judged by its end result below instead of being called timed out.
    snapshot = run.observer->Snapshot();
    if (!snapshot.ended) {
      char seconds[32];
      // %g keeps the number short: 30 prints as "30" and 2.5 as "2.5", where std::to_string would
      // give "30.000000".
      std::snprintf(seconds, sizeof(seconds), "%g", plan_.timeout);
      run.failure = std::string("no progress for ") + seconds + " s at file " + FilePosition(snapshot.fileIndex) +
                    "; stopped";
      Finish(run, Outcome::kTimedOut);
      view_->Line(Prefix(run) + run.failure);
      return;
    }
  }
  if (snapshot.ended) {
    if (snapshot.endResult == kSableDownloadSucceeded) {
      Finish(run, Outcome::kSucceeded);
    } else if (snapshot.endResult == kSableDownloadStopped) {
      run.failure = "the device stopped the download";
      Finish(run, Outcome::kStopped);
    } else {
      run.code = snapshot.failure;
      // With failedFile 1 in a plan of three files the text starts "file 2/3", followed by the
      // file's id. If no file was blamed, failedFile is -1 and the general wording is used.
      run.failure = snapshot.failedFile >= 0 ? "file " + FilePosition(static_cast<uint32_t>(snapshot.failedFile)) +
                                                   " failed"
                                             : std::string("the download failed");
      if (!snapshot.message.empty()) run.failure += ": " + snapshot.message;
      if (snapshot.failure != 0) run.failure += " (" + FormatResult(snapshot.failure) + ")";
      Finish(run, Outcome::kFailed);
    }
    return;
  }
  // Without live rows a long download would stay silent between files, so each running port prints
  // a line at most every 10 s, counted from its start.
  if (!view_->live() && Seconds(now - run.lastHeartbeat) >= 10.0) {
    run.lastHeartbeat = now;
    // The cast cuts off the fraction, so 999 of 1000 bytes shows 99% and 100% appears only when
    // all bytes are in. A total of 0 gives 0 instead of a division by zero.
    const int percent = snapshot.totalBytes > 0 ? static_cast<int>(100.0 * static_cast<double>(snapshot.bytesDone) /
                                                                   static_cast<double>(snapshot.totalBytes))
                                                : 0;
    view_->Line(Prefix(run) + std::to_string(percent) + "%, " + FormatBytes(snapshot.bytesDone) + " of " +
                FormatBytes(snapshot.totalBytes) + ", file " + FilePosition(snapshot.fileIndex));
  }
}

void Session::DrawRows() {
  if (!view_->live()) return;
  std::vector<PortRow> rows;
  const Clock::time_point now = Clock::now();
  for (PortRun& run : runs_) {
    // A running port is read live. A finished one shows the copy that Finish took, and one not
    // started yet shows the empty snapshot, all zeros.
    const PortSnapshot s = run.outcome == Outcome::kRunning ? run.observer->Snapshot() : run.last;
    PortRow row;
    row.port = run.port;
    row.state = OutcomeName(run.outcome);
    // StartOperation has succeeded but OnDownloadBegin has not come yet, so there is no file or
    // size to show.
    if (run.outcome == Outcome::kRunning && !s.begun) row.state = "starting";
    row.attempt = run.attempts;
    row.file = s.begun && run.outcome == Outcome::kRunning ? FileName(s.fileIndex) : std::string();
    row.fileDone = s.fileDone;
    row.fileBytes = s.fileBytes;
    row.bytesDone = s.bytesDone;
    row.totalBytes = s.totalBytes;
    // For a port not started yet, finished and started are both the clock's epoch, which gives 0
    // s.
    row.seconds = Seconds((run.outcome == Outcome::kRunning ? now : run.finished) - run.started);
    rows.push_back(row);
  }
  view_->Draw(rows);
}

// Runs the plan from creating the framework to the report and gives the exit code. The order at
// the end matters: the devices stop, the last events are printed, the view closes, the framework
// goes, and only then are the stores verified and the results written.
int Session::Run() {
  InterruptGuard interruptGuard;
  if (CreateSableFramework(&framework_) == 0 || framework_ == nullptr) {
    PrintError("the library could not create a framework object (out of memory)");
    return kExitFailed;
  }
  if (!plan_.pac.empty()) {
    const WString pac = WidePath(plan_.pac);
    framework_->SetProperty(kSablePropertyExtraConfig, pac.c_str());
  }
  // Sized once, up front. Each observer has its own heap object, whose address is what the
  // framework is given.
  runs_.resize(plan_.ports.size());
  for (size_t i = 0; i < plan_.ports.size(); ++i) {
    runs_[i].port = plan_.ports[i];
    runs_[i].observer = std::make_unique<DownloadObserver>(plan_.ports[i]);
    const SableResult subscribed = framework_->SubscribeOperationObserver(plan_.ports[i], runs_[i].observer.get(), 0);
    if (subscribed < 0) {
      PrintError("the library refused the observer of port " + std::to_string(plan_.ports[i]) + ": " +
                 DescribeResult(subscribed));
      framework_->Release();
      return kExitFailed;
    }
  }

  // The first start reads the configuration and prepares every file; the others reuse them.
  for (PortRun& run : runs_) {
    // Ports left over by an early signal stay kPending; the main loop then marks them stopped, so
    // they still appear in the summary.
    if (gInterrupted != 0) break;
    StartPort(run);
    if (prepareFailed_) break;
    DrawRows();
  }

  Clock::time_point lastDraw = Clock::now();
  while (!prepareFailed_) {
    if (gInterrupted != 0) {
      interrupted_ = true;
      terminated_ = gInterrupted == SIGTERM;
      view_->Line(terminated_ ? "sable: terminated: stopping every port" : "sable: interrupted: stopping every port");
      for (PortRun& run : runs_) {
        // Pending ports are closed too, with zero attempts and zero time. Only a running one has
        // something to stop.
        if (run.outcome == Outcome::kRunning || run.outcome == Outcome::kPending) {
          if (run.outcome == Outcome::kRunning) framework_->StopOperation(run.port);
          PrintEvents(run);
          run.failure = terminated_ ? "stopped by SIGTERM" : "stopped by Ctrl-C";
          Finish(run, Outcome::kStopped);
        }
      }
      break;
    }
    // One time for the whole round, so all ports are measured against the same moment.
    const Clock::time_point now = Clock::now();
    bool busy = false;
    for (PortRun& run : runs_) {
      Poll(run, now);
      // retry counts the extra attempts: with retry 2 the test passes after attempts 1 and 2 but
      // not after 3, so no port starts more than three times.
      if (IsFailure(run.outcome) && run.attempts <= plan_.retry) {
        view_->Line(Prefix(run) + "retrying (attempt " + std::to_string(run.attempts + 1) + " of " +
                    std::to_string(plan_.retry + 1) + ")");
        // The files stay prepared until EndOperations: the same port starts again with them.
        framework_->StopOperation(run.port);
        // Comes after StopOperation because StartPort resets the observer, which must not happen
        // while callbacks of the old attempt can still arrive.
        StartPort(run);
        if (prepareFailed_) break;
      }
      busy = busy || run.outcome == Outcome::kRunning || run.outcome == Outcome::kPending;
    }
    if (!busy) break;
    // The loop may turn every 20 ms or faster, but the rows are redrawn at most ten times a
    // second.
    if (now - lastDraw >= std::chrono::milliseconds(100)) {
      DrawRows();
      lastDraw = now;
    }
    // Waiting on a port that runs, not sleeping, sees the last port's end at once.
    const auto running = std::find_if(runs_.begin(), runs_.end(), [](const PortRun& run) { return run.outcome == Outcome::kRunning; });
    if (running != runs_.end()) {
      // The number is kept per port because each observer counts its own changes. The wait ends
      // early only for this port; the others are looked at after 20 ms at the latest.
      running->changesSeen = running->observer->WaitForChange(running->changesSeen, std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Every device stops and is released here, before the images it was given.
  framework_->EndOperations();
  // Picks up the events that arrived after the last poll or during the shutdown, while the view
  // can still print them.
  for (PortRun& run : runs_) PrintEvents(run);
  DrawRows();
  view_->Finish();
  framework_->Release();
  framework_ = nullptr;

  // No summary or JSON follows this failure, since the cause is common to all ports and not a
  // result of one of them.
  if (prepareFailed_) {
    PrintError("the library could not prepare the files of product " + Quoted(plan_.product) +
               "; its log says why: put SableF_log.ini with \"[Setting]\" and \"Log_Mode=1\" beside the library "
               "and read SableF_<year>_<month>_<day>.log beside sable");
    return kExitFailed;
  }
  // Runs only after EndOperations, when no device is still writing to the store that is about to
  // be compared.
  if (plan_.verify && !interrupted_) Verify();
  if (plan_.json) {
    PrintJson();
  } else {
    PrintSummary();
  }
  // An interruption outranks the ports' results: the run gives its exit code even if some ports
  // had already succeeded.
  if (interrupted_) return terminated_ ? kExitTerminated : kExitInterrupted;
  for (const PortRun& run : runs_) {
    // One port without full success fails the run. With verification asked for, a finished
    // download is not enough.
    if (run.outcome != Outcome::kSucceeded || (plan_.verify && !run.verified)) return kExitFailed;
  }
  return kExitOk;
}

// The expected images are measured once and compared with each succeeded port. If measuring fails,
// all of those ports get the same problem and count as not verified, since nothing could be
// compared.
void Session::Verify() {
  ExpectedImages images;
  std::string error;
  const bool measured = images.Measure(plan_.expected, error);
  const fs::path root = SimulatorDeviceRoot();
  for (PortRun& run : runs_) {
    if (run.outcome != Outcome::kSucceeded) continue;
    run.verifyRan = true;
    if (!measured) {
      run.verifyProblem = error;
    } else {
      run.verified = VerifyDeviceStore(root, run.port, plan_.product, plan_.expected, images, run.verifyProblem);
    }
    view_->Line(Prefix(run) + (run.verified ? "verified: every file arrived as sent"
                                            : "verification failed: " + run.verifyProblem));
  }
}

void Session::PrintSummary() const {
  TextTable table({"PORT", "RESULT", "FILES", "BYTES", "VERIFIED", "ATTEMPTS", "TIME", "RATE"});
  // The columns that hold numbers; RESULT and VERIFIED keep the default alignment.
  for (size_t column : {0u, 2u, 3u, 5u, 6u, 7u}) table.AlignRight(column);
  size_t succeeded = 0;
  std::vector<std::string> notes;
  for (const PortRun& run : runs_) {
    const double seconds = Seconds(run.finished - run.started);
    const std::string verified = !run.verifyRan ? "-" : run.verified ? "yes" : "NO";
    table.AddRow({std::to_string(run.port), OutcomeName(run.outcome),
                  std::to_string(run.last.filesDone) + "/" + std::to_string(plan_.expected.size()),
                  FormatBytes(run.last.bytesDone), verified, std::to_string(run.attempts), FormatSeconds(seconds),
                  FormatRate(seconds > 0 ? static_cast<double>(run.last.bytesDone) / seconds : 0.0)});
    // A port whose check failed keeps the result "succeeded" in its row but is not counted as a
    // success.
    if (run.outcome == Outcome::kSucceeded && (!run.verifyRan || run.verified)) ++succeeded;
    if (!run.failure.empty()) notes.push_back("port " + std::to_string(run.port) + ": " + run.failure);
    // A verification problem is not part of run.failure, so it needs a note of its own.
    if (run.verifyRan && !run.verified) {
      notes.push_back("port " + std::to_string(run.port) + ": verification failed: " + run.verifyProblem);
    }
  }
  table.Print(std::cout);
  for (const std::string& note : notes) std::cout << note << "\n";
  const bool anyVerified = std::any_of(runs_.begin(), runs_.end(), [](const PortRun& run) { return run.verifyRan; });
  std::cout << succeeded << " of " << runs_.size() << (runs_.size() == 1 ? " port succeeded" : " ports succeeded");
  // The count already leaves out ports that failed the check, so "2 of 3 ports succeeded and
  // verified" holds for both of the two.
  if (plan_.verify && !interrupted_) std::cout << (anyVerified ? " and verified" : "; nothing to verify");
  if (interrupted_) {
    std::cout << (terminated_ ? "; terminated" : "; interrupted") << (plan_.verify ? " before verification" : "");
  }
  std::cout << "\n";
}

// Uses the same success rule as PrintSummary. Values that do not apply are written as null instead
// of being left out, so every port has the same keys; ordered_json keeps them in the order given
// here.
void Session::PrintJson() const {
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  size_t succeeded = 0;
  for (const PortRun& run : runs_) {
    const double seconds = Seconds(run.finished - run.started);
    const bool ok = run.outcome == Outcome::kSucceeded && (!run.verifyRan || run.verified);
    if (ok) ++succeeded;
    // A default-made json value is null, which here means not checked, as opposed to false for a
    // failed check.
    nlohmann::ordered_json verified = run.verifyRan ? nlohmann::ordered_json(run.verified) : nlohmann::ordered_json();
    ports.push_back({{"port", run.port},
                     {"result", OutcomeName(run.outcome)},
                     {"attempts", run.attempts},
                     {"files", plan_.expected.size()},
                     {"filesDone", run.last.filesDone},
                     {"totalBytes", run.last.totalBytes},
                     {"bytesDone", run.last.bytesDone},
                     {"seconds", seconds},
                     {"verified", verified},
                     {"verifyProblem", run.verifyProblem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(run.verifyProblem)},
                     {"error", run.failure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(run.failure)},
                     {"code", run.code == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(FormatResult(run.code))}});
  }
  const nlohmann::ordered_json out = {{"product", plan_.product},
                              {"verify", plan_.verify},
                              {"interrupted", interrupted_},
                              {"terminated", terminated_},
                              {"ports", ports},
                              {"succeeded", succeeded},
                              {"failed", runs_.size() - succeeded},
                              {"ok", succeeded == runs_.size() && !interrupted_}};
  std::cout << out.dump(2) << "\n";
}

}  // namespace

int RunDownloadPlan(const DownloadPlan& plan) {
  // The simulator keeps a whole copy of every image per port: a large run says so first.
  uint64_t perPort = 0;
  // Entries without an image add nothing to the estimate.
  for (const ExpectedFile& file : plan.expected) {
    std::error_code error;
    if (file.hasImage) perPort += fs::file_size(file.input, error) + file.padding;
  }
  // The limit applies to all ports together: an image of 100 MiB on two ports makes 200 MiB and
  // stays quiet, while on three it makes 300 MiB and is announced.
  const uint64_t total = perPort * plan.ports.size();
  if (total >= kLargeStore) {
    std::fprintf(stderr, "sable: the simulated devices will write %s (%s a port) to their stores in %s\n",
                 FormatBytes(total).c_str(), FormatBytes(perPort).c_str(), PathText(SimulatorDeviceRoot()).c_str());
  }
  Session session(plan);
  return session.Run();
}

// Reads a list such as "3,1-3" into sorted numbers without duplicates, here 1, 2, 3. The result is
// built in found and handed over only at the end, so on failure ports keeps its old content and
// error says why.
bool ParsePortList(const std::string& text, std::vector<uint32_t>& ports, std::string& error) {
  constexpr uint64_t kMaxPorts = 4096;
  std::vector<uint32_t> found;
  auto fail = [&](const std::string& why) {
    error = "--ports " + Quoted(text) + ": " + why + "; write port numbers and ranges such as 1-8 or 1,3,5-7";
    return false;
  };
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    // Also catches an empty text, a doubled comma and a comma at the end: after "1," the next part
    // starts at the end of the text and is empty.
    if (part.empty()) return fail("an empty part");
    // The search starts at the second character, so "-5" is not split as a range with an empty
    // start but refused as a port number.
    const size_t dash = part.find('-', 1);
    auto number = [&](const std::string& digits, uint32_t& value) {
      // The limit of 10 digits keeps stoull from overflowing. Ten digits can still exceed 32 bits,
      // so the value is checked as well: 4294967295 passes and 4294967296 does not.
      if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
      const unsigned long long parsed = std::stoull(digits);
      if (parsed > 0xFFFFFFFFull) return false;
      value = static_cast<uint32_t>(parsed);
      return true;
    };
    uint32_t first = 0;
    uint32_t last = 0;
    if (dash == std::string::npos) {
      if (!number(part, first)) return fail(Quoted(part) + " is not a port number (0 to 4294967295)");
      last = first;
    } else {
      std::string a = part.substr(0, dash);
      std::string b = part.substr(dash + 1);
      while (!a.empty() && a.back() == ' ') a.pop_back();
      while (!b.empty() && b.front() == ' ') b.erase(b.begin());
      if (!number(a, first) || !number(b, last)) return fail(Quoted(part) + " is not a range of port numbers");
      if (last < first) return fail("the range " + Quoted(part) + " runs backwards");
    }
    // Computed in 64 bits, or the range 0-4294967295 would wrap to a size of 0. It is checked
    // before the numbers are added, so a huge range uses no memory. Repeats count here: "1-4096,1"
    // is refused although it names only 4096 ports.
    if (static_cast<uint64_t>(last) - first + 1 + found.size() > kMaxPorts) {
      return fail("more than 4096 ports");
    }
    // p is wider than the port numbers because a 32-bit counter could never get past a last port
    // of 4294967295, and the loop would not end.
    for (uint64_t p = first; p <= last; ++p) found.push_back(static_cast<uint32_t>(p));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // unique removes only neighbours that are equal, so the sort has to come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  ports = found;
  return true;
}

// The formatted code always leads, so an unlisted result still gives a usable text: the code
// alone.
std::string DescribeResult(int32_t result) {
  const std::string code = FormatResult(result);
  switch (result) {
    case SABLE_ERROR_LOG_OPEN: return code + ", the log file could not be opened";
    case SABLE_ERROR_CREATE_PORT_OBJECT: return code + ", RookPlatform could not create the port's device";
    case SABLE_ERROR_SUBSCRIBE_OBSERVER: return code + ", the device refused the port's observer";
    case SABLE_ERROR_PREPARE_FILES: return code + ", the files could not be prepared";
    case SABLE_ERROR_OUT_OF_MEMORY: return code + ", out of memory for the descriptors";
    case SABLE_E_NOTIMPL: return code + ", this build of the library does not start downloads";
    case SABLE_E_POINTER: return code + ", a null pointer was refused";
    case SABLE_ROOK_E_INVALID_FILES: return code + ", the device refused the descriptors as malformed";
    case SABLE_ROOK_E_OUT_OF_MEMORY: return code + ", the device is out of memory";
    case SABLE_ROOK_E_BUSY: return code + ", the device is busy";
    case SABLE_ROOK_E_FAULT: return code + ", a fault set in the simulator's settings";
    case SABLE_ROOK_E_STORE: return code + ", the device store could not be written";
    case SABLE_ROOK_E_REFUSED: return code + ", the simulator's settings refuse the observer";
    case SABLE_ROOK_E_NO_THREAD: return code + ", the device could not start its thread";
    case SABLE_ROOK_E_VIEW_TOO_SMALL:
      return code + ", an image is larger than the library's 64 MiB view of it and has no handles to read the rest";
    case SABLE_ROOK_E_SETTING: return code + ", a setting of the simulator does not read";
    case SABLE_ROOK_E_PORT_IN_USE: return code + ", the port is in use by another process";
    case SABLE_ROOK_E_INPUT_CHANGED: return code + ", the input file changed during the download";
    default: return code;
  }
}

}  // namespace sable::host
