// Entry point of the agent.

#include "app/run.hpp"

int main() {
  qorv_vantora::app::run();
}
