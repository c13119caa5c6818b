/* Cartwell purchase component: the host program's interface.
 *
 * Link with the import library (libcartwell.dll.a, or cartwell.lib made from
 * cartwell.def) or load cartwell.dll at run time and look the functions up
 * by these plain names; the Cartwell...Fn types below fit them.
 *
 * Texts. Every text is a zero-terminated 8-bit string in the ANSI code page
 * of the process (CP_ACP), both ways; texts are never UTF-8 unless that is
 * the ANSI code page.
 *
 * Results. Functions returning a result give 1 for success and 0 for
 * failure.
 *
 * Threads. Each function runs on the calling thread and starts no thread of
 * its own. Call them from one thread only, never from several at once.
 *
 * Registry (for an uninstaller). The component keeps everything under
 *   HKEY_LOCAL_MACHINE\Software\Halvorn\Zorin\1.2
 * (the product root), in the 32-bit view of the registry in both builds
 * (reg.exe: /reg:32), where 32-bit installers write; on 64-bit Windows
 * that is HKEY_LOCAL_MACHINE\Software\WOW6432Node\Halvorn\Zorin\1.2. It
 * holds the buyer record (name, compname, addr, tel, cname, caddr, ctel,
 * email, actnum and the card number encrypted under the buyer's password,
 * cardtype, carddt, the version marker v), the proxy settings
 * (SocksProxyServer, SocksProxyPort, SocksProxyEnable) and the settings
 * below. The component opens that key for reading only, except to store:
 * a host started without elevation (the normal case on Windows Vista to 11)
 * cannot write it, and then the buyer record and the proxy settings go to
 * the same path under HKEY_CURRENT_USER, with the same names and formats.
 * Every read looks there first: the user's record, else the machine's; each
 * setting the user's, else the machine's, else its default. Nothing is
 * written by reading. The 64-bit component of earlier releases kept the
 * product root in the 64-bit view; what it stored there is still read.
 * The data of version 1.0, under Software\Halvorn\Zorin\1.0 in the
 * machine's root, is copied at load (UpdateRegistry12) into the first root
 * the host can write while no current record is stored, and is left where
 * it was. An uninstaller removes both keys, in both roots. The component
 * only reads the system's proxy settings, while it has none of its own:
 *   HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings
 *
 * Authorization server. The text value AuthServerHost under the product
 * root names the vendor's server (a host name or address; the port is
 * always 8921). "localhost" when it is absent (nothing is written), so an
 * installer sets it:
 *   reg add "HKLM\Software\Halvorn\Zorin\1.2" /v AuthServerHost /t REG_SZ /d auth.example.com /f /reg:32
 *
 * Version of the purchase exchange. The component speaks version 2 (the
 * server key signed over this request and transaction with the 2048-bit
 * operator key, the card data bound to the transaction, the authorization
 * acknowledged). The number value Protocol (REG_DWORD) under the product
 * root set to 1 asks for version 1, for a server that speaks only that; any
 * other value or type counts as absent. The component never chooses
 * version 1 by itself, and only reads this value:
 *   reg add "HKLM\Software\Halvorn\Zorin\1.2" /v Protocol /t REG_DWORD /d 1 /f /reg:32
 *
 * Test mode. Vendor "TEST" or "APPROVE", or product "TEST" (exactly, upper
 * case), is a test purchase: the server runs the whole exchange, charges
 * nothing and records it as a test. The server's simulated card processor
 * approves every well-formed card number that is not expired (for example
 * 4111111111111111) except its test numbers: 4000000000000002 is declined,
 * 4000000000000119 finds the card processor unreachable, 4000000000000127
 * finds the product unavailable. */
#ifndef CARTWELL_H
#define CARTWELL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller removes the arguments (the default on x86_64 anyway). */
#if defined(_WIN32) && !defined(_WIN64)
#define CARTWELL_CALL __cdecl
#else
#define CARTWELL_CALL
#endif

#if defined(CARTWELL_BUILDING_DLL)
#define CARTWELL_API
#else
#define CARTWELL_API __declspec(dllimport)
#endif

/* Sells item (the name the buyer sees on the order) of product by vendor,
 * identifiers the vendor's server knows, for priceCents: the price in US
 * cents before tax (1999 is $19.99). Sales tax may be added on top for a
 * buyer in Minnesota (the order dialog proposes it from the address and
 * shows price, tax and total); the card is charged the total. extra is the vendor's own text
 * (an order or licence reference, say), sent to the server unchanged with
 * the purchase; the component does not read it. Any null text counts as
 * empty.
 *
 * Buy is modal: it returns only when the buyer has gone through the
 * billing, password and order dialogs and the transaction has ended, and
 * until then it blocks the caller. The dialogs are modal and have no owner
 * window, so the host's windows stay enabled and their messages are still
 * dispatched while they are open: a host disables its own Buy control
 * itself. A Buy called while another runs (from a host window's handler,
 * say) gives 0 at once and starts nothing. A quit message that arrives
 * during the purchase is posted again before Buy returns.
 *
 * Returns 1 when the server authorized the payment (the buyer has been
 * charged, or, in test mode, would have been), 0 otherwise. 0 does not tell
 * why: the buyer cancelled a dialog, typed a wrong password, the card was
 * declined, the server could not be reached, or the price is negative (0 at
 * once, without any dialog). Unless they cancelled, the buyer has been told
 * why in a message box, so the host need not. The host learns nothing of
 * the card or the amount charged; GetUserInfo gives who bought. */
CARTWELL_API int32_t CARTWELL_CALL Buy(const char* vendor, const char* product, const char* item,
                                       int32_t priceCents, const char* extra);

/* Copies the stored buyer's name and company name (the user's record,
 * else the machine's; also while a purchase runs: it reads what is stored
 * at that moment, and writes nothing), so a host can show whom
 * its copy is licensed to. Each buffer must hold its capacity plus one byte
 * (texts are at most 255 characters). Returns 1 when both were copied
 * (empty texts when no buyer is stored yet, which is not a purchase: only
 * Buy's 1 says that one was authorized); 0 when one is longer than its
 * capacity (buffers left untouched), when a buffer is null or a capacity
 * negative (nothing written), or when the stored data cannot be read (both
 * buffers get an empty text). It shows no dialog. */
CARTWELL_API int32_t CARTWELL_CALL GetUserInfo(char* name, int32_t nameCap, char* company, int32_t companyCap);

/* Copies the data of version 1.0 to the current version's registry root
 * (the machine's when the host may write it, else the user's) while no
 * current record nor version marker is stored there; values the current
 * root holds already stay. Loading the DLL does this already, so a host
 * need not call it. It never fails the load. The result carries no
 * information. */
CARTWELL_API int32_t CARTWELL_CALL UpdateRegistry12(void);

/* Sets the SOCKS 4 proxy (server name or address, and port) that later
 * purchases connect through, and switches it on; a port outside 1 to 65535
 * leaves purchases connecting directly. A null or empty server (or one
 * longer than 255 characters) changes nothing, so a host that only wants
 * the dialog passes null. The settings are stored under the product root
 * (SocksProxyServer, SocksProxyPort, SocksProxyEnable; the user's when the
 * host cannot write the machine's, or holds them already) and persist: they
 * hold for every later purchase, also in later runs of the host, until
 * they are set again. showDialog nonzero then shows the settings dialog,
 * modal like Buy's, where the buyer can change them (Cancel keeps what was
 * stored). While a purchase runs it does nothing. The host cannot tell
 * whether the settings were stored. */
CARTWELL_API void CARTWELL_CALL BBSetProxy(const char* server, int32_t port, int32_t showDialog);

/* What came of the receipt of the last purchase (GetLastPurchase). */
#define CARTWELL_RECEIPT_NONE 0      /* no purchase, or one of version 1 of the exchange */
#define CARTWELL_RECEIPT_STORED 1    /* a valid receipt was stored; GetReceipt gives it */
#define CARTWELL_RECEIPT_MISSING 2   /* bought, but the server sent no receipt */
#define CARTWELL_RECEIPT_INVALID 3   /* bought, but what the server sent is no valid receipt: not kept */
#define CARTWELL_RECEIPT_NOT_SAVED 4 /* bought with a valid receipt that could not be stored */

/* What the last Buy of this process came to. Each pointer may be null
 * (that value is not wanted). error: 0 when the purchase was made, else the
 * code of the buyer's message (50005 declined, 10011 cancelled: also when
 * the buyer cancelled a dialog before any transaction, 10012 a wrong
 * password or any failure of the component's own, and the server's codes); transaction: the
 * transaction number the server gave (0 when none was given; the number
 * the buyer quotes to the vendor); amountCents: what was charged, tax
 * included (0 unless bought); receipt: one of CARTWELL_RECEIPT_*. A
 * purchase stands whatever its receipt did. Returns 1 when a Buy has run in
 * this process, 0 (and every value 0) when none has. Reads nothing stored,
 * shows nothing. */
CARTWELL_API int32_t CARTWELL_CALL GetLastPurchase(int32_t* error, uint32_t* transaction, int32_t* amountCents,
                                                   int32_t* receipt);

/* The stored receipt of vendor's product (as Buy named them): the signed
 * text the authorization server sent after the purchase was captured (the
 * latest, when it was bought more than once), kept under the product root's
 * Receipts key (the user's when the host cannot write the machine's; the
 * user's is read first). Returns the size it needs: its length plus one
 * for the terminating zero; 0 when none is stored or vendor or product is
 * null. It is copied, with its zero, only when buffer is not null and size
 * is at least that; otherwise nothing is written. So a host asks with a
 * null buffer, then with a buffer of the size returned. A receipt is at most
 * 8192 bytes of ASCII text; its format is in docs/receipts.md of the kit.
 * Shows nothing, writes nothing to the registry. */
CARTWELL_API int32_t CARTWELL_CALL GetReceipt(const char* vendor, const char* product, char* buffer, int32_t size);

/* Checks the size bytes at buffer as a receipt: 1 only when it is signed by
 * the receipt key built into this component (ECDSA P-256 with SHA-256,
 * checked by Windows CNG) and names that key; 0 otherwise. A terminating
 * zero at buffer[size - 1] is allowed, so GetReceipt's buffer and size can
 * be passed as they are. It needs no network and reads nothing else: a host
 * calls it at start-up, then reads the lines it needs ("transaction 4242",
 * "captured 2027-01-01T02:30:00Z", "vendor ...", "product ...": escaped
 * with %XX, see docs/receipts.md) and checks that vendor and product are its
 * own. */
CARTWELL_API int32_t CARTWELL_CALL VerifyReceipt(const char* buffer, int32_t size);

/* Pointer types for hosts that load the DLL with LoadLibrary/GetProcAddress. */
typedef int32_t(CARTWELL_CALL* CartwellBuyFn)(const char*, const char*, const char*, int32_t, const char*);
typedef int32_t(CARTWELL_CALL* CartwellGetUserInfoFn)(char*, int32_t, char*, int32_t);
typedef int32_t(CARTWELL_CALL* CartwellUpdateRegistry12Fn)(void);
typedef void(CARTWELL_CALL* CartwellBBSetProxyFn)(const char*, int32_t, int32_t);
typedef int32_t(CARTWELL_CALL* CartwellGetLastPurchaseFn)(int32_t*, uint32_t*, int32_t*, int32_t*);
typedef int32_t(CARTWELL_CALL* CartwellGetReceiptFn)(const char*, const char*, char*, int32_t);
typedef int32_t(CARTWELL_CALL* CartwellVerifyReceiptFn)(const char*, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* CARTWELL_H */
