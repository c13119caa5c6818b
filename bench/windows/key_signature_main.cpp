// The client's cost of the version-2 key message checks, in the Windows
// build (run under Wine by run-key-signature), on the vector the native
// bench signed with the development keys built in.
//
//   key_signature_bench VECTOR [BLOCKS] [PER_BLOCK]
#include <cstdio>
#include <cstdlib>

#include "key_signature_timing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: key_signature_bench VECTOR [BLOCKS] [PER_BLOCK]\n");
    return 2;
  }
  SignatureVector v;
  if (!ReadSignatureVector(argv[1], v)) {
    std::fprintf(stderr, "cannot read the vector %s\n", argv[1]);
    return 1;
  }
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 11;
  const int perBlock = argc > 3 ? std::atoi(argv[3]) : 10;
  return TimeChecks(v, blocks > 0 ? blocks : 11, perBlock > 0 ? perBlock : 10) ? 0 : 1;
}
