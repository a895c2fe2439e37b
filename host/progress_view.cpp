// The progress of every port on standard error.
#include "host/progress_view.h"

#include "host/host_text.h"

namespace sable::host {

ProgressView::ProgressView(std::FILE* stream, bool live, int columns)
    : stream_(stream), live_(live), columns_(columns > 0 ? columns : 80) {}

void ProgressView::EraseRows() {
  if (drawnRows_ == 0) return;
  // Up to the first row, then clear to the end of the screen.
  std::fprintf(stream_, "\x1b[%zuA\r\x1b[J", drawnRows_);
  drawnRows_ = 0;
}

void ProgressView::Line(const std::string& text) {
  if (live_) {
    EraseRows();
    std::fprintf(stream_, "%s\n", text.c_str());
    Draw(lastRows_);
    return;
  }
  std::fprintf(stream_, "%s\n", text.c_str());
  std::fflush(stream_);
}

std::string ProgressView::RowText(const PortRow& row) const {
  constexpr int kBarWidth = 12;
  const double fraction =
      row.totalBytes > 0 ? static_cast<double>(row.bytesDone) / static_cast<double>(row.totalBytes)
                         : (row.state == "succeeded" ? 1.0 : 0.0);
  const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
  std::string bar = "[";
  for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '#' : '-';
  bar += "]";
  char percent[16];
  std::snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(fraction * 100.0 + 0.5));
  std::string state = row.state;
  if (row.attempt > 1) state += " #" + std::to_string(row.attempt);
  std::string rate = FormatRate(row.seconds > 0 ? static_cast<double>(row.bytesDone) / row.seconds : 0.0);
  rate.erase(0, rate.find_first_not_of(' '));
  std::string text = PadLeft(std::to_string(row.port), 4) + "  " + PadRight(state, 12) + "  " + PadRight(row.file, 10) +
                     "  " + bar + " " + percent + "  " + PadLeft(FormatBytes(row.bytesDone), 9) + "  " + rate;
  // A row longer than the terminal would wrap and break the redraw.
  if (static_cast<int>(text.size()) >= columns_) text.resize(static_cast<size_t>(columns_ - 1));
  return text;
}

void ProgressView::Draw(const std::vector<PortRow>& rows) {
  if (!live_) return;
  lastRows_ = rows;
  EraseRows();
  std::fprintf(stream_, "%s\n", "PORT  STATE         FILE        PROGRESS                 BYTES  RATE");
  for (const PortRow& row : rows) std::fprintf(stream_, "%s\n", RowText(row).c_str());
  drawnRows_ = rows.size() + 1;
  std::fflush(stream_);
}

void ProgressView::Finish() {
  if (live_) Draw(lastRows_);
  drawnRows_ = 0;
  std::fflush(stream_);
}

}  // namespace sable::host
