#pragma once
// What the engine needs of the desktop: showing a native notification and emitting an event to the
// window. The desktop shell implements it; tests record the calls.

#include <string_view>

namespace qorv_vantora {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Shows a notification with the module's defaults. One that cannot be shown is dropped silently.
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // Emits `event` with a JSON payload to the window.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
};

}  // namespace qorv_vantora
