/* Opens shared libraries as the player opens the ones it loads on demand
 * (dlopen, every symbol bound at once, kept local) and ends: what loading
 * them costs a process before any of their work, the floor under a play
 * of a kind of file they are loaded for.
 *
 *   load-alone LIBRARY...     exit status 0 once all are loaded, 1 if one fails
 */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
  }
  return 0;
}
