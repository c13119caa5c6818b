#include "references.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "cpu_list.h"
#include "crypto/decryptor.h"
#include "wire/key_message.h"
#include "wire_client.h"

using SteadyClock = std::chrono::steady_clock;

namespace authd {
namespace {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

double crypto_per_second(const ElGamalKey& op, const P256PrivateKey* op2, const ElGamalKey& enc,
                         const std::string& encrypted, const std::string& request) {
  KeyMessageBuilder builder(op, enc);
  std::optional<KeyMessageBuilderV2> builder2;
  if (op2) builder2.emplace(*op2, enc);
  BlockDecryptor dec(enc);
  const auto pairs = decode_card_blocks(encrypted);
  int rounds = 0;
  // This thread's CPU time, as the server's figure is its CPU time: on a
  // loaded machine the wall clock also counts the time other work had the
  // core, which made the floor swing by half from run to run. The wall
  // clock still bounds the loop, so a starved thread ends it too.
  const double cpu_start = thread_cpu_seconds();
  const auto wall_start = SteadyClock::now();
  while (thread_cpu_seconds() - cpu_start < 2.0 && SteadyClock::now() - wall_start < std::chrono::seconds(20)) {
    std::string msg = builder2 ? builder2->build(static_cast<uint32_t>(rounds + 1), request)
                               : builder.build(static_cast<uint32_t>(rounds + 1));
    std::string out;
    for (auto& [a, c] : pairs) dec.decrypt(a, c, out);
    ++rounds;
  }
  return rounds / (thread_cpu_seconds() - cpu_start);
}

std::optional<double> openssl_rsa2048_sign_per_second(const std::string& path, const cpu_set_t& cpus) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    if (!pin(cpus)) _exit(126);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "speed", "-seconds", "3", "rsa2048", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  // Bounded: `openssl speed` runs about 6 s; past 60 s it is killed.
  auto limit = SteadyClock::now() + std::chrono::seconds(60);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      if (text.size() < (1 << 20)) text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EINTR) break;
    if (SteadyClock::now() > limit) {
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // "rsa 2048 bits 0.000595s 0.000017s   1681.0  57226.6": sign/s is the third number.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("rsa 2048 bits", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("rsa 2048 bits")));
    std::string sign_time, verify_time;
    double sign_per_second = 0;
    if (fields >> sign_time >> verify_time >> sign_per_second && sign_per_second > 0) return sign_per_second;
  }
  return std::nullopt;
}

}  // namespace authd
