#include "platform/linux/output/QuietLibpulse.h"

#include <dlfcn.h>

namespace {

// libpulse's log lives in its private common library (libpulsecommon,
// loaded with libpulse itself) and has no public header: its functions are
// looked up by name, and where a libpulse lacks them its log stays as it
// is. The target is made from its name ("null", as for the daemon's
// --log-target), so that nothing here depends on the layout of libpulse's
// own types. Its level cannot do it: errors are logged at every level.
using ParseTarget = void* (*)(const char* name);
using SetTarget = int (*)(void* target);
using FreeTarget = void (*)(void* target);

bool SendLogNowhere() {
  const auto parse = reinterpret_cast<ParseTarget>(dlsym(RTLD_DEFAULT, "pa_log_parse_target"));
  const auto set = reinterpret_cast<SetTarget>(dlsym(RTLD_DEFAULT, "pa_log_set_target"));
  const auto free = reinterpret_cast<FreeTarget>(dlsym(RTLD_DEFAULT, "pa_log_target_free"));
  if (parse == nullptr || set == nullptr || free == nullptr) return false;
  void* nowhere = parse("null");
  if (nowhere == nullptr) return false;
  set(nowhere);
  free(nowhere);
  return true;
}

}  // namespace

void QuietLibpulse() {
  static const bool quiet = SendLogNowhere();
  (void)quiet;
}
