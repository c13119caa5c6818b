// The operator command line: catalog and transactions commands, and serve's
// refusals of bad arguments and unusable key files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "authd_fixture.h"
#include "crypto/keyfile.h"
#include "store/sqlite_db.h"

using namespace authd;

// Runs the operator program once per command and judges each run by its exit status, its output
// and fragments of its error text. What one command leaves for the next is in a database file, or
// a key folder, inside a temporary directory of the test's own. The tests expect status 0 for
// success, 1 for a well-formed command that is refused, and 2 for a command line that makes no
// sense. Later tests change the surroundings instead of the arguments: spoiled key files, a run as
// another user, and a second process that holds the database's write lock.
TEST(AuthdCli, CatalogCommandsChangeWhatListShows) {
  TempDir dir;
  std::string db = dir.file("c.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Old", "5", "--disabled", "--db", db}).exit_code, 0);
  EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1", "--db", db}).exit_code, 1);
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Zorin", "--price", "2499", "--db", db}).exit_code, 0);
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Old", "--enabled", "--db", db}).exit_code, 0);
  auto list = authd_command({"catalog", "list", "--db", db});
  ASSERT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out,
            "vendor\tproduct\tprice_cents\tprice\tstatus\n"
            "ACME\tOld\t5\t0.05\tenabled\n"
            "ACME\tZorin\t2499\t24.99\tenabled\n");
  ASSERT_EQ(authd_command({"catalog", "remove", "ACME", "Old", "--db", db}).exit_code, 0);
  auto gone = authd_command({"catalog", "remove", "ACME", "Old", "--db", db});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_NE(gone.err.find("no product ACME/Old"), std::string::npos);
  EXPECT_EQ(authd_command({"catalog", "list", "--db", db}).out.find("Old"), std::string::npos);
}

TEST(AuthdCli, BadArgumentsGetAClearErrorAndStatus2) {
  TempDir dir;
  std::string db = dir.file("c.db");
  // Prices are whole cents, so "19.99" and "-5" are both refused where "1999" would pass. A `set`
  // that changes nothing, or asks for both states at once, is a usage error too, as are an option
  // without its value and a `serve` without its keys.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"catalog"},
      {"catalog", "paint", "--db", db},
      {"catalog", "add", "ACME", "Zorin", "--db", db},
      {"catalog", "add", "ACME", "Zorin", "19.99", "--db", db},
      {"catalog", "add", "ACME", "Zorin", "-5", "--db", db},
      {"catalog", "add", "", "Zorin", "5", "--db", db},
      {"catalog", "set", "ACME", "Zorin", "--db", db},
      {"catalog", "set", "ACME", "Zorin", "--enabled", "--disabled", "--db", db},
      {"catalog", "list", "--db"},
      {"transactions"},
      {"transactions", "list", "--since", "yesterday", "--db", db},
      {"transactions", "list", "--colour", "red", "--db", db},
      {"serve", "--keys", dir.path(), "--port", "0"},
      {"serve", "--keys", dir.path(), "--threads", "many"},
      {"serve", "--db", db},
  };
  for (const auto& c : cases) {
    auto r = authd_command(c);
    // The second word is read only when there is one, since some cases are empty or a single word.
    std::string what = c.empty() ? "(none)" : c[0] + " " + (c.size() > 1 ? c[1] : "");
    EXPECT_EQ(r.exit_code, 2) << what << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << what;
  }
  // The command line is well formed here, so a database that isn't there gives status 1, not 2.
  auto missing = authd_command({"transactions", "list", "--db", dir.file("absent.db")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db"))) << "listing must not create a database";
}

TEST(AuthdCli, ServeRefusesUnusableKeyFiles) {
  TempDir dir;
  const TestKeys& k = test_keys();
  std::string keys = dir.file("keys");
  std::filesystem::create_directory(keys);
  // Puts both keys back to a good state before each case, so that one case's damage can't cause
  // the next one's refusal. The files are still there from the case before, hence
  // overwrite_existing, and the mode is set again because one case loosens it.
  auto copy_keys = [&] {
    for (const char* f : {"operator.key", "encryption.key"}) {
      std::filesystem::copy_file(k.dir + "/" + f, keys + "/" + f, std::filesystem::copy_options::overwrite_existing);
      chmod((keys + "/" + f).c_str(), 0600);
    }
  };
  auto serve = [&] {
    return authd_command({"serve", "--keys", keys, "--db", dir.file("s.db"), "--listen", "127.0.0.108"});
  };
  // `spoil` runs after copy_keys and breaks one thing; `expected` is the fragment of the error
  // text that shows serve refused for that reason and not for another.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* expected;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(keys + "/encryption.key"); }, "No such file"},
      {"readable by others", [&] { chmod((keys + "/operator.key").c_str(), 0644); }, "group or others"},
      {"malformed", [&] { std::ofstream(keys + "/operator.key") << "cartwell-operator-private-v1\np zz\ng 4\nx 3\ny 5\n"; },
       "line 2"},
      {"public key given as private",
       [&] {
         std::filesystem::copy_file(k.dir + "/operator.pub", keys + "/operator.key",
                                    std::filesystem::copy_options::overwrite_existing);
         // The copy may bring the public file's looser mode with it. Without this the permission
         // check could refuse first, and the message wouldn't be about the first line.
         chmod((keys + "/operator.key").c_str(), 0600);
       },
       "first line"},
      {"y does not match x",
       [&] {
         ElGamalKey e = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate);
         // Only x changes: with y = g^x mod p, the old y no longer belongs to the new x. The file
         // is written back in its proper format, so the mismatch is the one thing left to find.
         e.x += 1;
         write_key_file(keys + "/encryption.key", e, KeyKind::EncryptionPrivate, true);
       },
       "does not match"},
      {"encryption key used as operator key",
       [&] { std::filesystem::copy_file(k.dir + "/encryption.key", keys + "/operator.key",
                                        std::filesystem::copy_options::overwrite_existing); },
       "first line"},
  };
  for (const Case& c : cases) {
    copy_keys();
    c.spoil();
    auto r = serve();
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << ": " << r.err;
    // A refusal must come before serve reports that it listens; a server that came up first and
    // failed afterwards would not pass.
    EXPECT_EQ(r.err.find("listening"), std::string::npos) << c.what;
  }
}

namespace {

// The command run as user nobody, for refusals root would never meet.
RunResult as_nobody(const std::vector<std::string>& args) {
  // setpriv switches the ids and then executes the program in its own place, so the exit status
  // and error text are those of the command itself. Clearing the groups matters because root's
  // supplementary groups would otherwise stay and could still open group-readable files.
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   authd_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

}  // namespace

// A file or folder that is there but refuses the reader is told apart from
// one that is missing: the message names the path, the owner and mode it
// has, who asked and what it needs.
TEST(AuthdCli, RefusedFilesSayPermissionDeniedWithOwnerAndModeNeeded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  TempDir dir;
  // User nobody must be able to pass through the temporary directory, and through the key folder
  // below, or the refusal would come from them and not from the file each case is about.
  chmod(dir.path().c_str(), 0755);
  const TestKeys& k = test_keys();
  std::string keys = dir.file("keys");
  std::filesystem::create_directory(keys);
  for (const char* f : {"operator.key", "encryption.key"}) {
    std::filesystem::copy_file(k.dir + "/" + f, keys + "/" + f);
    chmod((keys + "/" + f).c_str(), 0600);
  }
  chmod(keys.c_str(), 0755);
  std::string db = dir.file("l.db");
  // This runs as root, so the ledger belongs to root. The refusal expected below shows it with
  // mode 0600, which the test never sets itself.
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // The last case names a database that is never created. Nobody can't search its folder and so
  // can't learn whether the file is there, which is why the message has to speak of the folder and
  // not of a missing file.
  const Case cases[] = {
      {"private key of root's",
       {"serve", "--keys", keys, "--db", dir.file("s.db")},
       {"Permission denied: " + keys + "/operator.key (owner root:root, mode 0600) refuses user nobody",
        "it needs owner nobody, mode 0600, or owner root, a group of the reader's own and mode 0640"}},
      {"ledger of root's",
       {"catalog", "list", "--db", db},
       {"database " + db + ": Permission denied: " + db + " (owner root:root, mode 0600) refuses user nobody",
        "read and write for this user"}},
      {"ledger in a closed folder",
       {"transactions", "list", "--db", keys + "/inner/l.db"},
       {"Permission denied: its folder " + keys + "/inner (owner root:root, mode 0700) refuses user nobody"}},
  };
  // Made only now, which is early enough: the cases above hold nothing but the path's text.
  std::filesystem::create_directory(keys + "/inner");
  chmod((keys + "/inner").c_str(), 0700);
  for (const Case& c : cases) {
    RunResult r = as_nobody(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << c.what << ": " << r.err;
    for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << c.what << ": " << r.err;
  }
  // Absence is still absence.
  RunResult missing = as_nobody({"catalog", "list", "--db", dir.file("absent.db")});
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

namespace {

// Another process that holds the database's write lock, as a server stopped
// (SIGSTOP, a debugger) in the middle of a commit does; stopped itself.
class StoppedWriter {
 public:
  // The child takes the lock and writes one byte to the pipe; the parent stops it only after
  // reading that byte. When the constructor returns, the lock is therefore held by a process that
  // no longer runs.
  explicit StoppedWriter(const std::string& db) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      try {
        // Opened after the fork, in the child, because SQLite connections must not be carried
        // across a fork and the file locks belong to the process that takes them.
        SqliteDb holder(db, false);
        // IMMEDIATE takes the write lock at once; a plain BEGIN would put it off until the first
        // write.
        holder.exec("BEGIN IMMEDIATE");
        holder.exec("UPDATE counters SET value = value");
        char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(1);
        // pause returns after a handled signal, so the loop keeps the transaction open until the
        // process is killed.
        for (;;) pause();
      } catch (...) {
        // _exit skips the exit handlers and destructors that the child inherited from the test
        // process.
        _exit(1);
      }
    }
    // The parent must give up its own write end, or the read below would wait forever when the
    // child fails: end of file comes only once every writer has closed.
    close(ready[1]);
    char got = 0;
    bool held = read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (!held) throw std::runtime_error("the holder could not take the lock");
    kill(pid_, SIGSTOP);
  }
  ~StoppedWriter() { end(); }
  pid_t pid() const { return pid_; }
  // SIGKILL works on a stopped process too, and waitpid returns only when the process is gone, its
  // locks with it. Setting pid_ to -1 makes a second call do nothing, which the destructor relies
  // on after an earlier end().
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

// While another process holds the write lock (a server stopped in the middle
// of a commit): a listing needs no lock and answers at once; a change waits
// a few seconds and then says which process holds the lock and that it is
// stopped; a lock let go within that wait lets the change through.
TEST(AuthdCli, CommandsWaitForALockedDatabaseAndSayWhoHoldsIt) {
  TempDir dir;
  std::string db = dir.file("c.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  {
    // The inner scope closes this connection before StoppedWriter forks and before its child asks
    // for the write lock.
    SqliteDb raw(db, false);
    raw.exec(
        "INSERT INTO ledger(txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result)"
        " VALUES(7, 1766000000, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1)");
  }
  StoppedWriter writer(db);
  auto list = authd_command({"transactions", "list", "--db", db});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("\n1\t7\t"), std::string::npos) << list.out;
  auto catalog = authd_command({"catalog", "list", "--db", db});
  EXPECT_EQ(catalog.exit_code, 0) << catalog.err;
  EXPECT_NE(catalog.out.find("Zorin"), std::string::npos);

  auto change = authd_command({"catalog", "add", "ACME", "Other", "5", "--db", db});
  EXPECT_EQ(change.exit_code, 1);
  EXPECT_NE(change.err.find("database is locked (waited 5 s)"), std::string::npos) << change.err;
  // The number is the child's, not the test's own, so the message must really have found the
  // holder. writer.pid() is valid only until end() is called.
  EXPECT_NE(change.err.find("held by process " + std::to_string(writer.pid())), std::string::npos) << change.err;
  EXPECT_NE(change.err.find("which is stopped (resume it: kill -CONT " + std::to_string(writer.pid())),
            std::string::npos)
      << change.err;

  // One second is well inside the five that a change waits. The holder dies without a commit, so
  // its transaction is dropped and the waiting `add` can go on.
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    writer.end();
  });
  auto later = authd_command({"catalog", "add", "ACME", "Other", "5", "--db", db});
  // Joined before `writer` goes out of scope, so that end() never runs in two threads at once.
  let_go.join();
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_NE(authd_command({"catalog", "list", "--db", db}).out.find("Other"), std::string::npos);
}
