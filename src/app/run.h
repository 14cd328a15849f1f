#pragma once

namespace trelvik {

// Starts the application and runs it until the user quits; returns the process exit code.
int run(int argc, char** argv);

}  // namespace trelvik
