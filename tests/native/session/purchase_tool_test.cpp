// cartwell-purchase's --protocol: the version the request names in field 15
// (version 2 unless asked for 1), seen by a scripted peer that refuses the
// request once it has read it; and a value it cannot speak refused before
// anything is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>

#include "loopback_peer.h"
#include "scripted_server.h"

namespace {

struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool through the shell with a fixed valid order and collects both output streams. args
// is pasted in unquoted, so callers quote what needs it. The 60-second timeout keeps a stuck tool
// from hanging the test.
ToolRun Tool(const std::string& args) {
  ToolRun r{-1, ""};
  const std::string command = "timeout 60 " + std::string(CARTWELL_PURCHASE) +
                              " --vendor ACME --product Zorin --price 19.99 --card 4111111111111111 --expiry 12/39 " +
                              args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
  const int status = pclose(pipe);
  // A status of -1 means the command did not start or did not exit normally, which no expected
  // exit code matches.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct ProtocolCase {
  const char* name;
  const char* args;
  const char* fieldFifteen;
};

class PurchaseToolProtocol : public testing::TestWithParam<ProtocolCase> {};

TEST_P(PurchaseToolProtocol, NamesTheVersionInFieldFifteen) {
  LoopbackListener listener;
  std::optional<std::string> request;
  auto peer = std::async(std::launch::async, [&] {
    PeerSocket s = listener.Accept();
    if (!s.IsOpen()) return;
    request = ReadRequest(s);
    // Answers the request with a refusal code, which the tool must print and turn into exit status
    // 1.
    s.WriteInt(20001);
    // Keeps the socket open until the tool has closed its end.
    s.WaitForClose();
  });
  ToolRun r = Tool("--server " + listener.Host() + " " + GetParam().args);
  // Waits for the peer thread, which writes request; reading it earlier would be a race.
  peer.get();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error: 20001"), std::string::npos) << r.out;
  ASSERT_TRUE(request.has_value()) << r.out;
  // Field 15, then field 16: "0003" + version, "0003BUY".
  EXPECT_NE(request->find(std::string("0003") + GetParam().fieldFifteen + "0003BUY"), std::string::npos) << *request;
  // The marker is 7 characters long, so its last occurrence must end the request exactly.
  EXPECT_EQ(request->size() - request->rfind("0003BUY"), 7u);
}

INSTANTIATE_TEST_SUITE_P(Options, PurchaseToolProtocol,
                         testing::Values(ProtocolCase{"Default", "", "200"}, ProtocolCase{"Two", "--protocol 2", "200"},
                                         ProtocolCase{"One", "--protocol 1", "100"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PurchaseTool, AVersionItCannotSpeakIsABadArgument) {
  LoopbackListener listener;
  // 100 is how the request writes version 1, not an option value, and 2x checks that trailing
  // characters are refused.
  for (const char* value : {"3", "0", "100", "", "2x"}) {
    ToolRun r = Tool("--server " + listener.Host() + " --protocol '" + value + "'");
    EXPECT_EQ(r.status, 2) << value << ": " << r.out;
    EXPECT_NE(r.out.find("--protocol must be 1 or 2"), std::string::npos) << r.out;
  }
  // The listener was open throughout, so a connection made by one of the runs would still be
  // queued here.
  EXPECT_FALSE(listener.Accept(std::chrono::milliseconds(200)).IsOpen()) << "it connected anyway";
}

}  // namespace
