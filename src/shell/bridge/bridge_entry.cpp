// The test bridge's entry point: the launcher's backend behind loopback HTTP.

#include "main/dispatch.h"
#include "main/startup.h"
#include "shell/bridge/bridge.h"

int main() {
  app::clean_update_leftovers(app::launcher_dir());
  shell::run_bridge(app::product_commands());
}
