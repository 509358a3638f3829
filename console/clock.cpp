/*
 * Counts whole seconds since midnight, so rounding up carries by itself: 23:59:59.50 makes 86400,
 * which wraps to 0.
 */
#include "clock.h"

#include <cstdio>

std::string FormatTimeOfDay(int hours, int minutes, int seconds, int hundredths) {
  int total = (hours * 60 + minutes) * 60 + seconds + (hundredths >= 50 ? 1 : 0);
  total %= 24 * 60 * 60;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
  return text;
}
