// The JSON shapes of the dashboard's API.
#include "host/station/dashboard_json.h"

#include <algorithm>
#include <unordered_map>

namespace sable::station {

using nlohmann::json;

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

json SlotJson(const SlotSnapshot& slot, const PartSummary* lastPart) {
  double progress = 0;
  if (slot.bytesTotal > 0) {
    progress = std::min(1.0, static_cast<double>(slot.bytesDone) / static_cast<double>(slot.bytesTotal));
  }
  json last = nullptr;
  if (lastPart != nullptr) {
    last = {{"id", lastPart->id},
            {"result", lastPart->result},
            {"failedStep", lastPart->failedStep},
            {"message", lastPart->message},
            {"endedAt", lastPart->endedAt},
            {"deviceIdentity", lastPart->deviceIdentity}};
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
          {"lastPartId", slot.lastPartId},
          {"lastResult", std::move(last)}};
}

json SlotsJson(const StationView& view, const std::vector<SlotSnapshot>& slots,
               const std::vector<PartSummary>& recent) {
  std::unordered_map<int64_t, const PartSummary*> byId;
  for (const PartSummary& part : recent) byId.emplace(part.id, &part);
  json out = json::array();
  for (const SlotSnapshot& slot : slots) {
    const PartSummary* last = nullptr;
    std::optional<PartSummary> older;
    if (slot.lastPartId != 0) {
      auto found = byId.find(slot.lastPartId);
      if (found != byId.end()) {
        last = found->second;
      } else if ((older = view.PartById(slot.lastPartId))) {
        last = &*older;
      }
    }
    out.push_back(SlotJson(slot, last));
  }
  return out;
}

json StateJson(const StationView& view, uint64_t version, size_t recentLimit) {
  std::vector<SlotSnapshot> slots = view.Slots();
  // Enough of the newest parts that a busy station finds every slot's last part among them.
  std::vector<PartSummary> recent = view.RecentParts(std::max(recentLimit, 2 * slots.size() + 16));
  json shown = json::array();
  for (size_t i = 0; i < recent.size() && i < recentLimit; ++i) shown.push_back(PartJson(recent[i]));
  return {{"version", version},
          {"station", view.StationName()},
          {"slots", SlotsJson(view, slots, recent)},
          {"counters", CountersJson(view.Counters())},
          {"recent", std::move(shown)}};
}

}  // namespace sable::station
