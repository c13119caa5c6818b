/*
 * Compares the ledger with the acquirer's statement and lists, per transaction number, where they
 * agree or part. read_statement() turns the text into lines and gives up at the first malformed
 * one. reconcile() groups lines, rows and refund records by number, then lets compare_charge()
 * judge the row against its charges and reversals, and compare_refunds() pair refunds by request
 * id. The grouping holds pointers into the input, which must stay unchanged during the call.
 * Nothing here writes to the ledger: the result is a list of items in order of transaction number.
 */
#include "operate/reconcile.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "operate/refund.h"
#include "store/row_state.h"
#include "wire/result_codes.h"

namespace authd {
namespace {

// The outcomes that reconcile() files as charges; "reversed" and "refunded" lines are sorted apart
// from them.
bool is_charge_word(const std::string& w) {
  return w == "approved" || w == "declined" || w == "unreachable" || w == "unavailable";
}

// Digits only, so an empty field, a sign or a decimal point fails: "1250" gives 1250, "12.50" is
// refused. `out` is also written when the value is above `max`, so it means something only after
// true.
bool decimal(const std::string& s, int64_t max, int64_t& out) {
  if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(s);
  return out <= max;
}

// The outcome the acquirer answered for a rejected row, when it was asked.
const char* asked_outcome(const LedgerEntry& e) {
  // The words must be spelled as on the statement, since compare_charge() compares them directly.
  // Null means that the row was rejected without an answer from the acquirer.
  switch (e.result) {
    case kResultDeclined: return "declined";
    case kResultAcquirerUnreachable: return "unreachable";
    case kResultProductUnavailable: return "unavailable";
  }
  return nullptr;
}

// The statement lines of one transaction, by kind. The pointers refer to the caller's
// ReconcileInput and own nothing.
struct Lines {
  std::vector<const StatementLine*> charges, reversals, refunds;
};

// Gives, for instance, "approved 1250, reversed 1250", and an empty string for no lines.
std::string words_of(const std::vector<const StatementLine*>& lines) {
  std::string out;
  for (const StatementLine* l : lines)
    out += (out.empty() ? "" : ", ") + l->outcome + " " + std::to_string(l->amount_cents);
  return out;
}

// Fills in what the ledger knows. Without a row the ledger fields stay as a new item has them;
// status, note and the statement's side are left to the caller.
ReconcileItem item_of(const LedgerEntry* row, uint32_t txn, const char* kind) {
  ReconcileItem i;
  i.transaction = txn;
  i.kind = kind;
  if (row) {
    i.vendor = row->vendor;
    i.product = row->product;
    i.ledger_state = row_state_name(row_state(*row));
    i.ledger_cents = row->amount_cents;
  }
  return i;
}

// A row's charge, or for one voided or being voided its reversal.
std::optional<ReconcileItem> compare_charge(const LedgerEntry& e, const Lines& l) {
  // The state decides which statement lines are expected. Nothing is returned when the ledger
  // expects no line and there is none, so such rows do not appear in the report.
  RowState state = row_state(e);
  bool voided = state == RowState::Voided || state == RowState::Voiding;
  ReconcileItem i = item_of(&e, e.transaction, voided ? "reversal" : "charge");
  std::vector<const StatementLine*> all = l.charges;
  all.insert(all.end(), l.reversals.begin(), l.reversals.end());
  i.statement = words_of(all);
  const StatementLine* charge = l.charges.empty() ? nullptr : l.charges.front();
  if (charge) i.statement_cents = charge->amount_cents;
  // Returns a copy of the item as it stands, so every other field has to be filled in before this
  // is called.
  auto set = [&i](ReconcileStatus s, std::string note) {
    i.status = s;
    i.note = std::move(note);
    return i;
  };
  // Checked before the state, because all that follows looks at the first charge alone.
  if (l.charges.size() > 1)
    return set(ReconcileStatus::Differs,
               "the statement has " + std::to_string(l.charges.size()) + " charges under this number");
  const bool approved = charge && charge->outcome == "approved";
  // Also true when there is no charge, so it proves nothing by itself: the cases below rule out a
  // missing charge first or test `approved` with it.
  const bool amount_ok = !charge || charge->amount_cents == e.amount_cents;
  switch (state) {
    case RowState::Refused:
      if (!charge && l.reversals.empty()) return std::nullopt;
      return set(ReconcileStatus::Differs, "refused in the first reply, yet the acquirer has this number");
    // A pending row is reported whatever the statement says, never as matched, because its outcome
    // is still to be settled. The note tells whether the card was charged.
    case RowState::Pending:
      if (!charge)
        return set(ReconcileStatus::LedgerOnly,
                   "pending: the acquirer has no charge under this number, nothing was charged");
      if (approved)
        return set(ReconcileStatus::Differs, "pending in the ledger, approved by the acquirer: the card is charged");
      return set(ReconcileStatus::Differs,
                 "pending in the ledger, " + charge->outcome + " by the acquirer: nothing charged");
    case RowState::Rejected: {
      const char* asked = asked_outcome(e);
      // Decided without the acquirer: the statement should be silent, and only a charge or
      // reversal under this number is worth an item.
      if (!asked) {
        if (!charge && l.reversals.empty()) return std::nullopt;
        return set(ReconcileStatus::Differs, "decided without the acquirer (result " + std::to_string(e.result) +
                                                 "), yet the statement has this number");
      }
      if (!charge)
        return set(ReconcileStatus::LedgerOnly,
                   std::string("the ledger says the acquirer answered ") + asked + "; the statement has no line");
      if (charge->outcome != asked)
        return set(ReconcileStatus::Differs,
                   std::string("the ledger says ") + asked + ", the statement " + charge->outcome);
      if (!amount_ok) return set(ReconcileStatus::Differs, "the amounts differ");
      return set(ReconcileStatus::Matched, "");
    }
    case RowState::Captured:
    // The first failing check gives the note, so their order matters. A row of 1250 with an
    // approved charge of 1200 that was also reversed is reported for its amount, not for the
    // reversal.
    case RowState::Unacknowledged: {
      if (!charge) return set(ReconcileStatus::LedgerOnly, "charged in the ledger, not on the statement");
      if (!approved)
        return set(ReconcileStatus::Differs, "charged in the ledger, " + charge->outcome + " on the statement");
      if (!amount_ok) return set(ReconcileStatus::Differs, "the amounts differ");
      if (!l.reversals.empty())
        return set(ReconcileStatus::Differs, "reversed on the statement, standing in the ledger");
      return set(ReconcileStatus::Matched, state == RowState::Unacknowledged ? "awaiting its acknowledgement" : "");
    }
    case RowState::Voiding:
    case RowState::Voided: {
      // The item is about the reversal, so its amount replaces the charge's when there is one.
      if (!l.reversals.empty()) i.statement_cents = l.reversals.front()->amount_cents;
      // An approved charge without a reversal means that the customer is still charged, so this
      // comes before any check of amounts.
      if (approved && l.reversals.empty())
        return set(ReconcileStatus::Differs, state == RowState::Voiding
                                                 ? "its reversal is under way: the charge stands on the statement"
                                                 : "voided in the ledger, the charge stands on the statement");
      for (const StatementLine* r : l.reversals)
        if (r->amount_cents != e.amount_cents) return set(ReconcileStatus::Differs, "the reversal's amount differs");
      // The charge's amount counts only if it was approved; a declined or unreachable attempt took
      // no money.
      if (approved && !amount_ok) return set(ReconcileStatus::Differs, "the amounts differ");
      // From here on no approved charge stands unreversed. A missing reversal is then harmless to
      // the cardholder: a voided row is listed as ledger-only, one still being voided as matched.
      if (l.reversals.empty() && state == RowState::Voided)
        return set(ReconcileStatus::LedgerOnly, "voided in the ledger, no reversal on the statement (nothing charged)");
      if (l.reversals.empty()) return set(ReconcileStatus::Matched, "its reversal is under way; nothing charged");
      return set(ReconcileStatus::Matched,
                 approved ? "charged and reversed" : "reversed; the acquirer had charged nothing");
    }
  }
  // Reached only by a state that has no case above.
  return std::nullopt;
}

// Pairs the two sides by request id. Each ledger record takes its line out of the map, so what
// remains at the end is on the statement alone. `row` may be null, and the items then carry no
// vendor or product.
void compare_refunds(const LedgerEntry* row, uint32_t txn, const std::vector<const RefundRecord*>& ledger,
                     const Lines& l, std::vector<ReconcileItem>& out) {
  std::map<std::string, const StatementLine*> on_statement;
  for (const StatementLine* s : l.refunds) on_statement.emplace(s->request_id, s);
  for (const RefundRecord* r : ledger) {
    ReconcileItem i = item_of(row, txn, "refund");
    // item_of() filled these from the row's charge; the refund has a state and an amount of its
    // own.
    i.ledger_state = refund_state_name(r->state);
    i.ledger_cents = r->amount_cents;
    i.request_id = r->request_id;
    auto found = on_statement.find(r->request_id);
    const StatementLine* s = found == on_statement.end() ? nullptr : found->second;
    if (s) {
      i.statement = "refunded " + std::to_string(s->amount_cents);
      i.statement_cents = s->amount_cents;
      // Erasing the map entry leaves `s` valid, as it points at the statement line itself and is
      // used again below.
      on_statement.erase(found);
    }
    const std::string again = "run transactions refund " + std::to_string(txn) + " --request-id " + r->request_id +
                              " again to record its answer";
    switch (r->state) {
      case RefundState::Refunded:
        // When both sides agree on the amount, neither branch runs and the item keeps its initial
        // status and note.
        if (!s) i.status = ReconcileStatus::LedgerOnly, i.note = "refunded in the ledger, not on the statement";
        else if (s->amount_cents != r->amount_cents) i.status = ReconcileStatus::Differs, i.note = "the amounts differ";
        break;
      case RefundState::Pending:
        // Either way there is something to do. With a line on the statement the money has gone
        // back and only the record lags; without one the refund has not happened.
        i.status = s ? ReconcileStatus::Differs : ReconcileStatus::LedgerOnly;
        i.note = s ? "paid back by the acquirer, pending in the ledger: " + again
                   : "pending: the acquirer has not refunded it; " + again;
        break;
      case RefundState::Refused:
        // Refused and absent from the statement is agreement. `continue` goes on with the next
        // record, so no item is added.
        if (!s) continue;
        i.status = ReconcileStatus::Differs;
        i.note = "refused in the ledger, paid back on the statement";
        break;
    }
    out.push_back(std::move(i));
  }
  for (const auto& [id, s] : on_statement) {
    ReconcileItem i = item_of(row, txn, "refund");
    // With a row present, item_of() has put in the charge's state and amount, which would read as
    // if the ledger knew this refund.
    i.ledger_state.clear();
    i.ledger_cents.reset();
    i.request_id = id;
    i.statement = "refunded " + std::to_string(s->amount_cents);
    i.statement_cents = s->amount_cents;
    i.status = ReconcileStatus::StatementOnly;
    i.note = "a refund the ledger has no record of";
    out.push_back(std::move(i));
  }
}

}  // namespace

// Fields are separated by white space, as in "1042 1250 approved". A blank line has too few fields
// and is an error like any other; the exception names the source and the line, counted from 1.
std::vector<StatementLine> read_statement(std::istream& in, const std::string& name) {
  std::vector<StatementLine> out;
  std::string text;
  for (size_t n = 1; std::getline(in, text); ++n) {
    auto fail = [&](const std::string& why) {
      return std::runtime_error(name + " line " + std::to_string(n) + ": " + why);
    };
    std::istringstream words(text);
    std::vector<std::string> w;
    // Five words are enough to tell that a line is too long; the rest is not collected.
    for (std::string one; words >> one && w.size() < 5;) w.push_back(one);
    StatementLine l;
    l.line_number = n;
    int64_t txn = 0;
    if (w.size() < 3 || w.size() > 4) throw fail("expected TRANSACTION AMOUNT OUTCOME [REQUEST_ID]");
    if (!decimal(w[0], INT32_MAX, txn) || txn == 0) throw fail("the transaction number is not 1 to 2147483647");
    if (!decimal(w[1], INT64_MAX / 2, l.amount_cents)) throw fail("the amount is not a number of cents");
    l.transaction = static_cast<uint32_t>(txn);
    l.outcome = w[2];
    if (l.outcome == "refunded") {
      // Only a refund carries an id, because a transaction may have several and compare_refunds()
      // needs it to tell them apart.
      if (w.size() != 4 || !valid_request_id(w[3])) throw fail("a refund's line ends in its request id");
      l.request_id = w[3];
    } else if (!is_charge_word(l.outcome) && l.outcome != "reversed") {
      throw fail("unknown outcome (approved, declined, unreachable, unavailable, reversed or refunded)");
    } else if (w.size() != 3) {
      throw fail("only a refund's line has a fourth field");
    }
    out.push_back(std::move(l));
  }
  // getline() ends the loop on a read error just as at the end of the input. Without this check a
  // statement cut short would pass as complete, and its missing lines would show up as
  // ledger-only.
  if (in.bad()) throw std::runtime_error(name + ": read failed");
  return out;
}

const char* reconcile_status_name(ReconcileStatus s) {
  switch (s) {
    case ReconcileStatus::Matched: return "matched";
    case ReconcileStatus::StatementOnly: return "statement-only";
    case ReconcileStatus::LedgerOnly: return "ledger-only";
    case ReconcileStatus::Differs: return "differs";
  }
  return "differs";
}

std::vector<ReconcileItem> reconcile(const ReconcileInput& input) {
  std::map<uint32_t, const LedgerEntry*> rows;
  // Rows outside the period are kept here too: the search for statement-only numbers below needs
  // them.
  for (const LedgerEntry& e : input.rows) rows[e.transaction] = &e;
  std::map<uint32_t, Lines> lines;
  for (const StatementLine& l : input.lines) {
    Lines& at = lines[l.transaction];
    if (l.outcome == "reversed") at.reversals.push_back(&l);
    else if (l.outcome == "refunded") at.refunds.push_back(&l);
    else at.charges.push_back(&l);
  }
  std::map<uint32_t, std::vector<const RefundRecord*>> refunds;
  for (const RefundRecord& r : input.refunds) refunds[r.transaction].push_back(&r);
  auto in_period = [&](const LedgerEntry& e) {
    // `since` is included and `until` is not, so a row on the border of two adjoining periods
    // belongs to one of them. A limit that is not set does not restrict.
    return (!input.since || e.time >= *input.since) && (!input.until || e.time < *input.until);
  };
  // The numbers to report, in order: true for a row in the period, false for a number that the
  // ledger lacks altogether. A statement line whose row lies outside the period gets no entry, so
  // it is not mistaken for an unknown one. Refunds follow their transaction's row, whatever their
  // own time.
  std::map<uint32_t, bool> numbers;
  for (const auto& [txn, row] : rows)
    if (in_period(*row)) numbers[txn] = true;
  for (const auto& [txn, l] : lines)
    if (!rows.count(txn)) numbers[txn] = false;
  // Stands in for a row without statement lines, so that `at` can be a reference in both cases.
  const Lines none;
  std::vector<ReconcileItem> out;
  for (const auto& [txn, in_ledger] : numbers) {
    auto l = lines.find(txn);
    const Lines& at = l == lines.end() ? none : l->second;
    // True was set from `rows`, so the lookup finds an entry and inserts none.
    const LedgerEntry* row = in_ledger ? rows[txn] : nullptr;
    if (row) {
      if (auto charge = compare_charge(*row, at)) out.push_back(std::move(*charge));
    } else {
      // Without a row there is no state to judge by, so charges and reversals become separate
      // items. Several lines of one kind share an item, which lists them all but takes its amount
      // from the first.
      for (const auto* group : {&at.charges, &at.reversals}) {
        if (group->empty()) continue;
        ReconcileItem i = item_of(nullptr, txn, group == &at.charges ? "charge" : "reversal");
        i.status = ReconcileStatus::StatementOnly;
        i.statement = words_of(*group);
        i.statement_cents = group->front()->amount_cents;
        i.note = "no ledger row has this number";
        out.push_back(std::move(i));
      }
    }
    auto r = refunds.find(txn);
    // Runs with or without a row, so that refunds under an unknown number are reported too, after
    // the charge and reversal items.
    compare_refunds(row, txn, r == refunds.end() ? std::vector<const RefundRecord*>{} : r->second, at, out);
  }
  return out;
}

}  // namespace authd
