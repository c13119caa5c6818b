// The client's cost of the key message checks, natively: the component's
// version-2 check (P-256 by the platform) and version-1 check (its own
// integers), beside OpenSSL's EVP doing the same version-2 check through
// the tests' oracle, in one run.
//
//   cw_key_signature_bench [--write VECTOR] [--blocks N] [--per-block N]
//
// It signs one key message with the development operator keys (the private
// halves of the keys built in), checks it both ways, prints milliseconds per
// purchase, and with --write leaves the vector for the Windows bench
// (bench/windows/run-key-signature runs both).
#include <gmpxx.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "key_signature_timing.h"
#include "wire_oracle.h"

namespace {

struct Key {
  mpz_class p, g, x, y;
};

bool ReadKey(const std::string& path, Key& k) {
  std::ifstream in(path);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, hex;
    f >> name >> hex;
    mpz_class* slot = name == "p" ? &k.p : name == "g" ? &k.g : name == "x" ? &k.x : name == "y" ? &k.y : nullptr;
    if (slot && slot->set_str(hex, 16) == 0) ++found;
  }
  return found == 4;
}

using oracle::Digits;

Digits ToDigits(const mpz_class& x) {
  Digits d((mpz_sizeinbase(x.get_mpz_t(), 2) + 15) / 16);
  size_t n = 0;
  mpz_export(d.data(), &n, -1, 2, 0, 0, x.get_mpz_t());
  d.resize(n);
  return d;
}

mpz_class FromDigits(const Digits& d) {
  mpz_class x;
  if (!d.empty()) mpz_import(x.get_mpz_t(), d.size(), -1, 2, 0, 0, d.data());
  return x;
}

gmp_randclass& Random() {
  static gmp_randclass r(gmp_randinit_default);
  static bool seeded = (r.seed(20261224), true);
  (void)seeded;
  return r;
}

struct Sig {
  mpz_class r, s;
};

Sig Sign(const Key& k, const mpz_class& m) {
  mpz_class pm1 = k.p - 1, kk, kinv;
  do kk = Random().get_z_range(pm1 - 2) + 2;
  while (mpz_invert(kinv.get_mpz_t(), kk.get_mpz_t(), pm1.get_mpz_t()) == 0);
  Sig s;
  mpz_powm(s.r.get_mpz_t(), k.g.get_mpz_t(), kk.get_mpz_t(), k.p.get_mpz_t());
  s.s = ((m - k.x * s.r) * kinv) % pm1;
  if (s.s < 0) s.s += pm1;
  return s;
}

std::string HexDigits(const Digits& d) {
  std::string out;
  char buf[8];
  for (uint16_t x : d) {
    std::snprintf(buf, sizeof buf, " %x", x);
    out += buf;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write;
  int blocks = 11, perBlock = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--write") write = argv[i + 1];
    else if (a == "--blocks") blocks = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--per-block") perBlock = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: cw_key_signature_bench [--write VECTOR] [--blocks N] [--per-block N]\n");
      return 2;
    }
  }
  Key op1, enc;
  const oracle::P256Key op2 = oracle::ReadP256PrivateKey(CARTWELL_BENCH_OPERATOR_KEY_2);
  if (!ReadKey(CARTWELL_BENCH_OPERATOR_KEY, op1) || !op2 || !ReadKey(CARTWELL_BENCH_ENCRYPTION_KEY, enc)) {
    std::fprintf(stderr, "cannot read the development keys (%s, %s, %s)\n", CARTWELL_BENCH_OPERATOR_KEY,
                 CARTWELL_BENCH_OPERATOR_KEY_2, CARTWELL_BENCH_ENCRYPTION_KEY);
    return 1;
  }
  // A key message as the server lays it out, for a 2048-bit encryption key.
  const uint32_t txn = 0x00012345;
  const Digits p = ToDigits(enc.p), g = ToDigits(enc.g), y = ToDigits(enc.y);
  Digits va = {static_cast<uint16_t>(p.size()), static_cast<uint16_t>(y.size()), static_cast<uint16_t>(g.size()),
               static_cast<uint16_t>(txn & 0xffff), static_cast<uint16_t>(txn >> 16)};
  va.insert(va.end(), p.begin(), p.end());
  Digits vb = g;
  vb.insert(vb.end(), y.begin(), y.end());
  const std::string request = "0010Ann Buyer0004ACME0005Zorin00052129" "0003200" "0003BUY";
  const std::string bytes_a = oracle::KeyBytesV2('a', request, txn, va, vb);
  const std::string bytes_b = oracle::KeyBytesV2('b', request, txn, va, vb);
  Digits ra2, sa2, rb2, sb2;
  oracle::SignP256(op2, bytes_a, ra2, sa2);
  oracle::SignP256(op2, bytes_b, rb2, sb2);
  const Sig a1 = Sign(op1, FromDigits(va)), b1 = Sign(op1, FromDigits(vb));

  std::ostringstream text;
  std::string hexRequest;
  char two[3];
  for (unsigned char c : request) {
    std::snprintf(two, sizeof two, "%02x", c);
    hexRequest += two;
  }
  text << "request " << hexRequest << "\nva" << HexDigits(va) << "\nvb" << HexDigits(vb) << "\nra2" << HexDigits(ra2)
       << "\nsa2" << HexDigits(sa2) << "\nrb2" << HexDigits(rb2) << "\nsb2" << HexDigits(sb2) << "\nra1"
       << HexDigits(ToDigits(a1.r)) << "\nsa1" << HexDigits(ToDigits(a1.s)) << "\nrb1" << HexDigits(ToDigits(b1.r))
       << "\nsb1" << HexDigits(ToDigits(b1.s)) << "\n";
  const std::string path = write.empty() ? std::string("/tmp/cw-key-signature-vector.txt") : write;
  std::ofstream(path) << text.str();
  SignatureVector v;
  if (!ReadSignatureVector(path, v)) {
    std::fprintf(stderr, "cannot read back %s\n", path.c_str());
    return 1;
  }
  if (write.empty()) std::remove(path.c_str());

  if (!TimeChecks(v, blocks, perBlock)) return 1;

  // OpenSSL's EVP on the same version-2 check, bytes and all.
  std::vector<double> gmp;
  for (int b = 0; b < blocks; ++b) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < perBlock; ++i) {
      if (!oracle::P256SignatureHolds(op2, oracle::KeyBytesV2('a', request, txn, va, vb), ra2, sa2) ||
          !oracle::P256SignatureHolds(op2, oracle::KeyBytesV2('b', request, txn, va, vb), rb2, sb2)) {
        std::fprintf(stderr, "OpenSSL: the signatures do not verify\n");
        return 1;
      }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    gmp.push_back(took.count() / perBlock);
  }
  std::sort(gmp.begin(), gmp.end());
  std::printf("reference %-56s best %8.3f ms  median %8.3f ms per purchase\n", "OpenSSL EVP, same version-2 check",
              gmp.front(), gmp[gmp.size() / 2]);
  return 0;
}
