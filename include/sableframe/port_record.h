// The framework's record of one port, handed to the host by GetPortRecord.
#ifndef SABLEFRAME_PORT_RECORD_H
#define SABLEFRAME_PORT_RECORD_H

#include "sableframe/sable_types.h"

class RookObject;

struct PortRecord {
  RookObject* bootModeObject;  // owned; released with ReleaseRookObject
  uint32_t reserved[4];        // always 0
  uint32_t observerCookie;     // what Subscribe gave back at the latest subscription
  uint32_t stopped;            // 1: StopOperation does nothing for the port
  uint32_t created;            // 1: the latest registration created the record
};

static_assert(sizeof(void*) != 4 || sizeof(PortRecord) == 32, "PortRecord is eight 32-bit fields");

#endif  // SABLEFRAME_PORT_RECORD_H
