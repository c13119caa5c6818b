// The operator commands of cartwell-authd. Each returns the process's exit
// status and throws UsageError for bad arguments.
#pragma once

namespace authd {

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

}  // namespace authd
