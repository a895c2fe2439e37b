// The progress of every port on standard error.
#include "host/progress_view.h"

#include <map>

#include "host/host_text.h"

namespace sable::host {
namespace {

// Shows download progress either as plain lines or as a block that is redrawn in place. Draw keeps
// a copy of the rows, erases the previous block by moving the cursor up drawnRows_ lines, and
// prints the new one. Line uses that copy to put a message above the block and restore it
// underneath. This works only while drawnRows_ equals the screen lines really used, which is why
// Fit cuts the drawn lines before they can wrap.
constexpr int kBarWidth = 12;
// The gaps match the field widths in RowText (4, 12, 10, bar and percentage, 9); change them
// together.
constexpr char kHeader[] = "PORT  STATE         FILE        PROGRESS                 BYTES  RATE";
// Lines kept free above the rows for the messages printed over them and the prompt.
constexpr int kSpareLines = 3;

std::string Bar(double fraction) {
  // Adding 0.5 rounds to the nearest cell: 0.5 fills 6 of 12, and 0.96 already fills all 12 while
  // Percent still says 96%.
  const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
  std::string bar = "[";
  for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '#' : '-';
  return bar + "]";
}

std::string Percent(double fraction) {
  char percent[16];
  std::snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(fraction * 100.0 + 0.5));
  return percent;
}

}  // namespace

ViewMode ChooseViewMode(bool terminal, size_t ports, int lines) {
  if (!terminal) return ViewMode::kPlain;
  if (lines <= 0) lines = 24;
  // One line for the header plus the spare lines: a 24-line terminal gives rows for up to 20 ports
  // and the compact line from 21.
  return ports + 1 + kSpareLines <= static_cast<size_t>(lines) ? ViewMode::kRows : ViewMode::kCompact;
}

ProgressView::ProgressView(std::FILE* stream, ViewMode mode, int columns)
    : stream_(stream), mode_(mode), columns_(columns > 0 ? columns : 80) {}

void ProgressView::EraseRows() {
  if (drawnRows_ == 0) return;
  // Up to the first row, then clear to the end of the screen.
  std::fprintf(stream_, "\x1b[%zuA\r\x1b[J", drawnRows_);
  drawnRows_ = 0;
}

void ProgressView::Line(const std::string& text) {
  if (live()) {
    EraseRows();
    std::fprintf(stream_, "%s\n", text.c_str());
    // The rows are already erased and drawnRows_ is 0, so this draw starts below the message and
    // does not wipe it.
    Draw(lastRows_);
    return;
  }
  std::fprintf(stream_, "%s\n", text.c_str());
  std::fflush(stream_);
}

// A line as wide as the terminal or wider would wrap, and the redraw would then climb too few
// lines: cut it one column short, at a code point.
std::string ProgressView::Fit(std::string text) const {
  const size_t room = static_cast<size_t>(columns_ > 1 ? columns_ - 1 : 1);
  size_t points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // With 80 columns room is 79: the 80th code point triggers the cut at its first byte, so no
    // character is split.
    if (points++ == room) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string ProgressView::RowText(const PortRow& row) const {
  // Without a known total the division is skipped: the bar is full after success and empty in
  // other states.
  const double fraction =
      row.totalBytes > 0 ? static_cast<double>(row.bytesDone) / static_cast<double>(row.totalBytes)
                         : (row.state == "succeeded" ? 1.0 : 0.0);
  std::string state = row.state;
  if (row.attempt > 1) state += " #" + std::to_string(row.attempt);
  std::string rate = FormatRate(row.seconds > 0 ? static_cast<double>(row.bytesDone) / row.seconds : 0.0);
  // FormatRate pads for a column, but the rate stands last in the row and needs no leading blanks.
  rate.erase(0, rate.find_first_not_of(' '));
  return PadLeft(std::to_string(row.port), 4) + "  " + PadRight(state, 12) + "  " + PadRight(row.file, 10) + "  " +
         Bar(fraction) + " " + Percent(fraction) + "  " + PadLeft(FormatBytes(row.bytesDone), 9) + "  " + rate;
}

std::string ProgressView::SummaryText(const std::vector<PortRow>& rows) const {
  // States in the order a download passes through them.
  static const char* const kOrder[] = {"waiting", "starting", "running", "succeeded", "failed", "timed out",
                                       "not started", "stopped"};
  std::map<std::string, size_t> counts;
  uint64_t done = 0;
  uint64_t total = 0;
  for (const PortRow& row : rows) {
    ++counts[row.state];
    done += row.bytesDone;
    total += row.totalBytes;
  }
  std::string text = std::to_string(rows.size()) + " ports:";
  bool first = true;
  // A state missing from kOrder is left out of the listed counts, though its port and bytes still
  // enter the totals; a new state must be added there.
  for (const char* state : kOrder) {
    const auto found = counts.find(state);
    if (found == counts.end()) continue;
    text += std::string(first ? " " : ", ") + std::to_string(found->second) + " " + state;
    first = false;
  }
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  return text + "  " + Bar(fraction) + " " + Percent(fraction) + "  " + FormatBytes(done) + " of " +
         FormatBytes(total);
}

void ProgressView::Draw(const std::vector<PortRow>& rows) {
  if (!live()) return;
  lastRows_ = rows;
  EraseRows();
  if (mode_ == ViewMode::kCompact) {
    std::fprintf(stream_, "%s\n", Fit(SummaryText(rows)).c_str());
    drawnRows_ = 1;
  } else {
    std::fprintf(stream_, "%s\n", Fit(kHeader).c_str());
    for (const PortRow& row : rows) std::fprintf(stream_, "%s\n", Fit(RowText(row)).c_str());
    drawnRows_ = rows.size() + 1;
  }
  std::fflush(stream_);
}

void ProgressView::Finish() {
  if (live()) Draw(lastRows_);
  // Forgetting the block makes it permanent: a later Draw starts below it instead of erasing it.
  drawnRows_ = 0;
  std::fflush(stream_);
}

}  // namespace sable::host
