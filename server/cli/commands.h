// The operator commands of cartwell-authd. Each returns the process's exit
// status and throws UsageError for bad arguments.
#pragma once

#include <memory>
#include <string>

namespace authd {

class Args;
class CardProcessor;

int run_keygen(int argc, char** argv);        // keygen
int run_serve(int argc, char** argv);         // serve
int run_catalog(int argc, char** argv);       // catalog add|set|remove|list
int run_transactions(int argc, char** argv);  // transactions list|show|refund|refunds
int run_transactions_refund(int argc, char** argv);   // transactions refund TXN
int run_transactions_refunds(int argc, char** argv);  // transactions refunds [TXN]
int run_reconcile(int argc, char** argv);             // reconcile --statement FILE
int run_receipts(int argc, char** argv);              // receipts revoked
int run_backup(int argc, char** argv);        // backup
int run_fingerprint(int argc, char** argv);   // fingerprint KEYFILE
int run_db(int argc, char** argv);            // db migrate
int run_receipt(int argc, char** argv);       // receipt verify

// The card processor the options name: the simulator (its statement from
// --acquirer-statement) unless --processor names a gateway, whose charges
// are named under --processor-identity, by default `identity`.
std::unique_ptr<CardProcessor> card_processor(const Args& a, const std::string& identity);

}  // namespace authd
