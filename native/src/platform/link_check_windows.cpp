// Links every platform function into a Windows program, so the cross build proves that the
// system libraries resolve, not only that the sources compile.
#include "platform/platform.h"

int main() {
  auto downloads = tarvel::platform::downloads_dir();
  auto home = tarvel::platform::home_dir();
  auto roaming = tarvel::platform::roaming_app_data_dir();
  auto text = tarvel::platform::path_to_utf8(tarvel::platform::temp_dir()) +
              tarvel::platform::path_to_utf8(tarvel::platform::path_from_utf8("x")) +
              tarvel::platform::os_error_cause(2);
  auto shown = tarvel::platform::show_in_file_manager("");
  return downloads || home || roaming || text.empty() || shown ? 0 : 1;
}
