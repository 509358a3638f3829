#include "upgrade.h"

int main() { UpgradeConfiguration(); }
