// The progress of every port on standard error: one live row per port on a terminal, plain
// progress lines otherwise (a log, a pipe, a CI run).
#ifndef SABLE_HOST_PROGRESS_VIEW_H
#define SABLE_HOST_PROGRESS_VIEW_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sable::host {

// A port's row as the download loop sees it.
struct PortRow {
  uint32_t port = 0;
  std::string state;       // "starting", "running", "succeeded", "failed", "timed out", "stopped"
  int attempt = 1;
  std::string file;        // the current (or latest) file's ID
  uint64_t fileDone = 0;   // its bytes so far
  uint64_t fileBytes = 0;  // its size, 0 when unknown or an erase
  uint64_t bytesDone = 0;
  uint64_t totalBytes = 0;
  double seconds = 0;      // since the attempt started
};

class ProgressView {
 public:
  // live: redraw rows in place with terminal control sequences; otherwise print Line()s only.
  ProgressView(std::FILE* stream, bool live, int columns);

  bool live() const { return live_; }

  // A plain progress line ("port 3: ..."); on a live view it goes above the rows.
  void Line(const std::string& text);

  // Redraws every row (live view only; a plain view ignores it).
  void Draw(const std::vector<PortRow>& rows);

  // Leaves the rows on the screen as they were last drawn.
  void Finish();

 private:
  std::string RowText(const PortRow& row) const;
  void EraseRows();

  std::FILE* stream_;
  bool live_;
  int columns_;
  size_t drawnRows_ = 0;
  std::vector<PortRow> lastRows_;
};

}  // namespace sable::host

#endif  // SABLE_HOST_PROGRESS_VIEW_H
