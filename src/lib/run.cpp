#include "lib/run.h"

#include <cstdio>

namespace trelvik {

int run(int /*argc*/, char** /*argv*/) {
  // The window shell is not wired in yet: say so instead of exiting as if the app had run.
  std::fputs("trelvik-desktop: the window shell is not available in this build\n", stderr);
  return 1;
}

}  // namespace trelvik
