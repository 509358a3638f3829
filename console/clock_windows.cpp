// The clock edge on Windows: the system's local time, as the taskbar's clock shows it.
#include "clock.h"

#include <windows.h>

LocalTime LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {int(now.wHour), int(now.wMinute), int(now.wSecond), int(now.wMilliseconds)};
}
