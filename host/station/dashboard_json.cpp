// The JSON shapes of the dashboard's API.
#include "host/station/dashboard_json.h"

#include <algorithm>
#include <unordered_map>

namespace sable::station {

using nlohmann::json;

// Builds the JSON that the dashboard sends from the station's counters, slot snapshots and part
// summaries. The small builders each turn one structure into an object, and SlotsJson and
// StateJson combine them into larger answers. SlotsJson joins each slot to its last part, asking
// the view only for parts that its caller did not supply; StateJson reads everything from the view
// itself. Nothing is kept between calls.
json CountersJson(const StationCounters& counters) {
  return {{"passed", counters.passed},
          {"failed", counters.failed},
          {"interrupted", counters.interrupted},
          {"total", counters.passed + counters.failed + counters.interrupted},
          {"yield", counters.yield},
          {"partsPerHour", counters.partsPerHour}};
}

json PartJson(const PartSummary& part) {
  return {{"id", part.id},
          {"station", part.station},
          {"slot", part.slot},
          {"port", part.port},
          {"startedAt", part.startedAt},
          {"endedAt", part.endedAt},
          {"deviceIdentity", part.deviceIdentity},
          {"product", part.product},
          {"result", part.result},
          {"failedStep", part.failedStep},
          {"message", part.message},
          {"bytes", part.bytes},
          {"seconds", part.seconds},
          {"attempts", part.attempts}};
}

json SlotJson(const SlotSnapshot& slot) {
  double progress = 0;
  // A total of 0 leaves progress at 0 instead of dividing by it, and the cap holds it at 1.0 when
  // more bytes are done than announced, as with 150 of 100.
  if (slot.bytesTotal > 0) {
    progress = std::min(1.0, static_cast<double>(slot.bytesDone) / static_cast<double>(slot.bytesTotal));
  }
  return {{"port", slot.port},
          {"name", slot.name},
          {"state", SlotStateName(slot.state)},
          {"paused", slot.paused},
          {"bytesDone", slot.bytesDone},
          {"bytesTotal", slot.bytesTotal},
          {"progress", progress},
          {"step", slot.step},
          {"reason", slot.reason},
          {"partsDone", slot.partsDone},
          {"lastPartId", slot.lastPartId}};
}

json LastResultJson(const PartSummary& part) {
  return {{"id", part.id},
          {"result", part.result},
          {"failedStep", part.failedStep},
          {"message", part.message},
          {"endedAt", part.endedAt},
          {"deviceIdentity", part.deviceIdentity}};
}

json SlotsJson(const StationView& view, const std::vector<SlotSnapshot>& slots,
               const std::vector<PartSummary>& recent) {
  std::unordered_map<int64_t, const PartSummary*> byId;
  // The map points into recent instead of copying, so recent must not change while it is in use.
  for (const PartSummary& part : recent) byId.emplace(part.id, &part);
  json out = json::array();
  for (const SlotSnapshot& slot : slots) {
    const PartSummary* last = nullptr;
    // Declared outside the branch because last may point into it until the slot's object is built.
    std::optional<PartSummary> older;
    // An id of 0 means there is no last part, so no look-up is made and lastResult becomes null.
    if (slot.lastPartId != 0) {
      auto found = byId.find(slot.lastPartId);
      if (found != byId.end()) {
        last = found->second;
      } else if ((older = view.PartById(slot.lastPartId))) {
        last = &*older;
      }
    }
    json shown = SlotJson(slot);
    shown["lastResult"] = last ? LastResultJson(*last) : json(nullptr);
    out.push_back(std::move(shown));
  }
  return out;
}

bool IsFinished(const PartSummary& part) {
  // Any other result text counts as not finished.
  return part.result == "passed" || part.result == "failed" || part.result == "interrupted";
}

json StateJson(const StationView& view, uint64_t version, size_t recentLimit) {
  std::vector<SlotSnapshot> slots = view.Slots();
  json shownSlots = json::array();
  for (const SlotSnapshot& slot : slots) shownSlots.push_back(SlotJson(slot));
  // A store may list the rows of parts still in progress too (one per busy slot at most); the
  // page's list is of results.
  json recent = json::array();
  // Asks for one extra row per slot: with a limit of 20 and 8 slots it requests 28, so 8
  // unfinished rows can be skipped and 20 results still remain.
  for (const PartSummary& part : view.RecentParts(recentLimit + slots.size())) {
    if (recent.size() == recentLimit) break;
    if (IsFinished(part)) recent.push_back(PartJson(part));
  }
  return {{"version", version},
          {"station", view.StationName()},
          {"slots", std::move(shownSlots)},
          {"counters", CountersJson(view.Counters())},
          {"recent", std::move(recent)}};
}

}  // namespace sable::station
