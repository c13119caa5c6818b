// The client's cost of the version-2 key message checks, natively: the
// component's integers beside GMP's mpz_powm (and OpenSSL's SHA-256) doing
// the same verification of the same signatures, in one run.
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

using Digits = std::vector<uint16_t>;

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

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string DigestInput(char which, const std::string& request, uint32_t txn, const Digits& va, const Digits& vb) {
  std::string in = std::string("cartwell-key-message-v2-") + which;
  in.push_back('\0');
  PutU32(in, static_cast<uint32_t>(request.size()));
  in += request;
  PutU32(in, txn);
  for (const Digits* d : {&va, &vb}) {
    PutU32(in, static_cast<uint32_t>(d->size()));
    for (uint16_t x : *d) PutU32(in, x);
  }
  return in;
}

mpz_class DigestNumber(char which, const std::string& request, uint32_t txn, const Digits& va, const Digits& vb,
                       const mpz_class& q0) {
  const std::string in = DigestInput(which, request, txn, va, vb);
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), md, &n, EVP_sha256(), nullptr);
  mpz_class h;
  mpz_import(h.get_mpz_t(), n, 1, 1, 0, 0, md);
  return h % q0;
}

bool Verify(const Key& k, const mpz_class& m, const Sig& s) {
  if (s.r <= 0 || s.r >= k.p || s.s < 0 || s.s >= k.p - 1) return false;
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), k.g.get_mpz_t(), m.get_mpz_t(), k.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), k.y.get_mpz_t(), s.r.get_mpz_t(), k.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), s.r.get_mpz_t(), s.s.get_mpz_t(), k.p.get_mpz_t());
  return lhs == a * b % k.p;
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
  Key op1, op2, enc;
  if (!ReadKey(CARTWELL_BENCH_OPERATOR_KEY, op1) || !ReadKey(CARTWELL_BENCH_OPERATOR_KEY_2, op2) ||
      !ReadKey(CARTWELL_BENCH_ENCRYPTION_KEY, enc)) {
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
  const mpz_class q0 = (op2.p - 1) / 2;
  const mpz_class ma = DigestNumber('a', request, txn, va, vb, q0), mb = DigestNumber('b', request, txn, va, vb, q0);
  const Sig a2 = Sign(op2, ma), b2 = Sign(op2, mb);
  const Sig a1 = Sign(op1, FromDigits(va)), b1 = Sign(op1, FromDigits(vb));

  std::ostringstream text;
  std::string hexRequest;
  char two[3];
  for (unsigned char c : request) {
    std::snprintf(two, sizeof two, "%02x", c);
    hexRequest += two;
  }
  text << "request " << hexRequest << "\nva" << HexDigits(va) << "\nvb" << HexDigits(vb) << "\nra2"
       << HexDigits(ToDigits(a2.r)) << "\nsa2" << HexDigits(ToDigits(a2.s)) << "\nrb2" << HexDigits(ToDigits(b2.r))
       << "\nsb2" << HexDigits(ToDigits(b2.s)) << "\nra1" << HexDigits(ToDigits(a1.r)) << "\nsa1"
       << HexDigits(ToDigits(a1.s)) << "\nrb1" << HexDigits(ToDigits(b1.r)) << "\nsb1" << HexDigits(ToDigits(b1.s))
       << "\n";
  const std::string path = write.empty() ? std::string("/tmp/cw-key-signature-vector.txt") : write;
  std::ofstream(path) << text.str();
  SignatureVector v;
  if (!ReadSignatureVector(path, v)) {
    std::fprintf(stderr, "cannot read back %s\n", path.c_str());
    return 1;
  }
  if (write.empty()) std::remove(path.c_str());

  if (!TimeChecks(v, blocks, perBlock)) return 1;

  // GMP's mpz_powm and OpenSSL's SHA-256 on the same version-2 check.
  std::vector<double> gmp;
  for (int b = 0; b < blocks; ++b) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < perBlock; ++i) {
      const mpz_class da = DigestNumber('a', request, txn, va, vb, q0), db = DigestNumber('b', request, txn, va, vb, q0);
      if (!Verify(op2, da, a2) || !Verify(op2, db, b2)) {
        std::fprintf(stderr, "GMP: the signatures do not verify\n");
        return 1;
      }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    gmp.push_back(took.count() / perBlock);
  }
  std::sort(gmp.begin(), gmp.end());
  std::printf("reference %-56s best %8.3f ms  median %8.3f ms per purchase\n",
              "GMP mpz_powm, same version-2 check", gmp.front(), gmp[gmp.size() / 2]);
  return 0;
}
