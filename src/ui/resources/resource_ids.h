#pragma once
// Ids of the component's dialog templates and their controls, shared by the
// resource script and the dialog classes.

// SOCKS proxy settings.
#define IDD_SOCKS_SETTINGS 187
#define IDC_SOCKS_SERVER 1024
#define IDC_SOCKS_PORT 1025
#define IDC_SOCKS_ENABLE 1026

// Password entry (with Erase Info) and password choice.
#define IDD_PASSWORD 196
#define IDD_CHOOSE_PASSWORD 197
#define IDC_PASSWORD 1060
#define IDC_PASSWORD_AGAIN 1090
#define IDC_PASSWORD_PROMPT 1113
#define IDC_ERASE_INFO 1013

// Transaction progress, with its stage images (lit and unlit forms).
#define IDD_PROGRESS 132
#define IDC_PROGRESS_STATUS 1005
#define IDC_PROGRESS_AUTHORIZING 1018
#define IDC_PROGRESS_SENDING 1019
#define IDB_AUTHORIZING_LIT 180
#define IDB_SENDING_UNLIT 181
#define IDB_SENDING_LIT 182
#define IDB_AUTHORIZING_UNLIT 184
