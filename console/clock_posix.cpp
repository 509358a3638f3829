// The clock edge on POSIX systems: the wall clock, in the local time zone.
#include "clock.h"

#include <ctime>

LocalTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000)};
}
