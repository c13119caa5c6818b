/* Linked by lld-link with the kit's cartwell.lib and nothing else (no C
 * runtime), as Microsoft's linker would link a vendor's program: the entry
 * point's result is the process's exit code, GetUserInfo's result. */
#include "cartwell.h"

int check_entry(void) {
  char name[256];
  char company[256];
  return GetUserInfo(name, 255, company, 255);
}
