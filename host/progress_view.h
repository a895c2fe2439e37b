// The progress of every port on standard error: one live row per port on a terminal that has
// lines for them all, one live summary line on a smaller one, plain progress lines otherwise
// (a log, a pipe, a CI run).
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

enum class ViewMode {
  kPlain,    // Line()s only
  kRows,     // a header and one row per port, redrawn in place
  kCompact,  // one summary line of every port, redrawn in place
};

// The mode for ports on a stream: plain without a terminal; rows when the header, every row and
// a few lines above them fit in lines; compact otherwise (a table taller than the screen cannot
// be redrawn in place: its top would pile up in the scrollback).
ViewMode ChooseViewMode(bool terminal, size_t ports, int lines);

class ProgressView {
 public:
  // columns: the terminal's width (0: unknown, taken as 80). Every drawn line is cut to fit it,
  // so that none wraps and breaks the redraw.
  ProgressView(std::FILE* stream, ViewMode mode, int columns);

  bool live() const { return mode_ != ViewMode::kPlain; }
  ViewMode mode() const { return mode_; }

  // A plain progress line ("port 3: ..."); on a live view it goes above the rows.
  void Line(const std::string& text);

  // Redraws every row (live views only; a plain view ignores it).
  void Draw(const std::vector<PortRow>& rows);

  // Leaves the rows on the screen as they were last drawn.
  void Finish();

 private:
  std::string RowText(const PortRow& row) const;
  std::string SummaryText(const std::vector<PortRow>& rows) const;
  std::string Fit(std::string text) const;
  void EraseRows();

  std::FILE* stream_;
  ViewMode mode_;
  int columns_;
  size_t drawnRows_ = 0;
  std::vector<PortRow> lastRows_;
};

}  // namespace sable::host

#endif  // SABLE_HOST_PROGRESS_VIEW_H
