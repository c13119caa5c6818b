/* A vendor's program: linked with cartwell's import library, it shows who
 * bought the product. */
#include <stdio.h>

#include "cartwell.h"

int main(void) {
  char name[256];
  char company[256];
  int32_t result = GetUserInfo(name, 255, company, 255);
  if (result != 1) {
    printf("GetUserInfo returned %d\n", (int)result);
    return 1;
  }
  printf("GetUserInfo returned 1: name [%s] company [%s]\n", name, company);
  return 0;
}
