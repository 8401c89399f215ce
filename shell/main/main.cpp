// The agent's executable. Until the tray application exists it reports its identity and version.

#include <cstdio>

#include "core/AppIdentity.h"

int main() {
  std::printf("%s %.*s\n", kestrane::ProductName.c_str(), static_cast<int>(kestrane::BuildVersion().size()),
              kestrane::BuildVersion().data());
  return 0;
}
