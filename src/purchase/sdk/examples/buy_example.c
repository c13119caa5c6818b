/* The smallest host program: one Buy call, and who bought.
 *
 *   buy_example VENDOR PRODUCT ITEM PRICE_CENTS   sells ITEM (Buy's dialogs)
 *   buy_example --user-info                       shows the stored buyer
 *
 * Exit status: 0 authorized (--user-info: the buyer was read), 1 not,
 * 2 bad arguments. Vendor TEST is a test purchase: nothing is charged. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cartwell.h"

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--user-info") == 0) {
    char name[256]; /* capacity 255 plus the terminating zero */
    char company[256];
    if (GetUserInfo(name, 255, company, 255) != 1) {
      printf("GetUserInfo returned 0: the stored buyer could not be read\n");
      return 1;
    }
    printf("buyer [%s] company [%s]\n", name, company);
    return 0;
  }
  if (argc != 5) {
    fprintf(stderr, "usage: buy_example VENDOR PRODUCT ITEM PRICE_CENTS | --user-info\n");
    return 2;
  }
  char* end = NULL;
  long cents = strtol(argv[4], &end, 10);
  if (end == argv[4] || *end != '\0') {
    fprintf(stderr, "buy_example: PRICE_CENTS must be a whole number of cents\n");
    return 2;
  }
  /* Modal: returns once the buyer has gone through the dialogs. The buyer
   * has already been told why a purchase failed, so 0 needs no message. */
  int32_t authorized = Buy(argv[1], argv[2], argv[3], (int32_t)cents, "order reference 42");
  printf("Buy returned %d: %s\n", (int)authorized, authorized == 1 ? "authorized" : "not authorized");
  return authorized == 1 ? 0 : 1;
}
