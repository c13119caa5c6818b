/* The host header compiles as C, and its declarations are the DLL's. */
#include "cartwell.h"

int32_t GetUserInfoFromC(char* name, int32_t nameCap, char* company, int32_t companyCap) {
  CartwellGetUserInfoFn fn = GetUserInfo;
  return fn(name, nameCap, company, companyCap);
}
