// The JSON shapes of the dashboard's API, built from what StationView gives.
#ifndef SABLE_HOST_STATION_DASHBOARD_JSON_H
#define SABLE_HOST_STATION_DASHBOARD_JSON_H

#include <nlohmann/json.hpp>

#include "host/station/station_view.h"

namespace sable::station {

nlohmann::json CountersJson(const StationCounters& counters);
nlohmann::json PartJson(const PartSummary& part);
// One slot as the view shows it.
nlohmann::json SlotJson(const SlotSnapshot& slot);
// The short form of a slot's last part.
nlohmann::json LastResultJson(const PartSummary& part);
// Whether a part has ended (passed, failed or interrupted).
bool IsFinished(const PartSummary& part);
// Every slot with its last result ("lastResult", null when unknown). The newest parts are read
// once and serve every slot; a slot whose last part is older is looked up by id.
nlohmann::json SlotsJson(const StationView& view, const std::vector<SlotSnapshot>& slots,
                         const std::vector<PartSummary>& recent);
// What an event carries: the version it shows, the slots (without their last result, which would
// cost a look-up per slot on every event; the page needs only lastPartId), the counters and at
// most recentLimit of the newest finished parts.
nlohmann::json StateJson(const StationView& view, uint64_t version, size_t recentLimit);

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_DASHBOARD_JSON_H
