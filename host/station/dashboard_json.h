// The JSON shapes of the dashboard's API, built from what StationView gives.
#ifndef SABLE_HOST_STATION_DASHBOARD_JSON_H
#define SABLE_HOST_STATION_DASHBOARD_JSON_H

#include <nlohmann/json.hpp>

#include "host/station/station_view.h"

namespace sable::station {

nlohmann::json CountersJson(const StationCounters& counters);
nlohmann::json PartJson(const PartSummary& part);
// One slot; `lastPart` is its last finished part when known (null otherwise).
nlohmann::json SlotJson(const SlotSnapshot& slot, const PartSummary* lastPart);
// Every slot with its last result. The newest parts are read once and serve every slot; a slot
// whose last part is older is looked up by id.
nlohmann::json SlotsJson(const StationView& view, const std::vector<SlotSnapshot>& slots,
                         const std::vector<PartSummary>& recent);
// What an event carries: the version it shows, the slots, the counters and the newest parts.
nlohmann::json StateJson(const StationView& view, uint64_t version, size_t recentLimit);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_DASHBOARD_JSON_H
