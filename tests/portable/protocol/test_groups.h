// Groups for key checks, as hexadecimal text (most significant first).
// The two Oakley primes are published safe primes with generator 2; the
// others were made once here and are checked against GMP where GMP runs.
#pragma once

// RFC 2409, second Oakley group: 1024 bits, 64 digits.
inline constexpr const char* kOakley1024 =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74"
    "020bbea63b139b22514a08798e3404ddef9519b3cd3a431b302b0a6df25f1437"
    "4fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff";

// RFC 3526, group 14: 2048 bits, 128 digits.
inline constexpr const char* kModp2048 =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74"
    "020bbea63b139b22514a08798e3404ddef9519b3cd3a431b302b0a6df25f1437"
    "4fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf05"
    "98da48361c55d39a69163fa8fd24cf5f83655d23dca3ad961c62f356208552bb"
    "9ed529077096966d670c354e4abc9804f1746c08ca18217c32905e462e36ce3b"
    "e39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf695581718"
    "3995497cea956ae515d2261898fa051015728e5a8aacaa68ffffffffffffffff";

// A safe prime of 1008 bits, 63 digits: one digit short of the minimum
// (made by cartwell-authd keygen --encryption-bits 1008).
inline constexpr const char* kSafePrime1008 =
    "b457c9db416d3007dc9b9604fc03112bedc46ba43871650d95dc69421930194c"
    "b4e6b829f912fd5c5930c6ebc01abff1d4b00f53a935bf46732711f7825c5914"
    "3972d4be8ece7c3ab7e603e04b5ce481302e84c6c82139baae987c41472d9b35"
    "5b0db711820fe0bc1b82b7e51074038173e5bef1e8e2993d179b810823e7";

// A prime of 1024 bits whose (p - 1) / 2 is composite.
inline constexpr const char* kPrimeNotSafe1024 =
    "f405a048a20460684cd9d06ab18ce17fffef43b312ad1ac717422915af9e569c"
    "032564430a8d3a5e0896c51eaddf7fcf461c3700d2eacb11dcbe78f73513638b"
    "2037f3b48099b3c3a2980594b361b3b99202f8ee2c2aefad016cef11fd7f3e21"
    "7f0b77a77e7a5010aa69d21c64a5b2b2dad8cd53139f24bd611bea8e54b7e2d3";
