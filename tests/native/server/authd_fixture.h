// The real cartwell-authd on a loopback address of its own, with keys and a
// database in a private directory; helpers for purchases and the operator
// commands.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/elgamal_key.h"
#include "wire_oracle.h"
#include "process.h"
#include "purchase_order.h"
#include "temp_dir.h"
#include "wire/card_data.h"
#include "wire/purchase_request.h"
#include "wire_client.h"

// Keys made once for all server tests by the real keygen, at build time.
struct TestKeys {
  std::string dir;
  authd::ElGamalKey op_public;
  oracle::P256Key op2_public;  // version 2's P-256 operator key
  authd::ElGamalKey enc;  // with the private half, for tests that decrypt
};
const TestKeys& test_keys();

class AuthdServer {
 public:
  // Starts serve on address:8921 with the given extra options and waits
  // (bounded) until it accepts connections.
  AuthdServer(std::string address, std::string db, std::vector<std::string> extra = {});
  // With key options of its own (--operator-key FILE --encryption-key FILE).
  AuthdServer(std::string address, std::string db, std::vector<std::string> extra,
              std::vector<std::string> key_args);
  ~AuthdServer();

  void start();
  void kill_hard();
  int terminate();
  bool running() { return child_ && child_->running(); }
  pid_t pid() const { return child_->pid(); }
  const std::string& address() const { return address_; }
  const std::string& db() const { return db_; }
  std::string log() const;

  // In the version the record's field 15 names (version 1 unless it is 2xx).
  authd::PurchaseOutcome buy(const std::string& record, const std::string& plaintext,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Version 2 with the test keys filled in; options say the rest.
  authd::PurchaseOutcome buy_v2(const std::string& record, const std::string& plaintext,
                                authd::PurchaseOptions options = {}) const;

 private:
  std::string address_;
  std::string db_;
  std::vector<std::string> extra_;
  std::vector<std::string> key_args_;
  std::string log_path_;
  std::unique_ptr<ChildProcess> child_;
};

constexpr uint16_t kPort = 8921;

// An order as the buyer confirmed it; its records are built by the
// component's own code (BuildPurchaseRequest, SerializeCardData), except
// where the order asks for what no component sends (another version, a
// wrong amount).
struct TestOrder {
  std::string vendor = "ACME";
  std::string product = "Zorin";
  std::string price = "19.99";
  bool tax = false;
  std::string version = "100";
  std::string card = "4111111111111111";
  std::string expiry = "12/39";
  int32_t amount = -1;  // -1: the right amount for price and tax
};
PurchaseOrder component_order(const TestOrder& o);
std::string request_record(const TestOrder& o);
std::string card_plaintext(const TestOrder& o);

// Key options for serve: the operator key and the encryption key, and the
// version-2 operator key when operator2.key lies beside the operator key.
std::vector<std::string> operator_key_args(const std::string& operator_key, const std::string& encryption_key);

// The test keys for a purchase in `protocol`.
authd::PurchaseOptions purchase_options(int protocol);
// The version a request record names: 2 for "2xx", else 1.
int protocol_of_record(const std::string& record);

// The words ("approved", "reversed", ...) that the simulated acquirer's
// statement file lists for one transaction, in order.
std::vector<std::string> statement_words(const std::string& statement, uint32_t txn);
// One row of `transactions list`, its fields read by their column's name
// (row["state"]), so that a test says what it checks and a new column moves
// nothing. An unknown name, or a field the row lacks, throws.
class LedgerRow {
 public:
  LedgerRow() = default;
  explicit LedgerRow(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  const std::string& operator[](std::string_view column) const;
  const std::string& at(std::string_view column) const { return (*this)[column]; }
  // By number no longer: a name says which.
  const std::string& operator[](int) const = delete;
  const std::string& at(int) const = delete;
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  bool operator==(const LedgerRow& o) const { return fields_ == o.fields_; }
  // As the listing shows it, for a failing check's message.
  friend std::ostream& operator<<(std::ostream& out, const LedgerRow& row);

 private:
  std::vector<std::string> fields_;
};

// The `transactions list` row of one transaction; empty when there is none.
LedgerRow ledger_row(const std::string& db, uint32_t txn, const std::vector<std::string>& filters = {});

// Runs an operator command against the database; returns its result.
RunResult authd_command(const std::vector<std::string>& args);
// Rows of `transactions list` (fields split at tabs); its header must name
// the columns LedgerRow knows, in their order.
std::vector<LedgerRow> ledger_rows(const std::string& db, const std::vector<std::string>& filters = {});
