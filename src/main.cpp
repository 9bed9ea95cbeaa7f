// Start-up only: everything else lives in the core library and the platform layer.
#include "core/setup.hpp"
#include "core/log.hpp"
#include "platform/linux/app.hpp"

int main(int argc, char** argv) {
  zelvano::start_log();
  return zelvano::run_app(argc, argv);
}
