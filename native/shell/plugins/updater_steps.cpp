// The steps tests watch, and syncing the program's folder.
#include "updater_steps.h"

#include "platform/replace_file.h"
#include "updater.h"

namespace shell::updater {

namespace steps {

std::function<void(std::string_view)>& step_observer() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

void reached(std::string_view step) {
  if (step_observer()) step_observer()(step);
}

void sync_folder(const std::filesystem::path& program) { (void)tarvel::platform::flush_folder(program); }

}  // namespace steps

namespace testing {
void on_step(std::function<void(std::string_view step)> observer) {
  steps::step_observer() = std::move(observer);
}
}  // namespace testing

}  // namespace shell::updater
