// The local date and time, for log names and log lines.
#ifndef SABLE_PLATFORM_LOCAL_TIME_H
#define SABLE_PLATFORM_LOCAL_TIME_H

namespace sable {

struct LocalTime {
  int year;    // four digits
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59
};

LocalTime CurrentLocalTime();

}  // namespace sable

#endif  // SABLE_PLATFORM_LOCAL_TIME_H
