/* Cartwell purchase component: the host program's interface.
 *
 * Link with the import library (libcartwell.dll.a) or load cartwell.dll at run
 * time and look the functions up by these plain names. Texts are
 * zero-terminated 8-bit strings; functions returning a result give 1 for
 * success and 0 for failure. Call them from one thread only. */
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

/* Sells item of product by vendor for priceCents (US cents). Returns 1 when
 * the payment was authorized, 0 otherwise: the buyer cancelled, typed a
 * wrong password, or the transaction failed (the buyer has been told why).
 * A null text counts as empty. A negative price gives 0 at once, without
 * any dialog. A Buy called while another runs (from a host window's handler
 * during the purchase's dialogs) gives 0 at once and starts nothing. A quit
 * message that arrives during the purchase is posted again before Buy
 * returns. Vendor "TEST" or "APPROVE", or product "TEST", is a test
 * purchase that charges nothing. */
CARTWELL_API int32_t CARTWELL_CALL Buy(const char* vendor, const char* product, const char* item,
                                       int32_t priceCents, const char* extra);

/* Copies the stored buyer's name and company name (also while a purchase
 * runs: it reads what is stored at that moment). Each buffer must hold its
 * capacity plus one byte (texts are at most 255 characters). Returns 1 when
 * both were copied; 0 when one is longer than its capacity (buffers left
 * untouched), on a null buffer or a negative capacity (nothing written), or
 * when the stored data cannot be read (both buffers get an empty text). */
CARTWELL_API int32_t CARTWELL_CALL GetUserInfo(char* name, int32_t nameCap, char* company, int32_t companyCap);

/* Copies the data of version 1.0 to the current version's registry root if
 * that does not exist yet. Loading the DLL does this already. The result
 * carries no information. */
CARTWELL_API int32_t CARTWELL_CALL UpdateRegistry12(void);

/* Sets the SOCKS proxy (server name and port) used by later purchases;
 * showDialog nonzero lets the buyer edit the settings. While a purchase
 * runs it does nothing. */
CARTWELL_API void CARTWELL_CALL BBSetProxy(const char* server, int32_t port, int32_t showDialog);

/* Pointer types for hosts that load the DLL with LoadLibrary/GetProcAddress. */
typedef int32_t(CARTWELL_CALL* CartwellBuyFn)(const char*, const char*, const char*, int32_t, const char*);
typedef int32_t(CARTWELL_CALL* CartwellGetUserInfoFn)(char*, int32_t, char*, int32_t);
typedef int32_t(CARTWELL_CALL* CartwellUpdateRegistry12Fn)(void);
typedef void(CARTWELL_CALL* CartwellBBSetProxyFn)(const char*, int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* CARTWELL_H */
